#pragma once
// ui::Callback<R(Args...)>: a function stored in a component's props
// (on_change, on_select, on_back...).
//
// Equality. Two callbacks compare equal when both are set or both are empty;
// the function inside never makes props unequal. A parent makes a new lambda on
// every render, and if that counted as a change, every child with a callback
// would render again each time its parent does.
//
// Staying current. A child whose props compare equal is not rendered again, so
// its handlers still hold the callback of the parent's earlier render. To make
// them call the parent's current function anyway, the old and the new callback
// share the work: while the framework compares old props with new ones, each
// callback comparison copies the new function into the old callback's shared
// slot. Every copy of the old callback (in the child's handlers, its tasks) then
// calls the new function. Outside that comparison, == has no side effect.
// So: compare props as `old == new` with the defaulted member-wise operator==.
//
// Calling. A callback runs in the component that created it (ui::spawn inside it
// spawns there) and its reads subscribe nothing, like an event handler's. An
// empty callback does nothing (and returns R{}).
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "ui/context.hpp"

namespace ui {

template <class Sig>
class Callback;

template <class R, class... A>
class Callback<R(A...)> {
 public:
  Callback() = default;

  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Callback> && std::is_invocable_r_v<R, F&, A...>)
  Callback(F f)  // NOLINT: converts from any lambda, so props read naturally
      : slot_(std::make_shared<Slot>(Slot{std::function<R(A...)>(std::move(f)), detail::current_scope_weak()})) {}

  R operator()(A... args) const {
    if (!slot_ || !slot_->fn) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    // A copy: the slot may be handed a newer function while this one runs.
    Slot slot = *slot_;
    detail::HandlerFrame frame(slot.owner);
    return slot.fn(std::forward<A>(args)...);
  }

  explicit operator bool() const { return slot_ && slot_->fn; }

  // `*this` is the old callback, `newer` the new one.
  bool operator==(const Callback& newer) const {
    if (static_cast<bool>(*this) != static_cast<bool>(newer)) return false;
    if (detail::comparing_props() && slot_ && newer.slot_ && slot_ != newer.slot_) *slot_ = *newer.slot_;
    return true;
  }

 private:
  struct Slot {
    std::function<R(A...)> fn;
    std::weak_ptr<Scope> owner;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace ui

#pragma once
// ui::Scope: one mounted component. A component function receives its scope on
// every render and creates its state through it:
//
//   Element Counter(ui::Scope& cx, const CounterProps& p) {
//     auto count = cx.use_signal(0);                               // hook 1
//     auto doubled = cx.use_memo([=] { return count.read() * 2; }); // hook 2
//     cx.use_effect([=] { ui::eval_script("document.title='" + std::to_string(doubled.read()) + "'"); });
//     ...
//   }
//
// Hooks (use_*) are created on the first render and found again by their order
// on every later render: call the same hooks in the same order on every render
// (never inside a branch or a loop whose length changes). A changed order is a
// programming error and throws std::logic_error.
//
// Everything a scope owns (its signals, memos, effects and tasks) ends when the
// component unmounts. Tasks are cancelled: their coroutine frames are destroyed
// at their current suspension point; a blocking job already running finishes on
// its thread and its result is dropped.
//
// Tasks and lambdas. spawn takes either an rt::Task<void> (a coroutine function
// called with its arguments by value) or a lambda that returns one. Pass the
// lambda itself, not the result of calling it: `cx.spawn([=]() -> rt::Task<void> {...})`.
// The scope keeps the lambda alive as long as its task runs; a coroutine lambda
// called on the spot (`[=]() -> rt::Task<void> {...}()`) would leave its
// captures behind in a temporary that dies at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rt/task.hpp"
#include "ui/context.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace ui {

class Root;
class Scope;

namespace detail {

class Tree;

// Values stored by type: what provide_context puts in and context<T>() finds.
class ContextMap {
 public:
  template <class T>
  void put(T value) {
    map_[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
  }
  template <class T>
  T* get() const {
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

// Awaits the task that `f` makes while owning `f`, so a lambda's captures live
// as long as its coroutine.
template <class F>
rt::Task<void> run_owned(std::unique_ptr<F> f) {
  co_await (*f)();
}

template <class F>
rt::Task<void> to_task(F&& f) {
  using D = std::decay_t<F>;
  if constexpr (std::is_same_v<D, rt::Task<void>>) {
    return std::move(f);
  } else {
    static_assert(std::is_invocable_r_v<rt::Task<void>, D&>,
                  "spawn takes an rt::Task<void> or a lambda that returns one");
    return run_owned(std::make_unique<D>(std::forward<F>(f)));
  }
}

class EffectNode final : public Observer, public std::enable_shared_from_this<EffectNode> {
 public:
  EffectNode(std::function<void()> fn, Tree* tree, Scope* owner, std::uint64_t seq)
      : fn_(std::move(fn)), tree_(tree), owner_(owner), seq_(seq) {
    state_ = Mark::Dirty;
  }
  void mark(Mark m) override;
  // Runs the effect when something it read changed (or it never ran).
  void run();

  std::uint64_t seq() const { return seq_; }
  Scope* owner() const { return owner_; }
  bool queued = false;

 private:
  std::function<void()> fn_;
  Tree* tree_;
  Scope* owner_;
  std::uint64_t seq_;
};

struct ScopeKey {
  explicit ScopeKey() = default;
};

}  // namespace detail

// A weak, copyable handle to a component, for code that runs outside its render
// (tasks, callbacks kept for later). Once the component has unmounted, spawn
// does nothing and eval_script goes nowhere.
class ScopeHandle {
 public:
  ScopeHandle() = default;
  explicit ScopeHandle(std::weak_ptr<Scope> s) : scope_(std::move(s)) {}

  bool alive() const;
  // Spawns a task owned by the component; false when it has unmounted.
  template <class F>
  bool spawn(F&& f) const;
  // Hands a script to the component's window page.
  void eval_script(const std::string& script) const;

  friend bool operator==(const ScopeHandle& a, const ScopeHandle& b) {
    return !a.scope_.owner_before(b.scope_) && !b.scope_.owner_before(a.scope_);
  }

 private:
  std::weak_ptr<Scope> scope_;
};

class Scope final : public detail::Observer, public std::enable_shared_from_this<Scope> {
 public:
  Scope(detail::ScopeKey, detail::Tree* tree, Scope* parent, detail::Node* host,
        std::shared_ptr<const detail::ComponentDesc> desc, std::uint64_t seq);
  ~Scope() override;

  // ---- hooks: the same ones in the same order on every render ----

  // A signal with this initial value (used on the first render only).
  template <class T>
  Signal<T> use_signal(T initial = T{}) {
    return hook<Signal<T>>([&] { return Signal<T>(std::move(initial)); });
  }
  // A text signal from a literal: use_signal("") is a Signal<std::string>.
  template <std::size_t N>
  Signal<std::string> use_signal(const char (&initial)[N]) {
    return use_signal(std::string(initial));
  }
  // A signal whose initial value `init()` makes; `init` runs on the first render only.
  template <class F>
  auto use_signal_with(F&& init) -> Signal<std::decay_t<std::invoke_result_t<F&>>> {
    using T = std::decay_t<std::invoke_result_t<F&>>;
    return hook<Signal<T>>([&] { return Signal<T>(init()); });
  }
  // A memo of `compute`, computed right away. The function of the first render
  // is kept: read the values it depends on from signals and memos it captured.
  template <class F>
  auto use_memo(F&& compute) -> Memo<std::decay_t<std::invoke_result_t<F&>>> {
    using T = std::decay_t<std::invoke_result_t<F&>>;
    return hook<Memo<T>>([&] { return Memo<T>(std::forward<F>(compute)); });
  }
  // An effect: runs after the render that created it has reached the page, and
  // again after anything it read (with read()) has changed. The function of the
  // first render is kept.
  template <class F>
  void use_effect(F&& fn) {
    hook<std::shared_ptr<detail::EffectNode>>([&] { return make_effect(std::function<void()>(std::forward<F>(fn))); });
  }
  // An effect like use_effect that also runs again each time the window's page
  // has been loaded anew and rebuilt (Root::rebuild_page): for what the page
  // holds beside the elements, such as an injected stylesheet.
  template <class F>
  void use_page_effect(F&& fn) {
    hook<PageEffect>(
        [&] { return PageEffect{make_page_effect(std::function<void()>(std::forward<F>(fn)))}; });
  }
  // A task started on the first render only (see spawn for what `make` may be).
  template <class F>
  void use_task(F&& make) {
    hook<TaskHook>([&] {
      spawn(std::forward<F>(make));
      return TaskHook{};
    });
  }
  // Any value kept from render to render; `init` runs on the first render only.
  template <class F>
  auto use_hook(F&& init) -> std::decay_t<std::invoke_result_t<F&>>& {
    using T = std::decay_t<std::invoke_result_t<F&>>;
    return hook<T>(std::forward<F>(init));
  }

  // ---- not hooks: call them anywhere, as often as needed ----

  // Starts a task owned by this component: rt::Task<void>, or a lambda returning one.
  template <class F>
  void spawn(F&& f) {
    adopt(detail::to_task(std::forward<F>(f)));
  }
  // A weak handle for tasks and stored callbacks.
  ScopeHandle handle() { return ScopeHandle(weak_from_this()); }
  // True during the first render.
  bool first_render() const { return !rendered_; }
  // Hands a script to this window's page (the result is not awaited).
  void eval_script(const std::string& script);
  // The window this component is in.
  Root& root() const;

  // A value for this component's descendants (replaced on every call).
  template <class T>
  void provide_context(T value) {
    contexts_.put(std::move(value));
  }
  // The nearest value of type T provided by this component, its ancestors or
  // the window (Root::provide_context); nullptr when there is none.
  template <class T>
  T* context() const;

  // ---- framework ----
  void mark(detail::Mark m) override;
  std::uint32_t depth() const { return depth_; }
  std::uint64_t seq() const { return seq_; }
  bool mounted() const { return mounted_; }
  std::size_t task_count() const { return tasks_.size(); }

 private:
  friend class detail::Tree;
  struct TaskHook {};
  struct PageEffect {
    std::shared_ptr<detail::EffectNode> effect;
  };
  struct Hook {
    std::type_index type;
    std::shared_ptr<void> value;
  };

  template <class T, class Make>
  T& hook(Make&& make) {
    if (!rendering_) throw std::logic_error("ui: hooks (use_*) belong in the component's own render");
    if (cursor_ < hooks_.size()) {
      Hook& h = hooks_[cursor_++];
      if (h.type != std::type_index(typeid(T))) hook_order_error();
      return *static_cast<T*>(h.value.get());
    }
    if (rendered_) hook_order_error();
    auto value = std::make_shared<T>(make());
    hooks_.push_back(Hook{std::type_index(typeid(T)), value});
    ++cursor_;
    return *value;
  }
  [[noreturn]] void hook_order_error() const;
  std::shared_ptr<detail::EffectNode> make_effect(std::function<void()> fn);
  std::shared_ptr<detail::EffectNode> make_page_effect(std::function<void()> fn);
  void adopt(rt::Task<void> task);
  Element render();
  const detail::ContextMap* root_contexts() const;

  detail::Tree* tree_;
  Scope* parent_;
  detail::Node* host_;
  std::shared_ptr<const detail::ComponentDesc> desc_;
  std::uint32_t depth_;
  std::uint64_t seq_;
  Element output_;
  std::vector<Hook> hooks_;
  std::size_t cursor_ = 0;
  bool rendered_ = false;
  bool rendering_ = false;
  bool mounted_ = true;
  bool queued_ = false;
  std::vector<rt::Spawned> tasks_;
  detail::ContextMap contexts_;
};

template <class T>
T* Scope::context() const {
  for (const Scope* s = this; s != nullptr; s = s->parent_) {
    if (T* v = s->contexts_.get<T>()) return v;
  }
  return root_contexts()->get<T>();
}

template <class F>
bool ScopeHandle::spawn(F&& f) const {
  auto s = scope_.lock();
  if (!s || !s->mounted()) return false;
  s->spawn(std::forward<F>(f));
  return true;
}

// The component the running render, effect, event handler or callback belongs
// to; an empty handle elsewhere (in a task, use a handle captured before).
ScopeHandle current_scope();

// Spawns a task owned by the current component (see Scope::spawn). Throws
// std::logic_error outside a render, effect, handler or callback.
template <class F>
void spawn(F&& f) {
  Scope* s = detail::current_scope();
  if (s == nullptr) throw std::logic_error("ui::spawn: no component is running here; use a ScopeHandle");
  s->spawn(std::forward<F>(f));
}

// Hands a script to the current component's window page. Throws std::logic_error
// outside a render, effect, handler or callback.
void eval_script(const std::string& script);

// The nearest context value of type T for the current component, or nullptr.
template <class T>
T* context() {
  Scope* s = detail::current_scope();
  return s == nullptr ? nullptr : s->context<T>();
}

}  // namespace ui

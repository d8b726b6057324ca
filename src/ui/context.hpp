#pragma once
// Which component the code that runs now belongs to. Renders, effects, event
// handlers and callbacks each run "in" the component that made them, so that
// ui::spawn and ui::eval_script inside them reach the right component and window.
#include <memory>

#include "ui/reactive.hpp"

namespace ui {

class Scope;

namespace detail {

Scope* current_scope() noexcept;
std::weak_ptr<Scope> current_scope_weak();

// While alive: `scope` is the current component (nullptr: none), and reads
// subscribe nothing. Event handlers and callbacks run inside one.
class HandlerFrame {
 public:
  explicit HandlerFrame(const std::weak_ptr<Scope>& scope);
  ~HandlerFrame();
  HandlerFrame(const HandlerFrame&) = delete;
  HandlerFrame& operator=(const HandlerFrame&) = delete;

 private:
  Scope* previous_scope_;
  std::shared_ptr<Scope> keep_;  // alive while its handler runs, even if it unmounts meanwhile
  TrackAs untracked_{nullptr};
};

// While alive: `scope` is the current component (renders and effects).
class CurrentScope {
 public:
  explicit CurrentScope(Scope* scope);
  ~CurrentScope();
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  Scope* previous_;
};

// Set while the framework compares a component's old props with its new ones
// (old on the left); callbacks use it to hand the new function to the old slot.
bool comparing_props() noexcept;

class ComparingProps {
 public:
  ComparingProps();
  ~ComparingProps();
  ComparingProps(const ComparingProps&) = delete;
  ComparingProps& operator=(const ComparingProps&) = delete;

 private:
  bool previous_;
};

}  // namespace detail
}  // namespace ui

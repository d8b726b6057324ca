#pragma once
// The component framework, in one include.
//
// A screen is a tree of components. A component is a function of a props
// struct that returns elements; it keeps its state in hooks of its scope:
//
//   #include "ui/ui.hpp"
//   using ui::el;
//
//   struct CounterProps {
//     std::string label;
//     ui::Signal<int> total;               // a parent's signal, passed as itself
//     ui::Callback<void(int)> on_change;   // never makes props unequal (see callback.hpp)
//     bool operator==(const CounterProps&) const = default;
//   };
//
//   ui::Element Counter(ui::Scope& cx, const CounterProps& p) {
//     // Hooks: created on the first render, found again by their order after.
//     auto count = cx.use_signal(0);
//     auto even = cx.use_memo([=] { return count.read() % 2 == 0; });  // tells readers only on a change
//     cx.use_effect([=] {                                               // after the render; again when count changes
//       ui::eval_script("document.title = 'count " + std::to_string(count.read()) + "'");
//     });
//     cx.use_task([=]() -> rt::Task<void> {                            // first render only; cancelled on unmount
//       co_await rt::sleep(std::chrono::seconds(5));
//       count.set(count.peek() + 1);                                   // tasks and handlers never subscribe
//     });
//
//     // Reading in the render subscribes it: it renders again when count or even change.
//     return el("div").cls("panel").child(
//         el("span").cls("chip").cls_if(even.read(), "ok").text(p.label + ": " + std::to_string(count.read())),
//         el("button").cls("btn").disabled(count.read() >= 10).text("+1").on_click([=] {
//           count.set(count.peek() + 1);
//           p.on_change(count.peek());
//         }),
//         count.read() > 3 ? el("p").cls("meta").text("that is plenty") : ui::none());
//   }
//
//   ui::Element Page(ui::Scope& cx) {
//     auto total = cx.use_signal(0);
//     return el("main").child(
//         ui::component(Counter, {.label = "clicks", .total = total, .on_change = [=](int n) { total.set(n); }}),
//         el("ul").children(std::vector<std::string>{"a", "b"},
//                           [](const std::string& s) { return el("li").key(s).text(s); }));
//   }
//
//   // A window: a root component on a renderer (the desktop one, or the test one).
//   ui::Root root(renderer, ui::component(Page));
//
// Rules in short:
// - read() subscribes inside a render, a memo or an effect; peek() never does;
//   reads in handlers, callbacks and tasks never subscribe.
// - set() / modify() only mark the readers; the window renders in its next
//   flush, posted to the current rt::Executor (parents before children, then
//   the mutations go to the page, then the effects run, until all is settled).
// - A child whose new props compare equal to its old ones is not rendered again.
// - Hooks in a fixed order; spawn takes a lambda returning rt::Task<void> (the
//   scope keeps the lambda alive), or a Task from a coroutine function.
// - ui::spawn / ui::eval_script / ui::context<T>() work in renders, effects,
//   handlers and callbacks. A task that must spawn or evaluate later keeps a
//   handle taken before: `auto h = cx.handle(); ... h.spawn(...)`.
// - Keys (.key()) on list children keep their nodes and component state across reorders.
// - Inside a coroutine, never write a lambda or a braced aggregate inside a
//   co_await expression: g++ 12 destroys such a temporary twice. Name it first
//   (`auto job = [=] {...}; co_await rt::spawn_blocking(std::move(job));`).
//
// Tests: ui::TestWindow (test_renderer.hpp) mounts a component on an in-memory
// page with a virtual clock:
//   ui::TestWindow w(ui::component(Page));
//   w.click("button:text('+1')");
//   EXPECT_EQ(w.page.get(".chip").text(), "clicks: 1");
//   w.advance(std::chrono::seconds(5));
#include "ui/batch.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"
#include "ui/mutation.hpp"
#include "ui/reactive.hpp"
#include "ui/root.hpp"
#include "ui/scope.hpp"

// Components, props, hooks and the element builder, through the test page.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

using namespace std::chrono_literals;
using ui::el;

namespace {

// ---- the example of ui.hpp, as it is written there -------------------------------------

struct CounterProps {
  std::string label;
  ui::Signal<int> total;
  ui::Callback<void(int)> on_change;
  bool operator==(const CounterProps&) const = default;
};

// Holds a click count with the render's parent-independent state, derives its parity with a memo,
// mirrors the count into the document title by an effect, and adds one to it from a task after
// five seconds. The button stops at ten and a note appears once the count passes three.
ui::Element Counter(ui::Scope& cx, const CounterProps& p) {
  auto count = cx.use_signal(0);
  // The memo follows count, so at 0 the chip carries "ok", and after one click (count 1) the class
  // is gone, as the test checks.
  auto even = cx.use_memo([=] { return count.read() % 2 == 0; });
  // The effect reads count, so it runs again after every change: the script list starts with
  // "count 0" on mount and gets "count 1" after the first click.
  cx.use_effect([=] { ui::eval_script("document.title = 'count " + std::to_string(count.read()) + "'"); });
  // The task sleeps on the executor's clock; in the test, advancing five seconds moves the chip
  // from 1 to 2. It writes with peek, the form used here wherever a value is only taken and not
  // followed.
  cx.use_task([=]() -> rt::Task<void> {
    co_await rt::sleep(std::chrono::seconds(5));
    count.set(count.peek() + 1);
  });
  // ui::none() fills the third slot while count is at most 3; after the task's step to 2 and two
  // more clicks, count is 4 and the "that is plenty" paragraph shows.
  return el("div").cls("panel").child(
      el("span").cls("chip").cls_if(even.read(), "ok").text(p.label + ": " + std::to_string(count.read())),
      el("button").cls("btn").disabled(count.read() >= 10).text("+1").on_click([=] {
        count.set(count.peek() + 1);
        // peek after set gives the new value, so the parent's total receives 1 on the first click
        // and its paragraph reads "1".
        p.on_change(count.peek());
      }),
      count.read() > 3 ? el("p").cls("meta").text("that is plenty") : ui::none());
}

// Owns the total and hands the child both the signal and a lambda that writes it; the list's items
// are keyed by their own text.
ui::Element Page(ui::Scope& cx) {
  auto total = cx.use_signal(0);
  return el("main").child(
      ui::component(Counter, {.label = "clicks", .total = total, .on_change = [=](int n) { total.set(n); }}),
      el("p").cls("total").text(std::to_string(total.read())),
      el("ul").children(std::vector<std::string>{"a", "b"},
                        [](const std::string& s) { return el("li").key(s).text(s); }));
}

TEST(Component, TheHeaderExampleWorks) {
  ui::TestWindow w(ui::component(Page));
  EXPECT_EQ(w.page.get(".chip").text(), "clicks: 0");
  EXPECT_TRUE(w.page.get(".chip").has_class("ok"));
  EXPECT_EQ(w.page.scripts(), std::vector<std::string>{"document.title = 'count 0'"});
  EXPECT_EQ(w.page.texts("li"), (std::vector<std::string>{"a", "b"}));

  // click reports whether a handler fired; the disabled case further down returns false.
  EXPECT_TRUE(w.click("button:text('+1')"));
  EXPECT_EQ(w.page.get(".chip").text(), "clicks: 1");
  EXPECT_FALSE(w.page.get(".chip").has_class("ok"));
  EXPECT_EQ(w.page.get(".total").text(), "1");
  EXPECT_EQ(w.page.scripts().back(), "document.title = 'count 1'");

  // Moving the virtual clock by five seconds wakes the task started at mount.
  w.advance(5s);
  EXPECT_EQ(w.page.get(".chip").text(), "clicks: 2");
  EXPECT_FALSE(w.page.exists("p.meta"));
  w.click("button.btn");
  w.click("button.btn");
  EXPECT_EQ(w.page.get("p.meta").text(), "that is plenty");
  EXPECT_EQ(w.page.detached_count(), 0u);
}

// ---- hooks ---------------------------------------------------------------------------------

struct TwoStateProps {
  ui::Signal<bool> swap_order;  // a wrongly written component: hooks in another order
  bool operator==(const TwoStateProps&) const = default;
};

// Hooks are matched to their state by call order; when swap_order is true an extra signal hook is
// called between second and the memo, so the memo's place in the order is met by a different hook.
ui::Element TwoState(ui::Scope& cx, const TwoStateProps& p) {
  auto first = cx.use_signal(std::string("first"));
  auto second = cx.use_signal(10);
  if (p.swap_order.read()) cx.use_signal(std::string("late"));
  // The memo captures the signal handle by value and doubles it: after two edits second is 12,
  // shown as 24.
  auto doubled = cx.use_memo([second] { return second.read() * 2; });
  return el("div").child(el("span").cls("first").text(first.read()),
                         el("span").cls("second").text(std::to_string(doubled.read())),
                         el("button").cls("edit").text("edit").on_click([=] {
                           first.set(first.peek() + "!");
                           second.set(second.peek() + 1);
                         }));
}

// Two clicks append "!" twice and raise second from 10 to 12, so the memo must have found its own
// state again on each render.
TEST(Hooks, AreFoundAgainByTheirOrder) {
  ui::Signal<bool> swap(false);
  ui::TestWindow w(ui::component(TwoState, {swap}));
  w.click(".edit");
  w.click(".edit");
  EXPECT_EQ(w.page.get(".first").text(), "first!!");
  EXPECT_EQ(w.page.get(".second").text(), "24");
}

TEST(Hooks, AChangedOrderIsAnError) {
  ui::Signal<bool> swap(false);
  ui::TestWindow w(ui::component(TwoState, {swap}));
  swap.set(true);
  // The flush renders with the extra hook in the middle, and the changed order is raised as
  // std::logic_error out of flush.
  EXPECT_THROW(w.root.flush(), std::logic_error);
}

ui::Element HookInHandler(ui::Scope& cx) {
  auto* scope = &cx;
  // The handler runs after the render has ended, so the hook call made through the kept scope
  // pointer throws std::logic_error at click time.
  return el("button").on_click([scope] { scope->use_signal(1); });
}

TEST(Hooks, OutsideTheRenderAreAnError) {
  ui::TestWindow w(ui::component(HookInHandler));
  EXPECT_THROW(w.page.get("button").click(), std::logic_error);
}

// ---- props ---------------------------------------------------------------------------------

struct ChildProps {
  std::string label;
  int* renders;
  ui::Callback<void(std::string)> on_pick;
  // The defaulted comparison checks label, the pointer's address and, for the callback, presence
  // only, so a parent passing a fresh lambda with the same label gives equal props.
  bool operator==(const ChildProps&) const = default;
};

ui::Element Child(ui::Scope&, const ChildProps& p) {
  // Counts every render of this child, which is how the tests tell a skipped render from a real
  // one.
  ++*p.renders;
  // The handler copies the props; the test below shows the click still reaches the parent's newest
  // lambda even when this copy came from an older render.
  return el("button").cls("child").text(p.label).on_click([p] { p.on_pick(p.label); });
}

struct ParentProps {
  int* parent_renders;
  int* child_renders;
  ui::Signal<std::string> label;     // goes into the child's props
  ui::Signal<int> unrelated;         // read by the parent only
  std::vector<std::string>* picked;  // where the current callback writes
  bool operator==(const ParentProps&) const = default;
};

ui::Element Parent(ui::Scope&, const ParentProps& p) {
  ++*p.parent_renders;
  // Reading unrelated makes the parent render again when it changes; the value is captured by copy
  // into the callback, so each render's lambda tags picks with its own generation.
  int generation = p.unrelated.read();
  auto* picked = p.picked;
  return el("div").child(
      el("p").text(std::to_string(generation)),
      ui::component(Child, {.label = p.label.read(), .renders = p.child_renders, .on_pick = [=](std::string v) {
                              picked->push_back(v + "@" + std::to_string(generation));
                            }}));
}

// Setting unrelated renders the parent a second time while the child stays at one render; only a
// new label, "b", renders the child again.
TEST(Props, AChildWithEqualPropsIsNotRenderedAgain) {
  int parent_renders = 0, child_renders = 0;
  std::vector<std::string> picked;
  ui::Signal<std::string> label("a");
  ui::Signal<int> unrelated(0);
  ui::TestWindow w(ui::component(Parent, {&parent_renders, &child_renders, label, unrelated, &picked}));
  unrelated.set(1);
  w.settle();
  EXPECT_EQ(parent_renders, 2);
  EXPECT_EQ(child_renders, 1) << "a new lambda in the props made them unequal";

  label.set("b");
  w.settle();
  EXPECT_EQ(child_renders, 2);
  EXPECT_EQ(w.page.get(".child").text(), "b");
}

TEST(Props, AChildThatWasSkippedStillCallsTheParentsCurrentCallback) {
  int parent_renders = 0, child_renders = 0;
  std::vector<std::string> picked;
  ui::Signal<std::string> label("a");
  ui::Signal<int> unrelated(0);
  ui::TestWindow w(ui::component(Parent, {&parent_renders, &child_renders, label, unrelated, &picked}));
  w.click(".child");
  unrelated.set(5);
  w.settle();
  ASSERT_EQ(child_renders, 1);
  w.click(".child");
  // The first click records generation 0; after the parent renders at generation 5 and the child
  // is skipped, the same child's click records "a@5".
  EXPECT_EQ(picked, (std::vector<std::string>{"a@0", "a@5"}));
}

// Callbacks compare equal when both are empty or both are set, whatever they hold; calling an
// empty one does nothing and returns a value-initialized result, 0 for int.
TEST(Props, CallbackEqualityIsAboutPresenceOnly) {
  ui::Callback<void()> none, also_none;
  ui::Callback<void()> one([] {}), two([] {});
  EXPECT_TRUE(none == also_none);
  EXPECT_FALSE(none == one);
  EXPECT_TRUE(one == two);
  int calls = 0;
  ui::Callback<void()> a([&] { calls += 1; }), b([&] { calls += 10; });
  EXPECT_TRUE(a == b);
  a();
  EXPECT_EQ(calls, 1) << "comparing outside the framework must not retarget a callback";
  none();  // an empty callback does nothing
  ui::Callback<int(int)> square([](int x) { return x * x; });
  EXPECT_EQ(square(7), 49);
  EXPECT_EQ(ui::Callback<int(int)>()(7), 0);
}

// A child writes its parent's state through a signal handed over in its props.
struct ToggleProps {
  ui::Signal<bool> light_mode;
  bool operator==(const ToggleProps&) const = default;
};

ui::Element Toggle(ui::Scope&, const ToggleProps& p) {
  auto light = p.light_mode;
  // The signal copy shares the parent's state, so flipping it renders Themed again; peek reads the
  // current value at click time.
  return el("button").cls("theme").text("theme").on_click([light] { light.set(!light.peek()); });
}

ui::Element Themed(ui::Scope& cx) {
  auto light = cx.use_signal(false);
  // cls_if adds "light" only while the shared signal is true, so two clicks put it on and take it
  // off.
  return el("div").cls_if(light.read(), "light").child(ui::component(Toggle, {light}));
}

TEST(Props, ASignalPassedAsItselfIsSharedWithTheChild) {
  ui::TestWindow w(ui::component(Themed));
  EXPECT_FALSE(w.page.get("div").has_class("light"));
  w.click(".theme");
  EXPECT_TRUE(w.page.get("div").has_class("light"));
  w.click(".theme");
  EXPECT_FALSE(w.page.get("div").has_class("light"));
}

// ---- tasks and unmount ------------------------------------------------------------------------

struct Probe {
  int ran_to_end = 0;
  int results_seen = 0;
  bool handle_alive_at_end = true;
};

struct SleeperProps {
  Probe* probe;
  bool operator==(const SleeperProps&) const = default;
};

ui::Element Sleeper(ui::Scope& cx, const SleeperProps& p) {
  auto left = cx.use_signal(3);
  Probe* probe = p.probe;
  // The loop sleeps one second per step: 3 until 1000 ms, 2 at one second, 0 at three seconds, and
  // only then counts one finished run.
  cx.use_task([left, probe]() -> rt::Task<void> {
    while (left.peek() > 0) {
      co_await rt::sleep(1s);
      left.set(left.peek() - 1);
    }
    ++probe->ran_to_end;
  });
  return el("p").cls("left").text(std::to_string(left.read()));
}

struct ShowProps {
  ui::Signal<bool> shown;
  Probe* probe;
  bool operator==(const ShowProps&) const = default;
};

ui::Element Show(ui::Scope&, const ShowProps& p) {
  // Hiding swaps the Sleeper for a paragraph, which unmounts the Sleeper and its task.
  return el("div").child(p.shown.read() ? ui::component(Sleeper, {p.probe}) : el("p").cls("gone").text("gone"));
}

TEST(Tasks, RunOnTheVirtualClock) {
  Probe probe;
  ui::Signal<bool> shown(true);
  ui::TestWindow w(ui::component(Show, {shown, &probe}));
  EXPECT_EQ(w.page.get(".left").text(), "3");
  w.advance(999ms);
  EXPECT_EQ(w.page.get(".left").text(), "3");
  w.advance(1ms);
  EXPECT_EQ(w.page.get(".left").text(), "2");
  w.advance(2s);
  EXPECT_EQ(w.page.get(".left").text(), "0");
  EXPECT_EQ(probe.ran_to_end, 1);
}

TEST(Tasks, EndWhenTheirComponentUnmounts) {
  Probe probe;
  ui::Signal<bool> shown(true);
  ui::TestWindow w(ui::component(Show, {shown, &probe}));
  w.advance(1s);
  // After one second the task sits in its second sleep, the one pending timer; unmounting must
  // cancel it, and ten more seconds never finish the loop.
  ASSERT_EQ(w.exec.pending_timers(), 1u);
  shown.set(false);
  w.settle();
  EXPECT_TRUE(w.page.exists(".gone"));
  EXPECT_EQ(w.exec.pending_timers(), 0u) << "the unmounted component's timer is still pending";
  w.advance(10s);
  EXPECT_EQ(probe.ran_to_end, 0);
}

// A task awaiting a blocking job when its component goes: the job finishes on
// its thread; its result reaches nobody.
struct BlockingProps {
  Probe* probe;
  std::shared_ptr<std::latch> started;
  std::shared_ptr<std::latch> release;
  bool operator==(const BlockingProps&) const = default;
};

ui::Element Blocking(ui::Scope& cx, const BlockingProps& p) {
  auto result = cx.use_signal(std::string("waiting"));
  auto handle = cx.handle();
  // The task hands a job to spawn_blocking; the job signals started, then blocks on release, so
  // the test decides when the result comes back.
  cx.use_task([result, handle, p]() -> rt::Task<void> {
    auto started = p.started;
    auto release = p.release;
    auto job = [started, release] {
      started->count_down();
      release->wait();
      return std::string("done");
    };
    // The task is suspended here until the job returns on its own thread.
    std::string r = co_await rt::spawn_blocking(std::move(job));
    // These lines run only if the task is resumed; in the unmount test results_seen stays 0,
    // proving they never ran.
    ++p.probe->results_seen;
    p.probe->handle_alive_at_end = handle.alive();
    result.set(r);
  });
  return el("p").cls("result").text(result.read());
}

struct BlockingHostProps {
  ui::Signal<bool> shown;
  BlockingProps inner;
  bool operator==(const BlockingHostProps&) const = default;
};

ui::Element BlockingHost(ui::Scope&, const BlockingHostProps& p) {
  return el("div").child(p.shown.read() ? ui::component(Blocking, p.inner) : ui::none());
}

TEST(Tasks, UnmountWhileABlockingJobRunsDropsItsResult) {
  Probe probe;
  auto started = std::make_shared<std::latch>(1);
  auto release = std::make_shared<std::latch>(1);
  ui::Signal<bool> shown(true);
  // Not settled: settling would wait for the job, which waits for the test.
  ui::TestWindow w(ui::component(BlockingHost, {shown, {&probe, started, release}}), false);
  auto& ex = w.exec;
  auto& page = w.page;
  ex.poll();        // mounts and starts the task
  started->wait();  // the job runs on its thread now
  EXPECT_EQ(page.get(".result").text(), "waiting");
  shown.set(false);
  ex.poll();        // the flush unmounts the component
  EXPECT_FALSE(page.exists(".result"));
  // Lets the job return "done" after its component is already gone.
  release->count_down();
  ex.run_until_idle();  // the job's result comes back to a cancelled task
  EXPECT_EQ(probe.results_seen, 0);
}

TEST(Tasks, AFinishedBlockingJobResumesTheTaskWhileMounted) {
  Probe probe;
  auto started = std::make_shared<std::latch>(1);
  auto release = std::make_shared<std::latch>(1);
  // The release latch is opened before mounting, so the job returns at once and the settled window
  // already shows "done" with the handle still alive.
  release->count_down();
  ui::Signal<bool> shown(true);
  ui::TestWindow w(ui::component(BlockingHost, {shown, {&probe, started, release}}));
  EXPECT_EQ(w.page.get(".result").text(), "done");
  EXPECT_EQ(probe.results_seen, 1);
  EXPECT_TRUE(probe.handle_alive_at_end);
}

// A debounce as the screens write it: every input starts a task that waits,
// then writes only if the text is still the one it started for.
ui::Element Debounced(ui::Scope& cx) {
  // A string literal makes a text signal, as the assertion below checks.
  auto typed = cx.use_signal("");
  static_assert(std::is_same_v<decltype(typed), ui::Signal<std::string>>, "a literal makes a text signal");
  auto looked_up = cx.use_signal("-");
  auto lookups = cx.use_signal(0);
  // The effect reads typed, so every input runs it again and spawns one more task; an empty text
  // spawns none.
  cx.use_effect([=] {
    std::string t = typed.read();
    if (t.empty()) return;
    ui::spawn([=]() -> rt::Task<void> {
      co_await rt::sleep(350ms);
      // Each task checks the text when it wakes. Inputs come at 0, 200 and 400 ms; tasks wake at
      // 350, 550 and 750, and only the last still matches, so the result changes only at 750 ms.
      if (typed.peek() != t) co_return;
      looked_up.set(t);
      lookups.set(lookups.peek() + 1);
    });
  });
  return el("div").child(el("input").on_input([typed](const std::string& v) { typed.set(v); }),
                         el("p").cls("result").text(looked_up.read()),
                         el("p").cls("count").text(std::to_string(lookups.read())));
}

TEST(Tasks, ADebounceWritesOnlyForTheLastTextAfterThePause) {
  ui::TestWindow w(ui::component(Debounced));
  for (std::string t : {"a", "ab", "abc"}) {
    w.input("input", t);
    w.advance(200ms);
  }
  EXPECT_EQ(w.page.get(".result").text(), "-");
  // The loop ended at 600 ms; 149 ms more is 749, one short of the last task's wake-up.
  w.advance(149ms);
  EXPECT_EQ(w.page.get(".result").text(), "-");
  w.advance(1ms);
  EXPECT_EQ(w.page.get(".result").text(), "abc");
  EXPECT_EQ(w.page.get(".count").text(), "1");
  EXPECT_EQ(w.page.get("input").value(), "abc");
}

// ui::spawn in a callback spawns in the component that made the callback.
struct SpawnButtonProps {
  ui::Callback<void()> on_start;
  bool operator==(const SpawnButtonProps&) const = default;
};

ui::Element SpawnButton(ui::Scope&, const SpawnButtonProps& p) {
  return el("button").cls("start").text("start").on_click([p] { p.on_start(); });
}

ui::Element SpawnOwner(ui::Scope& cx) {
  auto show_button = cx.use_signal(true);
  auto finished = cx.use_signal(false);
  return el("div").child(
      show_button.read() ? ui::component(SpawnButton, {.on_start = [=] {
        show_button.set(false);  // the button unmounts at once
        ui::spawn([=]() -> rt::Task<void> {
          co_await rt::sleep(1s);
          finished.set(true);
        });
      }})
                         : ui::none(),
      el("p").cls("finished").text(finished.read() ? "yes" : "no"));
}

TEST(Tasks, ACallbackSpawnsInTheComponentThatMadeIt) {
  ui::TestWindow w(ui::component(SpawnOwner));
  w.click(".start");
  EXPECT_FALSE(w.page.exists(".start"));
  w.advance(1s);
  EXPECT_EQ(w.page.get(".finished").text(), "yes") << "the task died with the button that called the callback";
}

TEST(Tasks, SpawnOutsideAnyComponentIsAnError) {
  rt::TestExecutor ex;
  rt::ExecutorScope in(ex);
  // Without a component to own them, both spawn and eval_script throw std::logic_error.
  EXPECT_THROW(ui::spawn([]() -> rt::Task<void> { co_return; }), std::logic_error);
  EXPECT_THROW(ui::eval_script("x"), std::logic_error);
}

// ---- effects and unmount, scripts, contexts ------------------------------------------------------

struct Theme {
  std::string name;
};

ui::Element ThemeReader(ui::Scope& cx) {
  // context returns a pointer to the nearest provided value, or null; no int is ever provided, so
  // no "!" is added.
  const Theme* theme = cx.context<Theme>();
  const int* missing = cx.context<int>();
  cx.use_effect([] { ui::eval_script("from effect"); });
  return el("p").cls("theme").text((theme ? theme->name : "none") + (missing ? "!" : ""));
}

ui::Element ThemeProvider(ui::Scope& cx) {
  cx.provide_context(Theme{"dark"});
  return el("div").child(ui::component(ThemeReader));
}

TEST(Context, ComesFromTheNearestProviderOrTheRoot) {
  rt::TestExecutor ex;
  rt::ExecutorScope in(ex);
  ui::TestRenderer page;
  ui::Root root(page, el("div").child(ui::component(ThemeProvider), ui::component(ThemeReader)));
  // Provided on the root before the executor runs, so the reader outside ThemeProvider renders
  // "window" while the inner one gets "dark".
  root.provide_context(Theme{"window"});
  ex.run_until_idle();
  EXPECT_EQ(page.texts(".theme"), (std::vector<std::string>{"dark", "window"}));
  // One script per mounted reader, from each one's effect.
  EXPECT_EQ(page.scripts(), (std::vector<std::string>{"from effect", "from effect"}));
  root.eval_script("direct");
  EXPECT_EQ(page.scripts().back(), "direct");
}

struct CountingEffectProps {
  ui::Signal<int> n;
  int* runs;
  bool operator==(const CountingEffectProps&) const = default;
};

ui::Element CountingEffect(ui::Scope& cx, const CountingEffectProps& p) {
  // Reading n subscribes the effect, so a change would run it again and count one more run.
  cx.use_effect([p] {
    p.n.read();
    ++*p.runs;
  });
  return el("span").text("e");
}

struct EffectHostProps {
  ui::Signal<bool> shown;
  CountingEffectProps inner;
  bool operator==(const EffectHostProps&) const = default;
};

ui::Element EffectHost(ui::Scope&, const EffectHostProps& p) {
  return el("div").child(p.shown.read() ? ui::component(CountingEffect, p.inner) : ui::none());
}

TEST(Effect, OfAnUnmountedComponentNeverRunsAgain) {
  int runs = 0;
  ui::Signal<int> n(0);
  ui::Signal<bool> shown(true);
  ui::TestWindow w(ui::component(EffectHost, {shown, {n, &runs}}));
  ASSERT_EQ(runs, 1);
  n.set(1);
  // The effect is dirty and its component is removed in the same flush; runs stays 1 and n keeps
  // no readers.
  shown.set(false);  // in the same flush: the effect is dirty and its component goes
  w.settle();
  n.set(2);
  w.settle();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(n.reader_count(), 0u) << "an unmounted effect is still subscribed";
}

// ---- keys keep component state -------------------------------------------------------------------

struct ItemProps {
  std::string name;
  bool operator==(const ItemProps&) const = default;
};

ui::Element Item(ui::Scope& cx, const ItemProps& p) {
  // Each Item instance holds its own click count, so a key is what ties the count to a name across
  // renders.
  auto clicks = cx.use_signal(0);
  return el("li").cls(p.name).child(
      el("button").text(p.name + ":" + std::to_string(clicks.read())).on_click([clicks] {
        clicks.set(clicks.peek() + 1);
      }));
}

struct ListProps {
  ui::Signal<std::vector<std::string>> names;
  bool keyed;
  bool operator==(const ListProps&) const = default;
};

ui::Element List(ui::Scope&, const ListProps& p) {
  return el("ul").children(p.names.read(), [&](const std::string& n) {
    auto item = ui::component(Item, {n});
    // With keys the diff matches items by name; without them the items are matched by other means,
    // which the test here does not use.
    if (p.keyed) item.key(n);
    return item;
  });
}

// y gets one click and z two; after reordering to z, x, y the texts are "z:2", "x:0", "y:1", and
// the batch holds neither creations nor removals.
TEST(Keys, KeepComponentStateWhenAListIsReordered) {
  ui::Signal<std::vector<std::string>> names(std::vector<std::string>{"x", "y", "z"});
  ui::TestWindow w(ui::component(List, {names, true}));
  w.click(".y button");
  w.click(".z button");
  w.click(".z button");
  names.set({"z", "x", "y"});
  w.settle();
  EXPECT_EQ(w.page.texts("button"), (std::vector<std::string>{"z:2", "x:0", "y:1"}));
  for (const auto& m : w.page.last_batch()) {
    EXPECT_NE(m.kind, ui::Mutation::Kind::CreateElement) << "a reorder created nodes";
    EXPECT_NE(m.kind, ui::Mutation::Kind::Remove);
  }
  names.set({"x", "y"});
  w.settle();
  EXPECT_EQ(w.page.texts("button"), (std::vector<std::string>{"x:0", "y:1"}));
}

// ---- events ----------------------------------------------------------------------------------------

ui::Element Form(ui::Scope& cx) {
  auto log = cx.use_signal(std::vector<std::string>());
  // modify changes the vector in place and notifies readers, so every handler appends one line to
  // the rendered list.
  auto add = [log](std::string s) { log.modify([&](auto& v) { v.push_back(std::move(s)); }); };
  auto busy = cx.use_signal(false);
  return el("div").child(
      el("select").on_change([add](const std::string& v) { add("change " + v); })
          .child(el("option").value("").selected(true).text("-- choose --"), el("option").value("a").text("A")),
      el("input").placeholder("value").on_input([add](const std::string& v) { add("input " + v); })
          .on_keydown([add](const std::string& k) { add("key " + k); }),
      el("div").cls("card").on_click([add] { add("card"); }).child(
          el("button").cls("inner").disabled(busy.read()).child(el("span").cls("label").text("go")).on_click([=] {
            // The click logs "button", then bubbles to the card, which logs "card"; setting busy
            // disables the button for the next click.
            add("button");
            busy.set(true);
          })),
      el("ol").children(log.read(), [](const std::string& s) { return el("li").text(s); }));
}

TEST(Events, ReachHandlersWithTheirValues) {
  ui::TestWindow w(ui::component(Form));
  // change returns true since a handler fired, and the select's value becomes "a".
  EXPECT_TRUE(w.change("select", "a"));
  w.input("input", "ab");
  w.keydown("input", "Enter");
  EXPECT_EQ(w.page.texts("li"), (std::vector<std::string>{"change a", "input ab", "key Enter"}));
  EXPECT_EQ(w.page.get("select").value(), "a");
}

TEST(Events, BubbleToListeningAncestorsAndSkipDisabledControls) {
  ui::TestWindow w(ui::component(Form));
  EXPECT_TRUE(w.click(".label"));
  EXPECT_EQ(w.page.texts("li"), (std::vector<std::string>{"button", "card"}));
  EXPECT_TRUE(w.page.get(".inner").disabled());
  // The disabled button does not fire and its card ancestor gets nothing either, so the list stays
  // at two lines.
  EXPECT_FALSE(w.click(".label")) << "a disabled button fired";
  EXPECT_EQ(w.page.count("li"), 2u);
}

TEST(Events, ForNodesThatAreGoneAreIgnored) {
  ui::TestWindow w(ui::component(Form));
  // Node 12345 is not in the page and the card has no keydown listener; both events are dropped
  // and nothing is logged.
  w.root.dispatch({12345, "click", ""});
  w.root.dispatch({w.page.get(".card").id(), "keydown", "x"});  // no such listener
  w.settle();
  EXPECT_EQ(w.page.count("li"), 0u);
}

}  // namespace

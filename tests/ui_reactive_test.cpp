// Who subscribes to what: renders, memos and effects do; handlers, callbacks,
// tasks and peek() do not. Memos notify only on a real change; effects run
// after their render and again after a change of what they read.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

using namespace std::chrono_literals;
using ui::el;

namespace {

// What a probe component saw, kept outside it so tests can look.
struct Log {
  // Bumped by a probe each time its component function runs, so a test can tell a re-render apart
  // from runs of effects, handlers or tasks.
  int renders = 0;
  int memo_runs = 0;
  int effect_runs = 0;
  // Strings pushed by handlers, effects and callbacks in the order they ran; tests compare the
  // whole sequence.
  std::vector<std::string> seen;
};

// ---- renders ------------------------------------------------------------------------------

struct ReaderProps {
  Log* log;
  ui::Signal<int> a;  // read in the render
  ui::Signal<int> b;  // peeked in the render
  ui::Signal<int> c;  // read only in a handler
  bool operator==(const ReaderProps&) const = default;
};

// Each signal is used in a different way so that one test can tell which use subscribes. The click
// handler captures the props by value and reads c only when it is clicked.
ui::Element Reader(ui::Scope&, const ReaderProps& p) {
  ++p.log->renders;
  return el("div").child(el("span").cls("a").text(std::to_string(p.a.read())),
                         el("span").cls("b").text(std::to_string(p.b.peek())),
                         el("button").text("c").on_click([p] { p.log->seen.push_back(std::to_string(p.c.read())); }));
}

TEST(Subscription, RenderReadsSubscribeAndPeeksAndHandlerReadsDoNot) {
  Log log;
  ui::Signal<int> a(1), b(2), c(3);
  // The assertion below shows the window has rendered once by the time its constructor returns.
  ui::TestWindow w(ui::component(Reader, {&log, a, b, c}));
  ASSERT_EQ(log.renders, 1);
  // The render is a's one reader; peeking b added none.
  EXPECT_EQ(a.reader_count(), 1u);
  EXPECT_EQ(b.reader_count(), 0u);

  b.set(20);
  c.set(30);
  w.settle();
  EXPECT_EQ(log.renders, 1) << "peek() and handler reads must not subscribe the render";
  EXPECT_EQ(w.page.get(".b").text(), "2");

  // The handler reads c as it stands now, 30, even though nothing rendered after the write.
  w.click("button");
  EXPECT_EQ(log.seen, std::vector<std::string>{"30"});
  EXPECT_EQ(c.reader_count(), 0u) << "a read inside a handler subscribed something";
  c.set(31);
  w.settle();
  EXPECT_EQ(log.renders, 1);

  // Writing a re-renders, and that render peeks b afresh, so the b span now shows 20 although b's
  // own write rendered nothing.
  a.set(10);
  w.settle();
  EXPECT_EQ(log.renders, 2);
  EXPECT_EQ(w.page.get(".a").text(), "10");
  EXPECT_EQ(w.page.get(".b").text(), "20");
}

TEST(Subscription, WritesAreBatchedAndNeverRenderInsideSet) {
  Log log;
  ui::Signal<int> a(0), b(0), c(0);
  ui::TestWindow w(ui::component(Reader, {&log, a, b, c}));
  a.set(1);
  a.set(2);
  // modify works on the pending value 2, so the single render after settle shows 3 and not 1.
  a.modify([](int& v) { v += 1; });
  EXPECT_EQ(log.renders, 1) << "set() rendered synchronously";
  EXPECT_EQ(w.page.get(".a").text(), "0");
  w.settle();
  EXPECT_EQ(log.renders, 2) << "three writes, one render";
  EXPECT_EQ(w.page.get(".a").text(), "3");
}

struct BranchProps {
  Log* log;
  ui::Signal<bool> flag;
  ui::Signal<int> a;
  bool operator==(const BranchProps&) const = default;
};

ui::Element Branch(ui::Scope&, const BranchProps& p) {
  ++p.log->renders;
  return el("p").text(p.flag.read() ? std::to_string(p.a.read()) : "off");
}

TEST(Subscription, DependenciesAreCollectedAfreshOnEveryRender) {
  Log log;
  ui::Signal<bool> flag(true);
  ui::Signal<int> a(1);
  ui::TestWindow w(ui::component(Branch, {&log, flag, a}));
  // With flag false the second render takes the "off" branch and never reads a, so a loses its
  // subscriber.
  flag.set(false);
  w.settle();
  ASSERT_EQ(log.renders, 2);
  a.set(2);
  w.settle();
  EXPECT_EQ(log.renders, 2) << "a signal read only by an earlier render still renders it";
  EXPECT_EQ(a.reader_count(), 0u);
}

// ---- tasks ------------------------------------------------------------------------------------

struct TaskReaderProps {
  Log* log;
  ui::Signal<int> a;
  bool operator==(const TaskReaderProps&) const = default;
};

ui::Element TaskReader(ui::Scope& cx, const TaskReaderProps& p) {
  ++p.log->renders;
  auto shown = cx.use_signal(std::string("-"));
  cx.use_task([p, shown]() -> rt::Task<void> {
    for (int i = 0; i < 2; ++i) {
      co_await rt::sleep(100ms);
      shown.set(std::to_string(p.a.read()));  // read() in a task subscribes nothing
    }
  });
  return el("p").text(shown.read());
}

TEST(Subscription, TaskReadsDoNotSubscribe) {
  Log log;
  ui::Signal<int> a(7);
  ui::TestWindow w(ui::component(TaskReader, {&log, a}));
  // After the first 100ms the task writes "7" into shown; the render read shown, so that write
  // makes the second render.
  w.advance(100ms);
  EXPECT_EQ(w.page.get("p").text(), "7");
  EXPECT_EQ(log.renders, 2);
  EXPECT_EQ(a.reader_count(), 0u);
  // The task's read of a subscribed nothing, so this write renders nothing. The task's second
  // pass, 100ms later, reads 8 and writes it into shown.
  a.set(8);
  w.settle();
  EXPECT_EQ(log.renders, 2) << "the task's read subscribed the component";
  w.advance(100ms);
  EXPECT_EQ(w.page.get("p").text(), "8");
}

// ---- memos -----------------------------------------------------------------------------------

struct ParityProps {
  Log* log;
  ui::Signal<int> n;
  bool operator==(const ParityProps&) const = default;
};

ui::Element Parity(ui::Scope& cx, const ParityProps& p) {
  ++p.log->renders;
  Log* log = p.log;
  auto n = p.n;
  auto parity = cx.use_memo([log, n] {
    ++log->memo_runs;
    return n.read() % 2 == 0 ? std::string("even") : std::string("odd");
  });
  return el("p").text(parity.read());
}

TEST(Memo, NotifiesReadersOnlyWhenTheValueChanged) {
  Log log;
  ui::Signal<int> n(2);
  ui::TestWindow w(ui::component(Parity, {&log, n}));
  ASSERT_EQ(log.memo_runs, 1) << "a memo is computed when it is created";
  EXPECT_EQ(n.reader_count(), 1u) << "only the memo reads n, not the render";

  // 4 is still even: the memo reruns but yields "even" again, the value it had.
  n.set(4);  // still even
  w.settle();
  EXPECT_EQ(log.memo_runs, 2);
  EXPECT_EQ(log.renders, 1) << "an unchanged memo value rendered its reader";

  // 5 turns the value to "odd", the one change here that reaches the render reading the memo.
  n.set(5);
  w.settle();
  EXPECT_EQ(log.memo_runs, 3);
  EXPECT_EQ(log.renders, 2);
  EXPECT_EQ(w.page.get("p").text(), "odd");

  // Nothing the memo reads has changed since its last run, so a flush with no pending writes must
  // leave memo_runs at 3.
  w.root.flush();
  EXPECT_EQ(log.memo_runs, 3) << "a memo recomputed without a change of what it read";
}

TEST(Memo, ChainsPropagateOnlyRealChanges) {
  ui::Signal<int> n(1);
  int middle_runs = 0, last_runs = 0;
  // These memos stand alone, with no component scope or window, so the chain is checked without
  // any render.
  ui::Memo<int> tens([&] {
    ++middle_runs;
    return n.read() / 10;
  });
  ui::Memo<std::string> label([&] {
    ++last_runs;
    return "tens: " + std::to_string(tens.read());
  });
  EXPECT_EQ(label.peek(), "tens: 0");
  // 5 / 10 is still 0 in integer division, so tens reruns but keeps 0 and label is not recomputed.
  n.set(5);
  EXPECT_EQ(label.peek(), "tens: 0");
  EXPECT_EQ(middle_runs, 2);
  EXPECT_EQ(last_runs, 1) << "the last memo ran although the one it reads did not change";
  // 12 / 10 gives 1, a real change, so label reruns once. The repeated peek finds nothing new, and
  // tens has run three times in all.
  n.set(12);
  EXPECT_EQ(label.peek(), "tens: 1") << "a memo read after a write is brought up to date";
  EXPECT_EQ(last_runs, 2);
  EXPECT_EQ(label.peek(), "tens: 1");
  EXPECT_EQ(middle_runs, 3);
}

// ---- effects ----------------------------------------------------------------------------------

struct EffectProps {
  Log* log;
  ui::Signal<int> read;
  ui::Signal<int> peeked;
  bool operator==(const EffectProps&) const = default;
};

ui::Element Effectful(ui::Scope& cx, const EffectProps& p) {
  ++p.log->renders;
  cx.use_effect([p] {
    ++p.log->effect_runs;
    p.log->seen.push_back(std::to_string(p.read.read()) + "/" + std::to_string(p.peeked.peek()));
  });
  return el("p").cls("mark").text("mounted");
}

TEST(Effect, RunsAfterItsRenderAndAgainWhenWhatItReadChanges) {
  Log log;
  ui::Signal<int> read(1), peeked(1);
  ui::TestWindow w(ui::component(Effectful, {&log, read, peeked}));
  EXPECT_EQ(log.seen, std::vector<std::string>{"1/1"});
  EXPECT_EQ(log.renders, 1);

  // The effect only peeks this signal, so the write leaves effect_runs at 1.
  peeked.set(2);
  w.settle();
  EXPECT_EQ(log.effect_runs, 1) << "a peeked signal re-ran the effect";

  // The rerun reads 3 and peeks the current 2, giving "3/2".
  read.set(3);
  w.settle();
  EXPECT_EQ(log.seen, (std::vector<std::string>{"1/1", "3/2"}));
  EXPECT_EQ(log.renders, 1) << "the effect's read subscribed the render";
  // Both writes land before one settle, so the effect runs once and sees only the last value, 5.
  read.set(4);
  read.set(5);
  w.settle();
  EXPECT_EQ(log.seen.back(), "5/2");
  EXPECT_EQ(log.effect_runs, 3) << "two writes, one run";
}

// The effect sees the page with its render on it.
struct PageProps {
  const ui::TestRenderer* page;
  bool operator==(const PageProps&) const = default;
};

ui::Element SeesPage(ui::Scope& cx, const PageProps& p) {
  auto seen = cx.use_signal(std::string("none"));
  const ui::TestRenderer* page = p.page;
  // The effect asks the renderer itself whether .first is there. "on page" shows the render's
  // mutations were applied before the effect ran. Its write to seen then re-renders the .seen
  // paragraph.
  cx.use_effect([page, seen] { seen.set(page->exists(".first") ? "on page" : "not on page"); });
  return el("div").child(el("p").cls("first").text("x"), el("p").cls("seen").text(seen.read()));
}

TEST(Effect, RunsAfterTheMutationsOfItsRenderReachedThePage) {
  rt::TestExecutor ex;
  rt::ExecutorScope in(ex);
  ui::TestRenderer page;
  // Running the executor until idle lets the first render, the effect and the render caused by its
  // write all happen before the check.
  ui::Root root(page, ui::component(SeesPage, {&page}));
  ex.run_until_idle();
  EXPECT_EQ(page.get(".seen").text(), "on page");
}

struct MountOnceProps {
  Log* log;
  ui::Signal<int> n;
  bool operator==(const MountOnceProps&) const = default;
};

ui::Element MountOnce(ui::Scope& cx, const MountOnceProps& p) {
  ++p.log->renders;
  cx.use_effect([p] { ++p.log->effect_runs; });  // reads nothing
  return el("p").text(std::to_string(p.n.read()));
}

TEST(Effect, AnEffectThatReadsNothingRunsOnce) {
  Log log;
  ui::Signal<int> n(0);
  ui::TestWindow w(ui::component(MountOnce, {&log, n}));
  for (int i = 1; i <= 3; ++i) {
    n.set(i);
    w.settle();
  }
  // One first render plus one for each of the three writes; the effect, with nothing to depend on,
  // stays at its first run.
  EXPECT_EQ(log.renders, 4);
  EXPECT_EQ(log.effect_runs, 1);
}

ui::Element EffectOnMemo(ui::Scope& cx, const ParityProps& p) {
  auto n = p.n;
  // The memo yields 1 or 0 by parity, so n going from 1 to 3 leaves it at 1 and only the step to 4
  // changes it.
  auto parity = cx.use_memo([n] { return n.read() % 2; });
  Log* log = p.log;
  cx.use_effect([log, parity] {
    ++log->effect_runs;
    log->seen.push_back(std::to_string(parity.read()));
  });
  return el("p").text("x");
}

TEST(Effect, OnAMemoRunsOnlyWhenTheMemoChanged) {
  Log log;
  ui::Signal<int> n(1);
  ui::TestWindow w(ui::component(EffectOnMemo, {&log, n}));
  // 3 keeps parity 1, so the effect is not run again.
  n.set(3);
  w.settle();
  EXPECT_EQ(log.effect_runs, 1);
  n.set(4);
  w.settle();
  EXPECT_EQ(log.seen, (std::vector<std::string>{"1", "0"}));
}

// An effect's writes render in the same flush; the effect that wrote does not run again.
ui::Element Seeder(ui::Scope& cx) {
  auto value = cx.use_signal(std::string("initial"));
  // The effect writes value without reading it, so it subscribes to nothing. The render it causes
  // does not run it again.
  cx.use_effect([value] { value.set("seeded by effect"); });
  return el("p").text(value.read());
}

TEST(Effect, WritesOfAnEffectRenderInTheSameFlush) {
  rt::TestExecutor ex;
  rt::ExecutorScope in(ex);
  ui::TestRenderer page;
  ui::Root root(page, ui::component(Seeder));
  ex.run_until_idle();
  EXPECT_EQ(page.get("p").text(), "seeded by effect");
  // One flush holds both renders and both mutation batches: the first render, then the one caused
  // by the effect's write.
  EXPECT_EQ(root.stats().flushes, 1u);
  EXPECT_EQ(root.stats().renders, 2u);
  EXPECT_EQ(page.batch_count(), 2u) << "first render, then the effect's change";
}

ui::Element Looping(ui::Scope& cx) {
  auto n = cx.use_signal(0);
  // Every run reads n and then changes it, so the effect would stay dirty without end.
  cx.use_effect([n] { n.set(n.read() + 1); });  // reads and writes the same signal
  return el("p").text("x");
}

TEST(Effect, AnEffectThatFeedsItselfIsReportedNotSpunForever) {
  rt::TestExecutor ex;
  rt::ExecutorScope in(ex);
  ui::TestRenderer page;
  ui::Root root(page, ui::component(Looping));
  // flush is called straight away, without the executor, and must stop the self-feeding effect
  // with a logic_error instead of spinning.
  EXPECT_THROW(root.flush(), std::logic_error);
}

// ---- callbacks ---------------------------------------------------------------------------------

struct ButtonProps {
  ui::Callback<void()> on_press;
  bool operator==(const ButtonProps&) const = default;
};

ui::Element Button(ui::Scope&, const ButtonProps& p) {
  // The child does not own the callback; it calls whatever the parent passed in its props.
  return el("button").text("press").on_click([p] { p.on_press(); });
}

struct OwnerProps {
  Log* log;
  ui::Signal<int> counter;
  bool operator==(const OwnerProps&) const = default;
};

ui::Element Owner(ui::Scope&, const OwnerProps& p) {
  ++p.log->renders;
  auto counter = p.counter;
  Log* log = p.log;
  // The callback reads and writes counter, but it runs only on a click, outside any render, so
  // Owner never reads counter in its render.
  return el("div").child(ui::component(Button, {.on_press = [counter, log] {
                                                  log->seen.push_back(std::to_string(counter.read()));
                                                  counter.set(counter.read() + 1);
                                                }}));
}

TEST(Subscription, ReadsInsideACallbackSubscribeNothing) {
  Log log;
  ui::Signal<int> counter(0);
  ui::TestWindow w(ui::component(Owner, {&log, counter}));
  w.click("button");
  w.click("button");
  // Each click sees the count the previous click left: 0, then 1. No render happens, since nothing
  // subscribed.
  EXPECT_EQ(log.seen, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(log.renders, 1);
  EXPECT_EQ(counter.reader_count(), 0u);
}

}  // namespace

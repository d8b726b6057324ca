/*
 * Exercises the coroutine runtime in rt. Tasks mostly run under a TestExecutor named by an
 * ExecutorScope, whose virtual clock moves only through advance, poll and run_until_idle, so
 * sleeps cost no real time and timings are exact. The tests cover block_on, spawn with handles
 * that cancel, spawn_blocking jobs that resume on the main thread, when_all, exception logging and
 * caught, a Mailbox filled from another thread, a first-come Semaphore with its Permit, and
 * Ordered, which runs jobs side by side up to a width and hands out results in the order they were
 * added.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>
#include <stdexcept>

#include "rt/mailbox.hpp"
#include "rt/ordered.hpp"
#include "rt/semaphore.hpp"
#include "rt/task.hpp"

using namespace std::chrono_literals;

namespace {

// This sleeps d on the current executor's clock and then returns a + b; under a TestExecutor the
// sleep only moves virtual time.
rt::Task<int> add_later(int a, int b, rt::Duration d) {
  co_await rt::sleep(d);
  co_return a + b;
}

rt::Task<std::string> nested() {
  int x = co_await add_later(1, 2, 10ms);
  int y = co_await add_later(x, 4, 20ms);
  co_return std::to_string(y);
}

TEST(Runtime, BlockOnRunsNestedTasksInVirtualTime) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  EXPECT_EQ(rt::block_on(nested()), "7");
  // The two sleeps run one after the other: 10 + 20 = 30 ms on the clock, and 1 + 2 = 3, then 3 +
  // 4 = 7.
  EXPECT_EQ(ex.now(), 30ms);
}

TEST(Runtime, AdvanceFiresOnlyDueTimers) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  std::vector<int> fired;
  // Each task records its id when its sleep ends, so the order of fired is the order in which the
  // timers came due.
  auto task = [&](int id, rt::Duration d) -> rt::Task<void> {
    co_await rt::sleep(d);
    fired.push_back(id);
  };
  auto a = rt::spawn(task(1, 350ms));
  auto b = rt::spawn(task(2, 100ms));
  // At 99 ms neither timer is due. One more ms reaches task 2's 100 ms, and 250 more reaches task
  // 1's 350 ms.
  ex.advance(99ms);
  EXPECT_TRUE(fired.empty());
  ex.advance(1ms);
  EXPECT_EQ(fired, std::vector<int>{2});
  ex.advance(250ms);
  EXPECT_EQ(fired, (std::vector<int>{2, 1}));
  // Both handles stay alive until the end of the test, because dropping a handle cancels its task.
  EXPECT_TRUE(a.done());
}

TEST(Runtime, DroppingASpawnedTaskCancelsItsTimer) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  bool ran = false;
  auto task = [&]() -> rt::Task<void> {
    co_await rt::sleep(1s);
    ran = true;
  };
  {
    // The handle lives only inside this block; destroying it at the closing brace cancels the task
    // and removes its one timer.
    auto handle = rt::spawn(task());
    ex.advance(10ms);
    EXPECT_EQ(ex.pending_timers(), 1u);
  }
  EXPECT_EQ(ex.pending_timers(), 0u);
  ex.advance(2s);
  EXPECT_FALSE(ran);
}

TEST(Runtime, BlockingJobResumesOnTheMainThread) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  auto main_id = std::this_thread::get_id();
  auto task = [&]() -> rt::Task<bool> {
    // The job runs on another thread; awaiting it suspends the task until the result is posted
    // back to the executor.
    auto worker = co_await rt::spawn_blocking([] { return std::this_thread::get_id(); });
    // Both conditions must hold: the job ran elsewhere, and the task went on running on the thread
    // that called block_on.
    co_return worker != main_id && std::this_thread::get_id() == main_id;
  };
  EXPECT_TRUE(rt::block_on(task()));
}

TEST(Runtime, CancelWhileBlockingJobRunsDropsTheResult) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  std::atomic<bool> release{false}, finished{false};
  bool resumed = false;
  auto task = [&]() -> rt::Task<void> {
    co_await rt::spawn_blocking([&] {
      while (!release) std::this_thread::sleep_for(1ms);
      finished = true;
      return std::string(1000, 'x');
    });
    resumed = true;
  };
  auto handle = rt::spawn(task());
  ex.poll();  // starts the task; the job now runs on the pool
  // The job is still spinning when the task is cancelled. The job finishes on its own; only the
  // task's resumption is dropped.
  handle.cancel();
  release = true;
  ex.run_until_idle();  // the job posts back; its result is dropped
  EXPECT_TRUE(finished);
  EXPECT_FALSE(resumed);
}

TEST(Runtime, WhenAllInterleavesAndKeepsOrder) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  std::vector<rt::Task<int>> tasks;
  tasks.push_back(add_later(1, 0, 30ms));
  tasks.push_back(add_later(2, 0, 10ms));
  tasks.push_back(add_later(3, 0, 20ms));
  // All three sleeps start at once and end at 10, 20 and 30 ms, yet the results follow the input
  // order, not the finishing order.
  auto out = rt::block_on(rt::when_all(std::move(tasks)));
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ex.now(), 30ms);  // side by side, not one after another
  // An empty vector completes at once with an empty result.
  EXPECT_TRUE(rt::block_on(rt::when_all(std::vector<rt::Task<int>>{})).empty());
}

TEST(Runtime, GlibExecutorRunsTimersAndBlockingJobs) {
  auto task = []() -> rt::Task<int> {
    co_await rt::sleep(5ms);
    co_return co_await rt::spawn_blocking([] { return 41; }) + 1;
  };
  // No ExecutorScope is set in this test, so the 5 ms sleep and the pool job take real time; the
  // job returns 41 and the resumed task adds 1.
  EXPECT_EQ(rt::block_on(task()), 42);
}

// Work posted on the main thread runs on a later turn of the loop, never inside
// the code that posted it (a task spawned in a handler must not start there).
TEST(Runtime, GlibExecutorQueuesPostsFromTheMainThread) {
  rt::GlibExecutor ex;
  rt::ExecutorScope scope(ex);
  std::vector<int> order;
  // The post is made before 1 is pushed but runs only when run_until turns the loop, so the order
  // ends up as 1 then 2.
  ex.post([&] { order.push_back(2); });
  order.push_back(1);
  ex.run_until([&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace

namespace {

// A job that owns what it works on. (It is named before the co_await: g++ 12
// destroys a capturing lambda twice when it is a temporary inside co_await.)
TEST(Runtime, BlockingJobOwnsItsCaptures) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  auto task = []() -> rt::Task<std::size_t> {
    std::string text(100, 'x');
    // The lambda holds its own copy of text, so the job does not rely on the coroutine frame's
    // string while it runs on another thread.
    auto job = [text] { return text.size(); };
    co_return co_await rt::spawn_blocking(std::move(job));
  };
  EXPECT_EQ(rt::block_on(task()), 100u);
}

// ---- mailbox ------------------------------------------------------------------

// Waits on `box` `rounds` times, at most 5 s each, writing down what each wait gave.
rt::Task<void> take(rt::Mailbox<std::string> box, int rounds, std::vector<std::string>& got) {
  for (int i = 0; i < rounds; ++i) {
    // This gives an empty optional when 5 s pass with no value; each round starts a fresh 5 s
    // wait.
    std::optional<std::string> value = co_await box.wait_for(5s);
    got.push_back(value ? *value : "none");
  }
}

TEST(Mailbox, AValueFromAnotherThreadEndsTheWaitAtOnce) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  std::vector<std::string> got;
  rt::Mailbox<std::string> box;
  auto to = box.sender();
  // The box moves into the task while its sender stays here; the sender is later copied into the
  // thread below.
  auto handle = rt::spawn(take(std::move(box), 2, got));
  // The first wait times out exactly at 5 s, records none and starts a second wait that would end
  // at 10 s.
  ex.advance(5s);
  EXPECT_EQ(got, std::vector<std::string>{"none"});  // nothing came in the first 5 s

  ex.advance(1s);
  // The thread is joined before poll, so the value is already waiting when the executor next runs.
  // The second wait ends at 6 s, and its 10 s timer is removed.
  std::thread([to] {
    to.send("first");
    to.send("second");  // only the first counts
  }).join();
  ex.poll();
  EXPECT_EQ(got, (std::vector<std::string>{"none", "first"}));
  EXPECT_EQ(ex.now(), 6s);
  EXPECT_EQ(ex.pending_timers(), 0u);
}

TEST(Mailbox, AValueSentEarlierIsThereAtOnce) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  std::vector<std::string> got;
  rt::Mailbox<std::string> box;
  // A value sent before any wait stays in the box. Both rounds read the same early value, so a
  // wait does not take the value away.
  box.sender().send("early");
  ex.poll();  // delivered before anyone waits
  auto handle = rt::spawn(take(std::move(box), 2, got));
  ex.poll();
  EXPECT_EQ(got, (std::vector<std::string>{"early", "early"}));
  EXPECT_EQ(ex.pending_timers(), 0u);
}

TEST(Mailbox, AfterItsTaskIsGoneSendingDoesNothing) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  std::vector<std::string> got;
  rt::Mailbox<std::string> box;
  auto to = box.sender();
  {
    auto handle = rt::spawn(take(std::move(box), 1, got));
    ex.advance(1s);
    EXPECT_EQ(ex.pending_timers(), 1u);
  }  // cancelled while it waits
  EXPECT_EQ(ex.pending_timers(), 0u);
  // With the waiting task cancelled and its timeout removed, this send reaches nobody and runs
  // nothing.
  std::thread([to] { to.send("late"); }).join();
  ex.poll();
  ex.advance(10s);
  EXPECT_TRUE(got.empty());
}

}  // namespace

namespace {

// What the default logger writes while alive.
class LogCapture {
 public:
  // The old default logger is kept and a logger writing to text_ is installed in its place; the
  // destructor puts the old one back, even when a test fails. The pattern %l %v writes just the
  // level name and the message, which is the form the expected texts use.
  LogCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(text_);
    sink->set_pattern("%l %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const { return text_.str(); }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  // The sink writes into this stream. The destructor body swaps the capture logger out before the
  // members are destroyed.
  std::ostringstream text_;
};

rt::Task<int> fails_later(std::string what) {
  co_await rt::sleep(10ms);
  throw std::runtime_error(what);
  co_return 0;
}

rt::Task<void> fails_at_once() {
  throw 42;  // not a std::exception
  // The co_return makes this a coroutine, so the throw happens inside the task body when it runs,
  // not at the call.
  co_return;
}

TEST(Runtime, ATaskEndedByAnExceptionIsLoggedAndTheLoopGoesOn) {
  LogCapture log;
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  // Three failing tasks: two spawned with their handles kept and one detached. All three are
  // logged: the one that fails at once comes first, then the two that fail after their 10 ms
  // sleep.
  auto later = [&]() -> rt::Task<void> { co_await fails_later("the answer was 1e400"); };
  auto spawned_later = rt::spawn(later());
  auto spawned_at_once = rt::spawn(fails_at_once());
  rt::detach(later());
  ex.advance(20ms);
  EXPECT_TRUE(spawned_later.done());
  EXPECT_TRUE(spawned_at_once.done());
  EXPECT_EQ(log.text(),
            "error a task ended with an exception: an exception that is not a std::exception\n"
            "error a task ended with an exception: the answer was 1e400\n"
            "error a task ended with an exception: the answer was 1e400\n");
  EXPECT_EQ(rt::block_on(add_later(1, 1, 1ms)), 2) << "the executor runs on";
}

TEST(Runtime, CaughtTurnsAnExceptionIntoItsText) {
  LogCapture log;
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  // caught returns the value, or the exception's text as std::unexpected; each exception is still
  // logged once, as the expected log text shows.
  EXPECT_EQ(rt::block_on(rt::caught(add_later(2, 3, 5ms))), 5);
  EXPECT_EQ(rt::block_on(rt::caught(fails_later("boom"))), std::unexpected(std::string("boom")));
  EXPECT_EQ(rt::block_on(rt::caught(fails_at_once())),
            std::unexpected(std::string("an exception that is not a std::exception")));
  EXPECT_EQ(log.text(),
            "error a task ended with an exception: boom\n"
            "error a task ended with an exception: an exception that is not a std::exception\n");
}

}  // namespace

namespace {

// ---- the semaphore ------------------------------------------------------------------

TEST(Semaphore, LetsInAtMostItsPermitsInTheOrderOfAsking) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  // With two permits and five holders of 10 ms each, they enter in pairs at 0 and 10 ms and the
  // last one at 20 ms, so the last holder leaves at 30 ms.
  rt::Semaphore gate(2);
  std::vector<std::string> events;
  int inside = 0, most = 0;
  auto holder = [&](int id) -> rt::Task<int> {
    // The Permit lives until the coroutine ends, and held() being 0 at the end shows that the
    // permits came back.
    rt::Semaphore::Permit permit = co_await gate.acquire();
    events.push_back("in " + std::to_string(id));
    most = std::max(most, ++inside);
    co_await rt::sleep(10ms);
    --inside;
    co_return id;
  };
  std::vector<rt::Task<int>> tasks;
  for (int i = 0; i < 5; ++i) tasks.push_back(holder(i));
  EXPECT_EQ(rt::block_on(rt::when_all(std::move(tasks))), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(most, 2);
  EXPECT_EQ(events, (std::vector<std::string>{"in 0", "in 1", "in 2", "in 3", "in 4"}));
  EXPECT_EQ(ex.now(), 30ms);
  EXPECT_EQ(gate.held(), 0u);
}

TEST(Semaphore, ADroppedWaiterLeavesTheQueueAndItsPermitGoesOn) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  rt::Semaphore gate(1);
  std::vector<int> entered;
  auto holder = [&](int id, rt::Duration hold) -> rt::Task<void> {
    rt::Semaphore::Permit permit = co_await gate.acquire();
    entered.push_back(id);
    co_await rt::sleep(hold);
  };
  auto first = rt::spawn(holder(1, 10ms));
  auto queued = rt::spawn(holder(2, 10ms));
  auto last = rt::spawn(holder(3, 10ms));
  // After one poll, holder 1 has the only permit, and 2 and 3 wait in that order.
  ex.poll();
  EXPECT_EQ(gate.waiting(), 2u);
  queued.cancel();  // waiting in the queue
  EXPECT_EQ(gate.waiting(), 1u);
  // When 1 leaves at 10 ms, the permit skips the cancelled 2 and goes to 3.
  ex.advance(10ms);
  EXPECT_EQ(entered, (std::vector<int>{1, 3}));

  // A waiter dropped after a permit was handed to it, before it ran: the permit goes on.
  ex.advance(10ms);
  auto grab = [&]() -> rt::Task<rt::Semaphore::Permit> { co_return co_await gate.acquire(); };
  // block_on hands the Permit out to this scope, so the gate stays taken until release.
  rt::Semaphore::Permit held = rt::block_on(grab());
  auto handed = rt::spawn(holder(5, 10ms));
  auto after = rt::spawn(holder(6, 10ms));
  ex.poll();
  EXPECT_EQ(gate.waiting(), 2u);
  held.release();   // 5 is handed the permit, to run on the next turn...
  handed.cancel();  // ...but goes first
  // 5's cancellation passes its permit on to 6 instead of losing it.
  ex.run_until_idle();
  EXPECT_EQ(entered, (std::vector<int>{1, 3, 6}));
  ex.advance(10ms);
  EXPECT_EQ(gate.held(), 0u);
  EXPECT_EQ(gate.waiting(), 0u);
}

// ---- ordered jobs ---------------------------------------------------------------------

struct Journal {
  // running counts the jobs inside their sleep, and most keeps the peak, so tests can check how
  // many ran side by side.
  std::vector<std::string> events;
  int running = 0, most = 0;
};

rt::Task<int> job(Journal& j, int id, rt::Duration d, bool fails = false) {
  j.events.push_back("start " + std::to_string(id));
  j.most = std::max(j.most, ++j.running);
  co_await rt::sleep(d);
  --j.running;
  j.events.push_back("end " + std::to_string(id));
  // A failing job returns its id negated, which is what the stopping test further down looks for.
  co_return fails ? -id : id;
}

TEST(Ordered, RunsSideBySideAndHandsResultsOutInTheirOrder) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  Journal j;
  auto run = [&]() -> rt::Task<std::vector<int>> {
    // At most three jobs run at once. next gives the results in the order of add, and gives an
    // empty optional once all of them have been handed out.
    rt::Ordered<int> jobs(3);
    const rt::Duration times[] = {40ms, 10ms, 30ms, 5ms, 5ms, 50ms};
    for (int i = 0; i < 6; ++i) jobs.add(job(j, i, times[i]));
    std::vector<int> out;
    while (auto r = co_await jobs.next()) out.push_back(*r);
    co_return out;
  };
  EXPECT_EQ(rt::block_on(run()), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(j.most, 3);
  EXPECT_EQ(j.events[0], "start 0");
  EXPECT_EQ(j.events[1], "start 1");
  EXPECT_EQ(j.events[2], "start 2");
  EXPECT_LT(ex.now(), 145ms) << "not one after another";
}

TEST(Ordered, WidthOneStartsAJobOnlyOnceThePreviousResultIsTaken) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  Journal j;
  auto run = [&]() -> rt::Task<void> {
    // With width 1, the next job starts only after next hands out the previous result, so start 1
    // follows took 0. Breaking after 1 means job 2 never starts.
    rt::Ordered<int> jobs(1);
    for (int i = 0; i < 3; ++i) jobs.add(job(j, i, 10ms));
    while (auto r = co_await jobs.next()) {
      j.events.push_back("took " + std::to_string(*r));
      if (*r == 1) break;
    }
  };
  rt::block_on(run());
  EXPECT_EQ(j.events, (std::vector<std::string>{"start 0", "end 0", "took 0", "start 1", "end 1", "took 1"}));
}

TEST(Ordered, AStoppingResultEndsTheStartingAndDropsTheJobsAfterIt) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  Journal j;
  auto run = [&]() -> rt::Task<std::vector<int>> {
    // The second argument decides which results stop the run; here, any negative result does.
    rt::Ordered<int> jobs(3, [](const int& r) { return r < 0; });
    jobs.add(job(j, 1, 50ms));        // earlier, slower: still handed out
    jobs.add(job(j, 2, 10ms, true));  // fails first
    jobs.add(job(j, 3, 100ms));       // running after it: dropped
    jobs.add(job(j, 4, 1ms));         // never started
    std::vector<int> out;
    while (auto r = co_await jobs.next()) out.push_back(*r);
    co_return out;
  };
  // Job 2 fails at 10 ms, so no further job starts. Job 3, running after it, is dropped along with
  // its timer. Job 1, added earlier, still comes out at 50 ms.
  EXPECT_EQ(rt::block_on(run()), (std::vector<int>{1, -2}));
  EXPECT_EQ(j.events, (std::vector<std::string>{"start 1", "start 2", "start 3", "end 2", "end 1"}));
  EXPECT_EQ(ex.pending_timers(), 0u) << "the dropped job's timer went with it";
  EXPECT_EQ(ex.now(), 50ms);
}

TEST(Ordered, AJobMayAddJobsAndAJobsExceptionComesOutInItsTurn) {
  rt::TestExecutor ex;
  rt::ExecutorScope scope(ex);
  Journal j;
  auto run = [&]() -> rt::Task<std::vector<int>> {
    rt::Ordered<int> jobs(2);
    // A job may add more jobs to the same Ordered while it runs, and they come out after it in the
    // order they were added.
    auto adder = [&]() -> rt::Task<int> {
      co_await rt::sleep(5ms);
      jobs.add(job(j, 20, 1ms));
      jobs.add(fails_later("third"));
      co_return 10;
    };
    jobs.add(adder());
    std::vector<int> out;
    // The exception from fails_later is thrown out of next when its turn comes, after 10 and 20,
    // so the loop ends in the catch.
    try {
      while (auto r = co_await jobs.next()) out.push_back(*r);
    } catch (const std::runtime_error& e) {
      out.push_back(e.what() == std::string("third") ? 99 : -99);
    }
    co_return out;
  };
  EXPECT_EQ(rt::block_on(run()), (std::vector<int>{10, 20, 99}));
}

}  // namespace

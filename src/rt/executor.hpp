#pragma once
// The main-thread executor that every task of the program runs on.
//
// Production code runs on the GLib main loop (GlibExecutor). Tests install a
// TestExecutor, whose clock is virtual: timers fire only when the test advances
// time, so debounces and retry rounds are tested without waiting.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace rt {

using Duration = std::chrono::milliseconds;
using TimerId = std::uint64_t;

class Executor {
 public:
  virtual ~Executor() = default;

  // Queues `fn` to run on the main thread. Safe to call from any thread.
  virtual void post(std::function<void()> fn) = 0;

  // Runs `fn` on the main thread once `delay` has passed. Main thread only.
  virtual TimerId add_timer(Duration delay, std::function<void()> fn) = 0;
  virtual void cancel_timer(TimerId) = 0;

  // Monotonic time since an arbitrary origin.
  virtual Duration now() const = 0;

  // Runs queued work and timers on the calling (main) thread until `done()` holds.
  virtual void run_until(const std::function<bool()>& done) = 0;

  // Work started outside the main thread (blocking jobs, network requests) that
  // will post back. A test executor waits for it instead of reporting a stall.
  void begin_external() { ++external_; }
  void end_external() { --external_; }
  int external() const { return external_; }

 private:
  std::atomic<int> external_{0};
};

// The executor of the main thread. Defaults to a GlibExecutor on the default main context.
Executor& current();

// Installs `e` as the current executor while alive; restores the previous one after.
class ExecutorScope {
 public:
  explicit ExecutorScope(Executor& e);
  ~ExecutorScope();
  ExecutorScope(const ExecutorScope&) = delete;
  ExecutorScope& operator=(const ExecutorScope&) = delete;

 private:
  Executor* previous_;
};

class GlibExecutor final : public Executor {
 public:
  void post(std::function<void()> fn) override;
  TimerId add_timer(Duration delay, std::function<void()> fn) override;
  void cancel_timer(TimerId) override;
  Duration now() const override;
  void run_until(const std::function<bool()>& done) override;

 private:
  std::map<TimerId, unsigned> sources_;
  TimerId next_id_ = 1;
};

// A deterministic executor with a virtual clock, for tests.
class TestExecutor final : public Executor {
 public:
  TestExecutor() = default;
  // Waits for outside work still under way, so that nothing posts to a destroyed executor.
  ~TestExecutor() override { run_until_idle(); }
  void post(std::function<void()> fn) override;
  TimerId add_timer(Duration delay, std::function<void()> fn) override;
  void cancel_timer(TimerId) override;
  Duration now() const override { return now_; }

  // Runs until `done()`; when nothing is ready and no outside work is pending,
  // jumps the clock to the next timer. Fails the process on a stall.
  void run_until(const std::function<bool()>& done) override;

  // Runs everything that is ready now, waiting for outside work (blocking jobs,
  // network requests) to post back. Does not move the clock.
  void run_until_idle();

  // Runs what is ready now, without waiting for outside work.
  void poll() { run_ready(); }

  // Moves the clock forward by `d`, firing every timer that falls due on the way
  // (in order of their due time) and running the work they make ready.
  void advance(Duration d);

  std::size_t pending_timers() const { return timers_.size(); }

 private:
  bool run_ready();  // true when something ran
  void wait_for_posts();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> ready_;
  // Due time, then insertion order.
  std::map<std::pair<Duration, TimerId>, std::function<void()>> timers_;
  std::map<TimerId, Duration> due_of_;
  TimerId next_id_ = 1;
  Duration now_{0};
};

}  // namespace rt

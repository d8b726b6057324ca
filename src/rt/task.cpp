/*
 * Implements the parts of the task runtime that are not templates: turning a task's exception into
 * text and logging it, starting root tasks on a later executor turn, sleep timers, and a pool of
 * worker threads for blocking jobs. A root task is either owned by a Spawned handle or owns itself
 * through run_detached. Both kinds are wrapped by logged before they run, so a failure ends in a
 * log line rather than reaching the executor.
 */
#include "rt/task.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

namespace rt {

// ---- failures -------------------------------------------------------------------

std::string failure_text(const std::exception_ptr& failure) {
  try {
    // Rethrowing is the only way to look inside an exception_ptr; the catch clauses then choose
    // the text by the exception's type.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

void detail::log_failure(const std::string& text) { spdlog::error("a task ended with an exception: {}", text); }

namespace {

// A root task: what escapes it is logged, never thrown into the executor.
Task<void> logged(Task<void> task) { (void)co_await caught(std::move(task)); }

}  // namespace

// ---- spawned roots ----------------------------------------------------------

struct Spawned::State {
  Task<void> task;
  // Guards against starting the same task twice from the posted start.
  bool started = false;
};

Spawned::Spawned(Task<void> task) : state_(std::make_shared<State>()) {
  state_->task = logged(std::move(task));
  // The post holds only a weak reference. If the Spawned is dropped or cancelled before the next
  // turn, lock fails and the task never starts.
  current().post([weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    if (!state || !state->task.valid() || state->started) return;
    state->started = true;
    state->task.start();
  });
}

Spawned& Spawned::operator=(Spawned&& o) noexcept {
  if (this != &o) {
    cancel();
    state_ = std::move(o.state_);
  }
  return *this;
}

Spawned::~Spawned() { cancel(); }

void Spawned::cancel() {
  // Assigning an empty Task destroys the frame, and with it every task it was awaiting.
  if (state_) state_->task = Task<void>();
  state_.reset();
}

// A Spawned with no state (default-made, moved from or cancelled) counts as done.
bool Spawned::done() const { return !state_ || state_->task.done(); }

Spawned spawn(Task<void> task) { return Spawned(std::move(task)); }

namespace {

// Awaits the task and frees its own frame at the end.
struct SelfOwned {
  struct promise_type {
    SelfOwned get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    // Because the coroutine suspends at neither end, it starts at once and its frame frees itself
    // when it finishes, destroying the awaited task with it.
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

SelfOwned run_detached(Task<void> task) { co_await std::move(task); }

}  // namespace

void detach(Task<void> task) {
  // The move-only task sits behind a shared_ptr so that the posted lambda stays copyable.
  auto holder = std::make_shared<Task<void>>(logged(std::move(task)));
  current().post([holder] { run_detached(std::move(*holder)); });
}

// ---- timers -------------------------------------------------------------------

void Sleep::await_suspend(std::coroutine_handle<> h) {
  executor_ = &current();
  timer_ = executor_->add_timer(delay_, [this, h] {
    // fired_ is set before resuming because the resumed task may finish and destroy this Sleep;
    // nothing touches this after resume.
    fired_ = true;
    h.resume();
  });
}

Sleep::~Sleep() {
  // executor_ is set only after a real suspension, so a delay of zero or less cancels nothing; a
  // timer that already fired is left alone.
  if (executor_ != nullptr && !fired_) executor_->cancel_timer(timer_);
}

// ---- blocking pool ------------------------------------------------------------

namespace detail {
namespace {

// Worker threads are started on demand, up to a limit, and then live for the
// rest of the process.
class Pool {
 public:
  static constexpr std::size_t MAX_THREADS = 32;

  void submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A thread is added only when queued jobs outnumber idle workers. With 2 idle and 3 queued, a
    // new thread starts; at 32 threads, further jobs wait in the queue.
    if (jobs_.size() > idle_ && threads_ < MAX_THREADS) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    }
    cv_.notify_one();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // idle_ counts the workers inside wait, which submit compares against the queue length.
      ++idle_;
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      --idle_;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      // Destroying the job here releases its captures outside the lock.
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

Pool& pool() {
  // Never destroyed: detached workers may still wait on it at exit.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void submit_blocking(std::function<void()> job) { pool().submit(std::move(job)); }

}  // namespace detail
}  // namespace rt

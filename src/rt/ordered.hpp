#pragma once
// Jobs side by side, results in order.
//
// rt::Ordered<T> runs the tasks added to it, at most `width` at once, starting
// them in the order they were added, and hands their results out in that same
// order, whichever finishes first:
//
//   rt::Ordered<Result> jobs(8);
//   for (auto& c : containers) jobs.add(sample(c));
//   while (std::optional<Result> r = co_await jobs.next()) { ... }
//
// A running job may add further jobs (they go to the end). With `stops`, a job
// whose result it accepts ends the starting: no job starts after it has
// finished, and the running jobs added after it are dropped, since their
// results come after it. The jobs added before it run on, so that the results
// up to it are handed out complete.
//
// Dropping the Ordered drops every job still running. A job's exception comes
// out of next() when its turn comes. Main thread only.
#include <algorithm>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "rt/task.hpp"

namespace rt {

template <class T>
class Ordered {
 public:
  explicit Ordered(std::size_t width, std::function<bool(const T&)> stops = {})
      : width_(width == 0 ? 1 : width), stops_(std::move(stops)) {}
  Ordered(const Ordered&) = delete;
  Ordered& operator=(const Ordered&) = delete;
  ~Ordered() {
    // Runners first: a job that is dropped may still hold on to its slot.
    for (auto& s : slots_) s.runner = Runner();
  }

  void add(Task<T> job) { slots_.push_back(Slot{std::move(job)}); }

  // The next result in the order of adding; none once every result has been
  // handed out, or once the starting has ended and the results up to the
  // stopping job have been handed out.
  //
  // Jobs are started only while the result next in turn is not there yet, so
  // a consumer that stops after a result has had no job started behind its
  // back, and a width of one runs the jobs strictly one after another.
  Task<std::optional<T>> next() {
    for (;;) {
      if (next_take_ == slots_.size() || next_take_ > stop_at_) co_return std::nullopt;
      Slot& slot = slots_[next_take_];
      if (slot.finished) {
        ++next_take_;
        slot.runner = Runner();
        if (slot.error) std::rethrow_exception(slot.error);
        co_return std::move(slot.result);
      }
      start_more();
      if (slot.finished) continue;  // it finished as it started
      if (!slot.started) co_return std::nullopt;  // the starting ended before this job
      Wait wait(this);
      co_await wait;
    }
  }

 private:
  // Runs one job into its slot; owned by the slot, so dropping the slot's
  // runner drops the job.
  struct Runner {
    struct promise_type {
      Ordered* owner = nullptr;
      std::size_t index = 0;
      Runner get_return_object() noexcept { return Runner{std::coroutine_handle<promise_type>::from_promise(*this)}; }
      std::suspend_always initial_suspend() noexcept { return {}; }
      struct Final {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
          return h.promise().owner->finished(h.promise().index);
        }
        void await_resume() noexcept {}
      };
      Final final_suspend() noexcept { return {}; }
      void return_void() noexcept {}
      void unhandled_exception() noexcept { std::terminate(); }
    };
    Runner() = default;
    explicit Runner(std::coroutine_handle<promise_type> h) : handle(h) {}
    Runner(Runner&& o) noexcept : handle(std::exchange(o.handle, {})) {}
    Runner& operator=(Runner&& o) noexcept {
      if (this != &o) {
        if (handle) handle.destroy();
        handle = std::exchange(o.handle, {});
      }
      return *this;
    }
    ~Runner() {
      if (handle) handle.destroy();
    }
    std::coroutine_handle<promise_type> handle;
  };

  struct Slot {
    Task<T> job;
    std::optional<T> result{};
    std::exception_ptr error{};
    Runner runner{};
    bool started = false, finished = false;
  };

  struct Wait {
    explicit Wait(Ordered* o) : owner(o) {}
    Ordered* owner;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { owner->waiting_ = h; }
    void await_resume() const noexcept {}
  };

  static Runner run(Task<T> job, Slot* slot) {
    try {
      slot->result.emplace(co_await std::move(job));
    } catch (...) {
      slot->error = std::current_exception();
    }
  }

  void start_more() {
    while (running_ < width_ && next_start_ < slots_.size() && next_start_ <= stop_at_) {
      const std::size_t i = next_start_++;
      Slot& slot = slots_[i];
      slot.started = true;
      ++running_;
      slot.runner = run(std::move(slot.job), &slot);
      slot.runner.handle.promise().owner = this;
      slot.runner.handle.promise().index = i;
      slot.runner.handle.resume();
    }
  }

  // A job is done: records it, ends the starting when it stops, and wakes the
  // consumer, which starts the next jobs and takes what is in order.
  std::coroutine_handle<> finished(std::size_t index) {
    Slot& slot = slots_[index];
    slot.finished = true;
    --running_;
    if (stops_ && !slot.error && index < stop_at_ && stops_(*slot.result)) {
      stop_at_ = index;
      next_start_ = std::max(next_start_, index + 1);
      for (std::size_t i = index + 1; i < slots_.size(); ++i) {
        if (slots_[i].started && !slots_[i].finished) {
          slots_[i].runner = Runner();
          slots_[i].started = false;
          --running_;
        }
      }
    }
    if (waiting_) return std::exchange(waiting_, {});
    return std::noop_coroutine();
  }

  std::deque<Slot> slots_;  // references stay valid as slots are added
  std::size_t width_;
  std::function<bool(const T&)> stops_;
  std::size_t next_start_ = 0, next_take_ = 0, running_ = 0;
  std::size_t stop_at_ = std::numeric_limits<std::size_t>::max();
  std::coroutine_handle<> waiting_;
};

}  // namespace rt

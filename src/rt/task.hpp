#pragma once
// Coroutine tasks on the main-thread executor.
//
//   rt::Task<T>          a lazy coroutine; `co_await` it inside another task.
//   rt::block_on(task)   runs the current executor until the task is done.
//   rt::spawn(task)      starts a task on the next turn of the executor; the
//                        returned Spawned owns it, and dropping that cancels it.
//   rt::detach(task)     starts a task that owns itself.
//   rt::caught(task)     awaits a task; an exception that ends it comes back as
//                        its text instead.
//   rt::sleep(d)         resumes after `d` of executor time.
//   rt::spawn_blocking(f) runs `f` on the blocking pool; the result resumes the
//                        awaiting task on the main thread.
//   rt::when_all(tasks)  runs several tasks side by side and collects their results.
//
// Compiler fault (g++ 12): a temporary that is a lambda or a brace-initialized
// aggregate, created anywhere inside a co_await expression, is destroyed twice
// when its type has a destructor (captured strings, shared_ptrs...). Name it first:
//   auto job = [account] { return services::az::check_login(); };
//   auto state = co_await rt::spawn_blocking(std::move(job));
// never `co_await rt::spawn_blocking([account] {...})`.
//
// A spawned or detached task that ends with an exception is logged with the
// exception's text and ends there; nothing else learns of it. A task that has
// state to end when it fails awaits its work through rt::caught.
//
// Cancellation is destruction: dropping a task destroys its frame and, with it,
// every task it was awaiting. A timer still pending is cancelled; a blocking job
// still running finishes on its thread, and its result is dropped.
#include <coroutine>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rt/executor.hpp"

namespace rt {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool done = false;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& p = h.promise();
      p.done = true;
      if (p.continuation) return p.continuation;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> h) noexcept : handle_(h) {}
  Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(handle_); }
  bool done() const noexcept { return handle_ && handle_.promise().done; }

  // Awaiting a task starts it and resumes the awaiter when it finishes.
  auto operator co_await() && noexcept {
    struct Awaiter {
      std::coroutine_handle<promise_type> h;
      bool await_ready() noexcept { return !h || h.promise().done; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        h.promise().continuation = awaiting;
        return h;
      }
      T await_resume() { return h.promise().take(); }
    };
    return Awaiter{handle_};
  }

  // Starts the task as a root (nobody awaits it). For the executor's drivers.
  void start() { handle_.resume(); }
  T take() { return handle_.promise().take(); }

 private:
  void reset() noexcept {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// Runs the current executor until `task` is done and returns its result.
template <class T>
T block_on(Task<T> task) {
  task.start();
  current().run_until([&] { return task.done(); });
  return task.take();
}

// The text of the exception that ended a task: what() of a standard exception.
std::string failure_text(const std::exception_ptr& failure);

namespace detail {
// Logs a task's failure as an error, with its text.
void log_failure(const std::string& text);
}  // namespace detail

// Awaits `task` and gives its result; when an exception ends it, the exception
// is logged and its text is the error instead.
template <class T>
Task<std::expected<T, std::string>> caught(Task<T> task) {
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return std::expected<void, std::string>();
    } else {
      co_return co_await std::move(task);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  std::string text = failure_text(failure);
  detail::log_failure(text);
  co_return std::unexpected(std::move(text));
}

// A spawned root task. Dropping it (or calling cancel) destroys the task.
class Spawned {
 public:
  Spawned() = default;
  explicit Spawned(Task<void> task);
  Spawned(Spawned&&) noexcept = default;
  Spawned& operator=(Spawned&&) noexcept;
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned();

  void cancel();
  bool done() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Starts `task` on the next turn of the executor, owned by the returned handle.
Spawned spawn(Task<void> task);

// Starts `task` on the next turn of the executor; it lives until it finishes.
void detach(Task<void> task);

// Suspends the awaiting task for `d` of executor time.
class Sleep {
 public:
  explicit Sleep(Duration d) : delay_(d) {}
  Sleep(const Sleep&) = delete;
  Sleep& operator=(const Sleep&) = delete;
  ~Sleep();
  bool await_ready() const noexcept { return delay_.count() <= 0; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() noexcept {}

 private:
  Duration delay_;
  Executor* executor_ = nullptr;
  TimerId timer_ = 0;
  bool fired_ = false;
};

inline Sleep sleep(Duration d) { return Sleep(d); }

namespace detail {

// Runs `job` on a worker thread of the blocking pool.
void submit_blocking(std::function<void()> job);

template <class R>
struct BlockingState {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  std::exception_ptr error;
  std::coroutine_handle<> awaiting;
  bool cancelled = false;
  bool finished = false;
};

template <class R, class F>
class BlockingAwaiter {
 public:
  explicit BlockingAwaiter(F f) : f_(std::move(f)), state_(std::make_shared<BlockingState<R>>()) {}
  BlockingAwaiter(const BlockingAwaiter&) = delete;
  BlockingAwaiter& operator=(const BlockingAwaiter&) = delete;
  ~BlockingAwaiter() {
    if (state_ && !state_->finished) state_->cancelled = true;
  }
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    state_->awaiting = h;
    Executor* ex = &current();
    ex->begin_external();
    submit_blocking([state = state_, ex, f = std::move(f_)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          state->result.emplace(true);
        } else {
          state->result.emplace(f());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      ex->post([state = std::move(state), ex] {
        ex->end_external();
        state->finished = true;
        if (!state->cancelled) state->awaiting.resume();
      });
    });
  }
  R await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->result);
  }

 private:
  F f_;
  std::shared_ptr<BlockingState<R>> state_;
};

}  // namespace detail

// Runs `f` on the blocking pool and resumes the awaiting task with its result
// on the main thread.
template <class F, class R = std::invoke_result_t<F>>
Task<R> spawn_blocking(F f) {
  if constexpr (std::is_void_v<R>) {
    co_await detail::BlockingAwaiter<R, F>(std::move(f));
  } else {
    co_return co_await detail::BlockingAwaiter<R, F>(std::move(f));
  }
}

namespace detail {

struct JoinState {
  std::size_t remaining = 0;
  std::coroutine_handle<> parent;
};

// One branch of a when_all: runs its task, then tells the join.
struct Branch {
  struct promise_type {
    JoinState* join = nullptr;
    Branch get_return_object() noexcept { return Branch{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        JoinState* j = h.promise().join;
        if (--j->remaining == 0) return j->parent;
        return std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
  Branch(Branch&& o) noexcept : handle(std::exchange(o.handle, {})) {}
  explicit Branch(std::coroutine_handle<promise_type> h) : handle(h) {}
  ~Branch() {
    if (handle) handle.destroy();
  }
};

template <class T>
Branch run_branch(Task<T> task, std::optional<T>& slot, std::exception_ptr& error) {
  try {
    slot.emplace(co_await std::move(task));
  } catch (...) {
    error = std::current_exception();
  }
}

}  // namespace detail

// Runs every task side by side (interleaved on the main thread) and returns
// their results in the order of the input. Dropping the join drops every task.
template <class T>
Task<std::vector<T>> when_all(std::vector<Task<T>> tasks) {
  struct Join {
    std::vector<Task<T>>& tasks;
    detail::JoinState state;
    std::vector<std::optional<T>> slots;
    std::vector<std::exception_ptr> errors;
    std::vector<detail::Branch> branches;
    bool await_ready() const noexcept { return tasks.empty(); }
    bool await_suspend(std::coroutine_handle<> h) {
      state.parent = h;
      // One extra count held while starting, so no branch resumes the parent
      // before every branch has been started.
      state.remaining = tasks.size() + 1;
      slots.resize(tasks.size());
      errors.resize(tasks.size());
      branches.reserve(tasks.size());
      for (std::size_t i = 0; i < tasks.size(); ++i) {
        branches.push_back(detail::run_branch(std::move(tasks[i]), slots[i], errors[i]));
        branches.back().handle.promise().join = &state;
      }
      for (auto& b : branches) b.handle.resume();
      return --state.remaining != 0;  // all done already: continue without suspending
    }
    void await_resume() {}
  };
  Join join{tasks, {}, {}, {}, {}};
  co_await join;
  std::vector<T> out;
  out.reserve(join.slots.size());
  for (std::size_t i = 0; i < join.slots.size(); ++i) {
    if (join.errors[i]) std::rethrow_exception(join.errors[i]);
    out.push_back(std::move(*join.slots[i]));
  }
  co_return out;
}

}  // namespace rt

#pragma once
// A counting semaphore for tasks on the main-thread executor: at most `permits`
// holders at once; the others wait, and are let in in the order they asked.
//
//   auto gate = std::make_shared<rt::Semaphore>(8);
//   {
//     rt::Semaphore::Permit permit = co_await gate->acquire();
//     ... at most 8 tasks are here at once ...
//   }  // the permit goes to the task that has waited longest
//
// A waiting task that is dropped leaves the queue; a permit held by a dropped
// task is given back when its frame goes. A freed permit resumes its next
// holder on a later turn of the executor, never inside the code that freed it.
// Main thread only.
#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>

namespace rt {

class Semaphore {
  struct Waiter;
  struct State;

 public:
  explicit Semaphore(std::size_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // One holder's right to be inside; given back when destroyed.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : state_(std::move(o.state_)) {}
    Permit& operator=(Permit&& o) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release();

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  class Acquire {
   public:
    explicit Acquire(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Acquire(const Acquire&) = delete;
    Acquire& operator=(const Acquire&) = delete;
    ~Acquire();
    bool await_ready();
    void await_suspend(std::coroutine_handle<> h);
    Permit await_resume();

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Waiter> waiter_;
    bool granted_now_ = false;
  };

  // Resumes with a Permit once fewer than `permits` are held.
  Acquire acquire() { return Acquire(state_); }

  std::size_t permits() const;
  std::size_t held() const;     // permits now held (or handed on and about to be taken)
  std::size_t waiting() const;  // tasks in the queue

 private:
  std::shared_ptr<State> state_;
};

}  // namespace rt

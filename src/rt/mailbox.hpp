#pragma once
// A value handed once from any thread to a task on the main thread.
//
//   rt::Mailbox<std::string> box;                            // main thread
//   work_elsewhere([to = box.sender()] { to.send("done"); }); // any thread, any time
//   auto got = co_await box.wait_for(5s);                    // the value, or none after 5 s
//
// The first value sent is the one kept. Once the Mailbox is gone (its task
// ended or was cancelled), sending does nothing, so a sender may outlive the
// task that waited. The mailbox is not outside work: a test executor does not
// wait for a value that may never come.
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/executor.hpp"

namespace rt {

template <class T>
class Mailbox {
  struct State {
    std::mutex mutex;
    bool open = true;         // under `mutex`
    std::optional<T> value;   // under `mutex`
    Executor* executor = nullptr;
    std::coroutine_handle<> waiting;  // main thread only
    TimerId timer = 0;                // main thread only

    // Main thread: ends the wait under way, if any (the value came, or the time is up).
    void wake(bool value_came) {
      if (!waiting) return;
      if (value_came) executor->cancel_timer(timer);
      std::exchange(waiting, {}).resume();
    }
  };

 public:
  // The side that sends; copyable, usable from any thread.
  class Sender {
   public:
    void send(T value) const {
      std::lock_guard guard(state_->mutex);
      if (!state_->open || state_->value) return;
      state_->value.emplace(std::move(value));
      // Posted while open, so before the Mailbox (which outlives nothing of
      // its executor) is gone; the task is woken on the main thread.
      state_->executor->post([state = state_] {
        bool open;
        {
          std::lock_guard guard(state->mutex);
          open = state->open;
        }
        if (open) state->wake(true);
      });
    }

   private:
    friend class Mailbox;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  class Wait {
   public:
    Wait(std::shared_ptr<State> state, Duration limit) : state_(std::move(state)), limit_(limit) {}
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    ~Wait() {
      // A task cancelled while it waits: its timer goes with it.
      if (state_->waiting) {
        state_->executor->cancel_timer(state_->timer);
        state_->waiting = {};
      }
    }
    bool await_ready() const {
      std::lock_guard guard(state_->mutex);
      return state_->value.has_value();
    }
    void await_suspend(std::coroutine_handle<> h) {
      state_->waiting = h;
      state_->timer = state_->executor->add_timer(limit_, [state = state_.get()] { state->wake(false); });
    }
    std::optional<T> await_resume() {
      std::lock_guard guard(state_->mutex);
      return state_->value;
    }

   private:
    std::shared_ptr<State> state_;
    Duration limit_;
  };

  // Main thread: the mailbox for the current executor.
  Mailbox() : state_(std::make_shared<State>()) { state_->executor = &current(); }
  Mailbox(Mailbox&&) noexcept = default;
  Mailbox& operator=(Mailbox&&) = delete;
  Mailbox(const Mailbox&) = delete;
  ~Mailbox() {
    if (!state_) return;
    std::lock_guard guard(state_->mutex);
    state_->open = false;
  }

  Sender sender() const { return Sender(state_); }

  // Resumes with the value as soon as it is there (at once when it came
  // earlier, and so on every later wait too), or with none once `limit` of
  // executor time has passed. One wait at a time.
  Wait wait_for(Duration limit) { return Wait(state_, limit); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace rt

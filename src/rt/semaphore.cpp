#include "rt/semaphore.hpp"

#include <algorithm>

#include "rt/executor.hpp"

namespace rt {

struct Semaphore::Waiter {
  std::coroutine_handle<> handle;
  bool granted = false;    // a permit is on its way to this waiter
  bool abandoned = false;  // the waiting task went before the permit reached it
};

struct Semaphore::State : std::enable_shared_from_this<State> {
  std::size_t permits = 1;
  std::size_t held = 0;
  std::deque<std::shared_ptr<Waiter>> queue;

  // A permit comes back: it goes to the longest waiter, else it is free.
  void give_back() {
    if (queue.empty()) {
      --held;
      return;
    }
    std::shared_ptr<Waiter> next = std::move(queue.front());
    queue.pop_front();
    next->granted = true;
    current().post([self = shared_from_this(), next] {
      if (next->abandoned) {
        self->give_back();
      } else {
        next->handle.resume();
      }
    });
  }
};

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>()) {
  state_->permits = std::max<std::size_t>(permits, 1);
}

std::size_t Semaphore::permits() const { return state_->permits; }
std::size_t Semaphore::held() const { return state_->held; }
std::size_t Semaphore::waiting() const { return state_->queue.size(); }

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
  }
  return *this;
}

void Semaphore::Permit::release() {
  if (state_) state_->give_back();
  state_.reset();
}

bool Semaphore::Acquire::await_ready() {
  // Free permits go to newcomers only when nobody is queued before them.
  if (state_->held < state_->permits && state_->queue.empty()) {
    ++state_->held;
    granted_now_ = true;
    return true;
  }
  return false;
}

void Semaphore::Acquire::await_suspend(std::coroutine_handle<> h) {
  waiter_ = std::make_shared<Waiter>();
  waiter_->handle = h;
  state_->queue.push_back(waiter_);
}

Semaphore::Permit Semaphore::Acquire::await_resume() {
  granted_now_ = false;
  waiter_.reset();
  return Permit(state_);
}

Semaphore::Acquire::~Acquire() {
  if (granted_now_) {
    // Ready at once but never resumed: the permit taken in await_ready goes back.
    state_->give_back();
    return;
  }
  if (!waiter_) return;
  if (waiter_->granted) {
    waiter_->abandoned = true;  // the posted hand-over gives the permit on
    return;
  }
  auto& q = state_->queue;
  q.erase(std::remove(q.begin(), q.end(), waiter_), q.end());
}

}  // namespace rt

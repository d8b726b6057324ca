#include "ui/reactive.hpp"

#include <algorithm>

namespace ui::detail {

namespace {
thread_local Observer* current_observer = nullptr;
}  // namespace

Observer* tracking() noexcept { return current_observer; }

TrackAs::TrackAs(Observer* o) : previous_(current_observer) {
  if (o != nullptr) o->unsubscribe_all();
  current_observer = o;
}

TrackAs::~TrackAs() { current_observer = previous_; }

void Source::track() {
  Observer* o = current_observer;
  if (o == nullptr) return;
  for (const auto& s : o->sources_) {
    if (s.get() == this) return;
  }
  o->sources_.push_back(shared_from_this());
  subscribers_.push_back(o);
}

void Source::notify(Mark m) {
  // Marking only sets flags and queues work; it never subscribes or
  // unsubscribes, so the list stays as it is while we walk it.
  for (std::size_t i = 0; i < subscribers_.size(); ++i) subscribers_[i]->mark(m);
}

bool Observer::needs_run() {
  if (state_ == Mark::Check) {
    // Refreshing a memo that changed marks this observer Dirty.
    for (std::size_t i = 0; i < sources_.size() && state_ == Mark::Check; ++i) {
      auto source = sources_[i];
      source->refresh();
    }
    if (state_ == Mark::Check) state_ = Mark::Clean;
  }
  return state_ == Mark::Dirty;
}

void Observer::unsubscribe_all() {
  for (const auto& s : sources_) {
    auto& subs = s->subscribers_;
    auto it = std::find(subs.begin(), subs.end(), this);
    if (it != subs.end()) {
      *it = subs.back();
      subs.pop_back();
    }
  }
  sources_.clear();
}

}  // namespace ui::detail

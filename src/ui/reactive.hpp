#pragma once
// Signals and memos: the reactive values of the component framework.
//
// Reading a signal or memo with read() while a component renders, a memo
// computes or an effect runs subscribes that reader: it runs again after the
// value changes. Reads anywhere else (event handlers, callbacks, tasks) and
// every peek() subscribe nothing. Writes never render anything themselves:
// they mark the readers, and the window's next flush brings them up to date.
//
// How a change travels: set() marks its readers Dirty. A memo that is marked
// passes a weaker Check mark on to its own readers; when one of them is about
// to run, it first brings the memos it read up to date, and it runs only if
// one of them really produced a different value (operator==).
//
// All of it is main-thread state: write signals from tasks (which resume on the
// main thread), never from a blocking job's thread.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ui {

namespace detail {

enum class Mark : std::uint8_t { Clean, Check, Dirty };

class Observer;

// Something that can be read: a signal or a memo.
class Source : public std::enable_shared_from_this<Source> {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source() = default;

  // Subscribes the observer that is running now, if any.
  void track();
  // Marks every subscriber.
  void notify(Mark m);
  // Brings the value up to date (memos only).
  virtual void refresh() {}

  std::size_t subscriber_count() const { return subscribers_.size(); }

 private:
  friend class Observer;
  std::vector<Observer*> subscribers_;
};

// Something that reads: a component's render, a memo, an effect. Its
// dependencies are collected afresh on every run.
class Observer {
 public:
  Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  virtual ~Observer() { unsubscribe_all(); }

  // A source changed (Dirty) or may have changed (Check).
  virtual void mark(Mark m) = 0;

  Mark state() const { return state_; }
  std::size_t dependency_count() const { return sources_.size(); }

 protected:
  // Settles a Check mark by refreshing the memos this observer read: true when
  // one of them changed, or when the observer was Dirty in the first place.
  bool needs_run();
  void unsubscribe_all();

  Mark state_ = Mark::Clean;

 private:
  friend class Source;
  friend class TrackAs;
  std::vector<std::shared_ptr<Source>> sources_;
};

// Makes `o` (or nobody, for nullptr) the observer that reads subscribe, for the
// lifetime of this object. With a non-null `o`, its old dependencies are dropped.
class TrackAs {
 public:
  explicit TrackAs(Observer* o);
  ~TrackAs();
  TrackAs(const TrackAs&) = delete;
  TrackAs& operator=(const TrackAs&) = delete;

 private:
  Observer* previous_;
};

// The observer that reads subscribe right now, or nullptr.
Observer* tracking() noexcept;

template <class T>
class SignalNode final : public Source {
 public:
  explicit SignalNode(T v) : value(std::move(v)) {}
  T value;
};

template <class T>
class MemoNode final : public Source, public Observer {
 public:
  explicit MemoNode(std::function<T()> f) : compute_(std::move(f)) { state_ = Mark::Dirty; }

  void mark(Mark m) override {
    if (state_ == Mark::Clean) {
      state_ = m;
      notify(Mark::Check);
    } else if (m == Mark::Dirty) {
      state_ = Mark::Dirty;
    }
  }

  void refresh() override {
    if (!needs_run()) return;
    state_ = Mark::Clean;
    T next = [&] {
      TrackAs as(this);
      return compute_();
    }();
    if (!value_ || !(*value_ == next)) {
      value_.emplace(std::move(next));
      notify(Mark::Dirty);
    }
  }

  const T& value() const { return *value_; }

 private:
  std::function<T()> compute_;
  std::optional<T> value_;
};

}  // namespace detail

// A copyable handle to a reactive value. Copies share the value; `==` tells
// whether two handles are the same signal (so a signal passed in a component's
// props never makes the props unequal). Handles are pointer-like: the methods
// are const, so a lambda that captured a signal by value can set it.
//
// The value lives as long as a handle to it does: a task or callback that
// outlives the component can still write, and nobody renders for it.
template <class T>
class Signal {
 public:
  using value_type = T;

  // No signal: every other method but `operator bool` and `==` is an error.
  Signal() = default;
  // A signal of its own, outside any component (components use Scope::use_signal).
  explicit Signal(T initial) : node_(std::make_shared<detail::SignalNode<T>>(std::move(initial))) {}

  // The value; subscribes the running render, memo or effect. The reference is
  // good until the next write: copy what you keep.
  const T& read() const {
    node_->track();
    return node_->value;
  }
  const T& operator()() const { return read(); }
  // The value, never subscribing.
  const T& peek() const { return node_->value; }

  // Replaces the value and marks every reader (also when the value is the same).
  void set(T v) const {
    node_->value = std::move(v);
    node_->notify(detail::Mark::Dirty);
  }
  // Changes the value in place, then marks every reader: s.modify([](auto& v) { v.push_back(x); }).
  template <class F>
  void modify(F&& f) const {
    std::forward<F>(f)(node_->value);
    node_->notify(detail::Mark::Dirty);
  }

  explicit operator bool() const { return static_cast<bool>(node_); }
  bool operator==(const Signal& o) const { return node_ == o.node_; }

  // How many renders, memos and effects read it now (for tests).
  std::size_t reader_count() const { return node_->subscriber_count(); }

 private:
  std::shared_ptr<detail::SignalNode<T>> node_;
};

// ui::Signal s("text") holds a std::string.
Signal(const char*) -> Signal<std::string>;

// A value computed from signals and other memos. It is computed when created,
// recomputed when something it read changed, and tells its readers of a change
// only when the new value differs from the old one (T needs operator==).
// Reading a memo that is out of date (in a handler, right after a write)
// recomputes it on the spot.
template <class T>
class Memo {
  static_assert(std::equality_comparable<T>, "a memo's value needs operator== to tell a change");

 public:
  using value_type = T;

  Memo() = default;
  // A memo of its own, outside any component (components use Scope::use_memo).
  template <class F>
    requires std::is_invocable_r_v<T, F&>
  explicit Memo(F f) : node_(std::make_shared<detail::MemoNode<T>>(std::function<T()>(std::move(f)))) {
    node_->refresh();
  }

  const T& read() const {
    node_->refresh();
    node_->track();
    return node_->value();
  }
  const T& operator()() const { return read(); }
  const T& peek() const {
    node_->refresh();
    return node_->value();
  }

  explicit operator bool() const { return static_cast<bool>(node_); }
  bool operator==(const Memo& o) const { return node_ == o.node_; }

  std::size_t reader_count() const { return node_->subscriber_count(); }

 private:
  std::shared_ptr<detail::MemoNode<T>> node_;
};

// Runs `f` without subscribing the current reader to anything it reads.
template <class F>
decltype(auto) untracked(F&& f) {
  detail::TrackAs none(nullptr);
  return std::forward<F>(f)();
}

}  // namespace ui

/*
 * Keeps the current executor, which ExecutorScope swaps in and restores and which otherwise falls
 * back to one static GlibExecutor. GlibExecutor turns posts and timers into GLib sources, each
 * carrying a heap std::function that run_once calls and delete_fn frees. TestExecutor keeps a
 * locked queue of posted work and a timer map ordered by due time on a virtual clock, which it
 * moves to each timer's due time as it fires it.
 */
#include "rt/executor.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace rt {
namespace {

Executor* current_executor = nullptr;

GlibExecutor& default_executor() {
  static GlibExecutor e;
  return e;
}

}  // namespace

Executor& current() { return current_executor != nullptr ? *current_executor : default_executor(); }

// Each scope remembers the executor it replaced, so nested scopes restore in reverse order.
ExecutorScope::ExecutorScope(Executor& e) : previous_(current_executor) { current_executor = &e; }
ExecutorScope::~ExecutorScope() { current_executor = previous_; }

// ---- GLib main loop ---------------------------------------------------------

namespace {

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  // Each source fires once; GLib then calls delete_fn on its function.
  return G_SOURCE_REMOVE;
}

void delete_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void GlibExecutor::post(std::function<void()> fn) {
  // Always queued, never run in place: g_main_context_invoke would call `fn`
  // at once on the main thread, inside whatever code posted it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), delete_fn);
  g_source_attach(source, nullptr);
  // The attached context keeps its own reference, so dropping this one leaves the context owning
  // the source.
  g_source_unref(source);
}

TimerId GlibExecutor::add_timer(Duration delay, std::function<void()> fn) {
  TimerId id = next_id_++;
  auto wrapped = new std::function<void()>([this, id, fn = std::move(fn)] {
    // The entry goes before fn runs, so a later cancel_timer with this id does nothing.
    sources_.erase(id);
    fn();
  });
  // Negative delays become zero.
  auto ms = delay.count() < 0 ? 0 : static_cast<guint>(delay.count());
  sources_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_once, wrapped, delete_fn);
  return id;
}

void GlibExecutor::cancel_timer(TimerId id) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  g_source_remove(it->second);
  sources_.erase(it);
}

Duration GlibExecutor::now() const { return std::chrono::duration_cast<Duration>(std::chrono::microseconds(g_get_monotonic_time())); }

void GlibExecutor::run_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// ---- virtual clock ------------------------------------------------------------

void TestExecutor::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(fn));
  }
  // Wakes a main thread blocked in wait_for_posts.
  cv_.notify_all();
}

TimerId TestExecutor::add_timer(Duration delay, std::function<void()> fn) {
  TimerId id = next_id_++;
  Duration due = now_ + (delay.count() < 0 ? Duration(0) : delay);
  // Equal due times fall back to the rising id, so such timers fire in the order they were added;
  // due_of_ finds the key from an id.
  timers_.emplace(std::pair{due, id}, std::move(fn));
  due_of_[id] = due;
  return id;
}

void TestExecutor::cancel_timer(TimerId id) {
  auto it = due_of_.find(id);
  if (it == due_of_.end()) return;
  timers_.erase({it->second, id});
  due_of_.erase(it);
}

bool TestExecutor::run_ready() {
  bool ran = false;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      // The lock is dropped before fn runs, so fn may post, and this loop runs that work too.
      if (ready_.empty()) return ran;
      fn = std::move(ready_.front());
      ready_.pop_front();
    }
    fn();
    ran = true;
  }
}

void TestExecutor::wait_for_posts() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !ready_.empty() || external() == 0; });
}

void TestExecutor::run_until_idle() {
  for (;;) {
    run_ready();
    // With no outside work, it returns only once the queue is seen empty under the lock.
    if (external() == 0) {
      std::lock_guard lock(mutex_);
      if (ready_.empty()) return;
      continue;
    }
    wait_for_posts();
  }
}

void TestExecutor::run_until(const std::function<bool()>& done) {
  for (;;) {
    run_ready();
    if (done()) return;
    if (external() > 0) {
      wait_for_posts();
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      if (!ready_.empty()) continue;
    }
    // Nothing ready, nothing outside and no timer means done() cannot change, so the process
    // aborts instead of hanging.
    if (timers_.empty()) {
      std::fprintf(stderr, "rt::TestExecutor: the awaited task can never finish (no work, no timers)\n");
      std::abort();
    }
    // Jump to the next due timer.
    auto it = timers_.begin();
    // Both maps drop the timer before fn runs, so fn may add or cancel timers.
    now_ = it->first.first;
    auto fn = std::move(it->second);
    due_of_.erase(it->first.second);
    timers_.erase(it);
    fn();
  }
}

void TestExecutor::advance(Duration d) {
  // A fixed target lets timers added on the way fire too: from 0, advance(100ms) fires a 30 ms
  // timer that adds a 50 ms one, which fires at 80.
  const Duration target = now_ + d;
  run_until_idle();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto it = timers_.begin();
    now_ = it->first.first;
    auto fn = std::move(it->second);
    due_of_.erase(it->first.second);
    timers_.erase(it);
    fn();
    run_until_idle();
  }
  now_ = target;
  run_until_idle();
}

}  // namespace rt

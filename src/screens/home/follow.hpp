#pragma once
// Following one key value: recording it, building what the follow asks for,
// and the task that fetches the trace into the workspace's state; plus the
// one automatic follow of the most recent value.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shared.hpp"
#include "rt/semaphore.hpp"
#include "rt/task.hpp"
#include "screens/home/load_state.hpp"
#include "services/discover.hpp"
#include "services/history.hpp"
#include "services/trace.hpp"
#include "ui/ui.hpp"

namespace screens::home {

// The chosen key: the first candidate whose id is `id`; nullptr when none is.
const services::discover::KeyCandidate* find_key(const services::discover::Insights& insights, std::string_view id);

// The follow under way in a workspace, which holds it so that it ends with
// the workspace. A new follow ends the one still running: that one sends no
// further request, what it has in flight is dropped, and it writes nothing.
struct RunningFollow {
  rt::Spawned task;
};

// Handles to the workspace's state with which a follow is started. Copies
// share the state.
struct Follow {
  ui::Memo<services::discover::Insights> insights;
  ui::Signal<std::string> key_field;
  ui::Signal<std::string> order_by_field;
  ui::Signal<std::string> label_field;
  ui::Signal<std::vector<services::history::Entry>> recent_values;
  ui::Signal<std::optional<platform::Shared<services::trace::Trace>>> fetched_trace;  // as fetched, shared
  ui::Signal<bool> following;
  ui::Signal<std::optional<std::string>> selected_block;
  // The workspace, and the follow that runs in it.
  ui::ScopeHandle workspace;
  std::shared_ptr<RunningFollow> running;
  // The permits of the window's requests.
  std::shared_ptr<rt::Semaphore> gate = nullptr;

  // Starts a follow of `value` under the chosen key of `account_key`'s
  // account: records the value, closes the document, ends the follow still
  // running and fetches the trace. Without a chosen key among the candidates
  // nothing happens. Reads the signals without subscribing.
  void run(const std::string& account_key, const std::string& value) const;
};

// Stores the trace that `running` gives, then ends `following`. An exception
// that ends `running` fails the lanes of every container with the exception's
// text.
rt::Task<void> follow_task(rt::Task<services::trace::Trace> running, std::vector<std::string> containers,
                           services::trace::TraceSpec spec,
                           ui::Signal<std::optional<platform::Shared<services::trace::Trace>>> fetched_trace,
                           ui::Signal<bool> following);

// The workspace effect that follows the most recent value once, the first
// time the workspace is ready with a key chosen. Subscribes to `load_state`
// and `key_field` only.
void auto_follow_effect(const Follow& follow, const std::string& account_key, const ui::Signal<LoadState>& load_state,
                        const ui::Signal<bool>& auto_followed);

}  // namespace screens::home

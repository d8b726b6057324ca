/*
 * Starts the follow of one key value and stores the trace it fetches. `Follow::run` reads the
 * workspace state without subscribing, records the value in the history and builds the trace spec.
 * It then resets the selection and puts the spawned `follow_task` into the slot held by `running`.
 * `follow_task` awaits the fetch, turns an exception into an unreached trace, publishes it and
 * clears `following`. `auto_follow_effect` makes this call once, with the most recent value.
 */
#include "screens/home/follow.hpp"

#include <utility>

namespace screens::home {

namespace discover = services::discover;
namespace history = services::history;
namespace trace = services::trace;

// A linear search in which the first id that matches wins.
const discover::KeyCandidate* find_key(const discover::Insights& insights, std::string_view id) {
  for (const discover::KeyCandidate& key : insights.keys) {
    if (key.id == id) return &key;
  }
  return nullptr;
}

void Follow::run(const std::string& account_key, const std::string& value) const {
  const discover::Insights& found = insights.peek();
  const discover::KeyCandidate* key = find_key(found, key_field.peek());
  // With no matching key, nothing is recorded and no signal changes.
  if (key == nullptr) return;

  std::vector<std::string> fact_fields;
  for (const discover::RoleCandidate& label : found.labels) {
    // Takes the label candidates in insight order, stopping at `MAX_FACT_FIELDS`.
    if (fact_fields.size() == trace::MAX_FACT_FIELDS) break;
    fact_fields.push_back(label.key);
  }
  // `follow_task` needs the container list to build the unreached trace if the fetch throws.
  std::vector<std::string> containers = found.containers;

  // Remembered before anything is queried, so a follow that fails is remembered too.
  recent_values.set(history::record(account_key, history::Entry{value, key->name}));

  trace::TraceSpec spec{
      .key = *key,
      .value = value,
      .time_field = order_by_field.peek(),
      .label_field = label_field.peek(),
      .fact_fields = std::move(fact_fields),
  };
  // `following` is set before the fetch starts, and the open document selection is closed.
  following.set(true);
  selected_block.set(std::nullopt);

  // The trace kept is the one of the follow started last, so the one still
  // running is of no use: it ends here, and `following` stays true for this one.
  if (!workspace.alive()) return;
  // The fetch task is built first and then wrapped. Assigning to `running->task` replaces the
  // follow held there.
  rt::Task<trace::Trace> fetching = trace::run(account_key, containers, spec, gate);
  running->task = rt::spawn(
      follow_task(std::move(fetching), std::move(containers), std::move(spec), fetched_trace, following));
}

rt::Task<void> follow_task(rt::Task<trace::Trace> running, std::vector<std::string> containers, trace::TraceSpec spec,
                           ui::Signal<std::optional<platform::Shared<trace::Trace>>> fetched_trace,
                           ui::Signal<bool> following) {
  // `caught` turns an exception that ends the fetch into its error text.
  std::expected<trace::Trace, std::string> outcome = co_await rt::caught(std::move(running));
  trace::Trace result = outcome ? std::move(*outcome) : trace::unreached(containers, spec, outcome.error());
  // The trace is wrapped in `Shared`, so readers such as the home's shown-trace memo can pass it
  // on without copying it.
  fetched_trace.set(platform::Shared<trace::Trace>(std::move(result)));
  // Cleared only after the trace is stored, so the trace is in place when `following` turns false.
  following.set(false);
}

void auto_follow_effect(const Follow& follow, const std::string& account_key, const ui::Signal<LoadState>& load_state,
                        const ui::Signal<bool>& auto_followed) {
  // `read` subscribes the effect to `load_state` and `key_field`; `auto_followed` is only peeked.
  const bool ready = std::holds_alternative<Ready>(load_state.read());
  const bool key_chosen = !follow.key_field.read().empty();
  if (!ready || !key_chosen || auto_followed.peek()) return;
  // Marked before the follow, so this happens once even when `run` finds no key and does nothing.
  auto_followed.set(true);
  const std::vector<history::Entry>& recent = follow.recent_values.peek();
  // The front entry is the most recent value.
  if (!recent.empty()) follow.run(account_key, std::string(recent.front().value));
}

}  // namespace screens::home

#pragma once
// The workspace's state and the operations on it, shared by the workspace's
// own files (home.cpp: state, scan, grant, handlers; home_screen.cpp: what is
// drawn from it).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shared.hpp"
#include "rt/semaphore.hpp"
#include "rt/task.hpp"
#include "screens/home/follow.hpp"
#include "screens/home/load_state.hpp"
#include "services/az.hpp"
#include "services/cosmos.hpp"
#include "services/discover.hpp"
#include "services/history.hpp"
#include "services/trace.hpp"
#include "ui/ui.hpp"

namespace screens::home {

// The two views of the workspace.
enum class Tab : std::uint8_t { SetupTab, TraceTab };

// The pause between a successful role grant and the scan that follows it.
inline constexpr std::chrono::seconds GRANT_SETTLE_DELAY{2};
// A scan failure whose message holds this text offers the role grant.
inline constexpr std::string_view GRANT_MARKER = "403";

// Keeps one field choice valid against the ranked candidate identifiers,
// whenever the candidates change. A choice the user made (`by_user`) stands
// as long as it is among them. Any other choice follows the best candidate,
// the first identifier (none without candidates), and is then no longer the
// user's. Reads both signals without subscribing and writes each only to
// change it.
void reconcile(const ui::Signal<std::string>& choice, const ui::Signal<bool>& by_user,
               const std::vector<std::string>& ids);

// The user's own choice of a field, which reconcile leaves standing. Choosing
// nothing ("") hands the choice back: the next change of the candidates fills it.
void choose(const ui::Signal<std::string>& choice, const ui::Signal<bool>& by_user, std::string id);

// True when a failed scan's message calls for the role-grant offer.
bool grant_hint(const LoadState& state);

// Starts a scan task for the account (start_scan). A plain value: copies
// share the signals it writes.
struct StartScan {
  std::string endpoint;
  ui::Signal<LoadState> load_state;
  ui::Signal<std::vector<services::cosmos::ContainerSchema>> schemas;
  ui::Signal<bool> refreshing;
  ui::Signal<std::optional<std::string>> refresh_error;
  ui::Signal<std::optional<std::int64_t>> scanned_at;
  ui::ScopeHandle workspace;
  // The permits of the window's requests (none: the scan's connection has its own).
  std::shared_ptr<rt::Semaphore> gate = nullptr;

  // A foreground scan (background false) first empties the main area.
  void operator()(bool background) const;
};

using ScanResult = std::expected<std::vector<services::cosmos::ContainerSchema>, std::string>;

// Scans the account and writes the outcome; `refreshing` ends last.
rt::Task<void> scan_task(StartScan scan, bool background);
// Writes the outcome of `scanning`; an exception that ends it fails the scan
// with the exception's text.
rt::Task<void> scan_task(StartScan scan, bool background, rt::Task<ScanResult> scanning);

// Grants the signed-in user read access to the account's data on the
// blocking pool; on success sets `granted` and rescans once
// GRANT_SETTLE_DELAY has passed.
rt::Task<void> grant_task(services::az::CosmosAccount account, StartScan start_scan, ui::Signal<bool> granting,
                          ui::Signal<bool> granted, ui::Signal<LoadState> load_state);

// Every signal and memo of the workspace, with the props it was drawn for.
struct State {
  services::az::CosmosAccount account;
  std::string endpoint;
  ui::Signal<bool> light_mode;
  ui::Callback<void()> on_back;

  ui::Signal<Tab> active_tab;
  ui::Signal<LoadState> load_state;
  ui::Signal<std::vector<services::cosmos::ContainerSchema>> schemas;
  ui::Signal<bool> granting;
  ui::Signal<bool> granted;  // the last grant succeeded
  ui::Signal<bool> refreshing;
  ui::Signal<std::optional<std::string>> refresh_error;
  ui::Signal<std::optional<std::int64_t>> scanned_at;
  ui::Signal<std::string> key_field;
  ui::Signal<std::string> order_by_field;
  ui::Signal<std::string> label_field;
  ui::Signal<std::string> lane_field;
  // Whether the user made the key, order-by and label choices (see reconcile).
  ui::Signal<bool> key_by_user;
  ui::Signal<bool> order_by_by_user;
  ui::Signal<bool> label_by_user;
  ui::Signal<std::optional<platform::Shared<services::trace::Trace>>> fetched_trace;
  ui::Signal<bool> following;
  ui::Signal<std::optional<std::string>> selected_block;
  ui::Signal<std::vector<services::history::Entry>> recent_values;
  ui::Signal<std::vector<services::trace::ErrorRule>> rules;
  ui::Signal<std::vector<services::trace::ErrorRule>> stored_rules;  // the base of the next rule change
  ui::Signal<std::optional<std::string>> rules_unsaved;               // why the last one was not stored
  ui::Memo<services::discover::Insights> insights;
  ui::Signal<std::string> suggest_query;
  ui::Signal<std::vector<std::string>> suggestions;
  ui::Signal<bool> suggesting;
  ui::Signal<bool> auto_followed;
  ui::Memo<std::optional<platform::Shared<services::trace::Trace>>> shown_trace;  // drawn without a copy

  StartScan start_scan;
  Follow follow;
  ui::ScopeHandle workspace;
};

// ---- handlers and callbacks (home.cpp) ----
void start_grant(const State& s);
void save_rules(const State& s, std::vector<services::trace::ErrorRule> rules);
void clear_recent(const State& s);
void toggle_block(const State& s, const std::string& id);

// ---- the screen (home_screen.cpp) ----
ui::Element screen(const State& s);

}  // namespace screens::home

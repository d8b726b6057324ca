/*
 * Builds the home workspace's state and the handlers that act on it. `use_state` creates the
 * signals, memos and effects in one fixed order. It bundles them, with the `StartScan` and
 * `Follow` handle sets, into the `State` that `screen` renders. A scan runs through `scan_task`:
 * success caches and shows the schemas, and a failure becomes a refresh error or the failure
 * panel. Insights derived from the schemas drive the effect that keeps the key, order-by and label
 * choices valid. Rule edits pass through `save_rules` as a diff, and `grant_task` grants the data
 * role, then rescans in the background.
 */
#include "screens/home/home.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <expected>
#include <iterator>
#include <utility>

#include "screens/home/home_state.hpp"
#include "screens/home/scan.hpp"
#include "screens/home/suggest.hpp"
#include "services/cache.hpp"

namespace screens::home {

namespace az = services::az;
namespace cache = services::cache;
namespace cosmos = services::cosmos;
namespace discover = services::discover;
namespace history = services::history;
namespace trace = services::trace;

// ---- choices and the grant offer -------------------------------------------------------

void reconcile(const ui::Signal<std::string>& choice, const ui::Signal<bool>& by_user,
               const std::vector<std::string>& ids) {
  // Keeps a user's choice while it is still a candidate. Otherwise the choice falls back to the
  // first id. Example: ids {"a","b"} keep a user's "b"; ids {"a"} make it "a" and clear `by_user`;
  // with no ids the choice becomes "".
  const std::string& current = choice.peek();
  const bool candidate = std::find(ids.begin(), ids.end(), current) != ids.end();
  if (by_user.peek() && !current.empty() && candidate) return;
  if (by_user.peek()) by_user.set(false);
  const std::string best = ids.empty() ? std::string() : ids.front();
  // Setting only on a change avoids waking subscribers of an unchanged value.
  if (current != best) choice.set(best);
}

void choose(const ui::Signal<std::string>& choice, const ui::Signal<bool>& by_user, std::string id) {
  // Choosing "" does not count as a user choice, so the next reconcile fills the choice again.
  by_user.set(!id.empty());
  choice.set(std::move(id));
}

bool grant_hint(const LoadState& state) {
  const auto* failed = std::get_if<ScanFailed>(&state);
  // The hint shows only for a scan failure whose message holds `GRANT_MARKER`.
  return failed != nullptr && failed->message.find(GRANT_MARKER) != std::string::npos;
}

namespace {

std::vector<std::string> key_ids(const discover::Insights& insights) {
  std::vector<std::string> ids;
  for (const discover::KeyCandidate& key : insights.keys) ids.push_back(key.id);
  return ids;
}

std::vector<std::string> role_keys(const std::vector<discover::RoleCandidate>& candidates) {
  std::vector<std::string> keys;
  for (const discover::RoleCandidate& candidate : candidates) keys.push_back(candidate.key);
  return keys;
}

std::int64_t now_unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The text of a blocking job that ended without a result.
std::string job_failure(const std::exception_ptr& failure) {
  try {
    // Rethrown only to reach the message; any other kind of exception gets the plain text.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("the grant job failed: ") + e.what();
  } catch (...) {
    return "the grant job failed";
  }
}

}  // namespace

// ---- the scan ------------------------------------------------------------------------------

void StartScan::operator()(bool background) const {
  // A foreground scan clears the schemas and shows `Scanning`. A background scan keeps what is
  // shown until its result arrives.
  if (!background) {
    load_state.set(Scanning{});
    schemas.set({});
  }
  refreshing.set(true);
  refresh_error.set(std::nullopt);
  // Spawned in the workspace, so the scan belongs to this workspace.
  workspace.spawn(scan_task(*this, background));
}

rt::Task<void> scan_task(StartScan scan, bool background) {
  // Starts the account scan through the shared gate and hands it to the overload that awaits it.
  return scan_task(scan, background, scan_account(scan.endpoint, scan.gate));
}

rt::Task<void> scan_task(StartScan scan, bool background, rt::Task<ScanResult> scanning) {
  std::expected<ScanResult, std::string> outcome = co_await rt::caught(std::move(scanning));
  // An exception is folded into the same error branch as a failed scan result.
  ScanResult result = outcome ? std::move(*outcome) : std::unexpected(std::move(outcome.error()));
  if (result) {
    // The cache is saved before the schemas are shown, and `scanned_at` records the time of this
    // result.
    cache::save(scan.endpoint, *result);
    scan.scanned_at.set(now_unix_seconds());
    scan.schemas.set(std::move(*result));
    scan.load_state.set(Ready{});
  } else if (background && !std::holds_alternative<ScanFailed>(scan.load_state.peek())) {
    scan.refresh_error.set(std::move(result.error()));
  } else {
    // Nothing scanned is shown: the failure panel tells of this scan instead.
    scan.load_state.set(ScanFailed{std::move(result.error())});
  }
  // Reached on every branch, so `refreshing` never stays set after a scan.
  scan.refreshing.set(false);
}

// ---- the role grant ------------------------------------------------------------------------

rt::Task<void> grant_task(az::CosmosAccount account, StartScan start_scan, ui::Signal<bool> granting,
                          ui::Signal<bool> granted, ui::Signal<LoadState> load_state) {
  std::expected<void, std::string> result;
  std::exception_ptr failure;
  try {
    auto job = [account = std::move(account)] { return az::grant_self_cosmos_data_reader(account); };
    // The grant is a blocking call, so it runs off the UI task. Exceptions from it are caught
    // apart from an error result.
    result = co_await rt::spawn_blocking(std::move(job));
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before either failure is reported, so the failure panel no longer shows a grant in
  // progress.
  granting.set(false);
  if (failure) {
    load_state.set(ScanFailed{"Grant failed: " + job_failure(failure)});
    co_return;
  }
  if (!result) {
    load_state.set(ScanFailed{"Grant failed: " + result.error()});
    co_return;
  }
  // The failure panel says so while the role takes effect.
  granted.set(true);
  // Waits `GRANT_SETTLE_DELAY` so the rescan comes after the role has had time to take effect.
  co_await rt::sleep(GRANT_SETTLE_DELAY);
  // A scan already running (a Rescan during the grant) stands; no second one starts.
  if (!start_scan.refreshing.peek()) start_scan(true);
}

// ---- handlers and callbacks ----------------------------------------------------------------

void start_grant(const State& s) {
  // `granted` is reset so a retried grant does not show an earlier success.
  s.granting.set(true);
  s.granted.set(false);
  s.workspace.spawn(grant_task(s.account, s.start_scan, s.granting, s.granted, s.load_state));
}

void save_rules(const State& s, std::vector<trace::ErrorRule> rules) {
  // The editor hands over its whole new list. What reaches the store is the
  // change against the list this window last read or stored (rules removed,
  // rules added), so that rules another window stored in the meantime stay,
  // and a change that could not be stored goes in with the next one. A stored
  // change shows the stored list; one that could not be stored keeps the
  // user's list shown and says why.
  const std::vector<trace::ErrorRule>& base = s.stored_rules.peek();
  std::vector<trace::ErrorRule> removed, added;
  // Example: base {A,B} and new {B,C} give removed {A} and added {C}; B is left alone.
  std::ranges::copy_if(base, std::back_inserter(removed),
                       [&](const trace::ErrorRule& r) { return std::ranges::find(rules, r) == rules.end(); });
  std::ranges::copy_if(rules, std::back_inserter(added),
                       [&](const trace::ErrorRule& r) { return std::ranges::find(base, r) == base.end(); });
  history::RuleChange change = history::change_rules(s.endpoint, removed, added);
  // A failed store keeps the user's list shown and leaves `stored_rules` as it was, so the same
  // diff goes in again with the next edit.
  if (change.unsaved) {
    s.rules.set(std::move(rules));
  } else {
    // On success both lists take the store's result, which may hold rules stored by another
    // window.
    s.stored_rules.set(change.rules);
    s.rules.set(std::move(change.rules));
  }
  // Empty after a stored change; otherwise it holds the reason shown by the editor.
  s.rules_unsaved.set(std::move(change.unsaved));
}

// `history::clear` returns the list left for this account, which replaces the shown one.
void clear_recent(const State& s) { s.recent_values.set(history::clear(s.endpoint)); }

void toggle_block(const State& s, const std::string& id) {
  // Selecting the selected block again closes it.
  if (s.selected_block.peek() == id) {
    s.selected_block.set(std::nullopt);
  } else {
    s.selected_block.set(id);
  }
}

// ---- the component -------------------------------------------------------------------------

namespace {

// The workspace's signals, memos and effects, in their fixed order.
State use_state(ui::Scope& cx, const HomeProps& props) {
  // The account's document endpoint keys its cache entry and its history entries.
  const std::string endpoint = props.account.document_endpoint;
  const ui::ScopeHandle workspace = cx.handle();

  auto active_tab = cx.use_signal(Tab::TraceTab);                                        // 1
  auto load_state = cx.use_signal<LoadState>(Idle{});                                    // 2
  auto schemas = cx.use_signal<std::vector<cosmos::ContainerSchema>>({});                // 3
  auto granting = cx.use_signal(false);                                                   // 4
  auto refreshing = cx.use_signal(false);                                                 // 5
  auto refresh_error = cx.use_signal<std::optional<std::string>>(std::nullopt);          // 6
  auto scanned_at = cx.use_signal<std::optional<std::int64_t>>(std::nullopt);            // 7
  auto key_field = cx.use_signal<std::string>("");                                       // 8
  auto order_by_field = cx.use_signal<std::string>("");                                  // 9
  auto label_field = cx.use_signal<std::string>("");                                     // 10
  auto lane_field = cx.use_signal<std::string>("");                                      // 11
  auto fetched_trace = cx.use_signal<std::optional<platform::Shared<trace::Trace>>>(std::nullopt);  // 12
  auto following = cx.use_signal(false);                                                  // 13
  auto selected_block = cx.use_signal<std::optional<std::string>>(std::nullopt);         // 14
  // The history is read once, when the signal is created; an account with no entry starts empty.
  auto recent_values = cx.use_signal_with([&] {                                          // 15
    history::Store store = history::read();
    auto found = store.accounts.find(endpoint);
    return found == store.accounts.end() ? std::vector<history::Entry>{} : std::move(found->second);
  });
  auto rules = cx.use_signal_with([&] {                                                  // 16
    history::Store store = history::read();
    auto found = store.error_rules.find(endpoint);
    return found == store.error_rules.end() ? std::vector<trace::ErrorRule>{} : std::move(found->second);
  });
  // The rules as this window last read or stored them, and why the last rule
  // change was not stored (then `rules` shows the user's list instead).
  auto stored_rules = cx.use_signal_with([&] { return rules.peek(); });
  auto rules_unsaved = cx.use_signal<std::optional<std::string>>(std::nullopt);
  // Whether the user made the key, order-by and label choices, and whether a
  // role grant succeeded.
  auto key_by_user = cx.use_signal(false);
  auto order_by_by_user = cx.use_signal(false);
  auto label_by_user = cx.use_signal(false);
  auto granted = cx.use_signal(false);
  // Recomputed whenever the schemas change.
  auto insights = cx.use_memo([schemas] { return discover::analyze(schemas.read()); });  // 17
  // The window's requests share one gate: scans, follows and lookups alike.
  const auto& gate = cx.use_hook([] { return cosmos::request_gate(); });

  // Copies of the handles. Handlers and tasks that hold one all share the same signals.
  const StartScan start_scan{endpoint, load_state, schemas, refreshing, refresh_error, scanned_at, workspace, gate};

  cx.use_effect([start_scan] {  // 18: load_cache_effect, once
    std::optional<cache::CachedScan> cached = cache::load(start_scan.endpoint);
    // With no cached scan the user waits for a foreground scan. A cached scan is shown at once and
    // refreshed in the background.
    if (!cached) {
      start_scan(false);
      return;
    }
    start_scan.scanned_at.set(cached->scanned_at);
    start_scan.schemas.set(std::move(cached->schemas));
    start_scan.load_state.set(Ready{});
    start_scan(true);
  });
  cx.use_effect([=] {  // 19: reconcile_effect
    // Only `insights` is read with a subscription here; the choices are peeked inside `reconcile`.
    const discover::Insights found = insights.read();
    reconcile(key_field, key_by_user, key_ids(found));
    reconcile(order_by_field, order_by_by_user, role_keys(found.times));
    reconcile(label_field, label_by_user, role_keys(found.labels));
    // An empty lane field means one lane per container, and is never filled.
    const std::vector<std::string> lanes = role_keys(found.labels);
    const std::string& lane = lane_field.peek();
    // A lane field is reset only when it is non-empty and is no longer a label candidate.
    if (!lane.empty() && std::find(lanes.begin(), lanes.end(), lane) == lanes.end()) lane_field.set("");
  });

  auto suggest_query = cx.use_signal<std::string>("");                                   // 20
  auto suggestions = cx.use_signal<std::vector<std::string>>({});                        // 21
  auto suggesting = cx.use_signal(false);                                                 // 22
  // Suggestions share the key choice, the insights and the request gate with the rest of the
  // workspace.
  const Suggest suggest{endpoint, insights, key_field, suggest_query, suggestions, suggesting, workspace, gate};
  cx.use_effect([suggest] { suggest_effect(suggest); });                                  // 23

  auto auto_followed = cx.use_signal(false);                                              // 24
  // One follow slot is kept across renders and shared by every copy of `Follow`.
  auto& running_follow = cx.use_hook([] { return std::make_shared<RunningFollow>(); });
  const Follow follow{insights,  key_field,      order_by_field, label_field,    recent_values, fetched_trace,
                      following, selected_block, workspace,      running_follow, gate};
  // Follows the most recent value once, when the scan is ready and a key is chosen.
  cx.use_effect([=] { auto_follow_effect(follow, endpoint, load_state, auto_followed); });  // 25

  auto shown_trace = cx.use_memo([=]() -> std::optional<platform::Shared<trace::Trace>> {  // 26
    const std::string lane = lane_field.read();
    const std::vector<cosmos::ContainerSchema>& sampled = schemas.read();
    const std::optional<platform::Shared<trace::Trace>>& fetched = fetched_trace.read();
    if (!fetched) return std::nullopt;
    // One lane per container: the trace as fetched, shared rather than copied.
    if (lane.empty()) return *fetched;
    // Regroups the fetched trace by the lane field, using the sampled values of that field.
    return platform::Shared<trace::Trace>(trace::relane(*fetched, lane, discover::field_values(sampled, lane)));
  });

  return State{
      .account = props.account,
      .endpoint = endpoint,
      .light_mode = props.light_mode,
      .on_back = props.on_back,
      .active_tab = active_tab,
      .load_state = load_state,
      .schemas = schemas,
      .granting = granting,
      .granted = granted,
      .refreshing = refreshing,
      .refresh_error = refresh_error,
      .scanned_at = scanned_at,
      .key_field = key_field,
      .order_by_field = order_by_field,
      .label_field = label_field,
      .lane_field = lane_field,
      .key_by_user = key_by_user,
      .order_by_by_user = order_by_by_user,
      .label_by_user = label_by_user,
      .fetched_trace = fetched_trace,
      .following = following,
      .selected_block = selected_block,
      .recent_values = recent_values,
      .rules = rules,
      .stored_rules = stored_rules,
      .rules_unsaved = rules_unsaved,
      .insights = insights,
      .suggest_query = suggest_query,
      .suggestions = suggestions,
      .suggesting = suggesting,
      .auto_followed = auto_followed,
      .shown_trace = shown_trace,
      .start_scan = start_scan,
      .follow = follow,
      .workspace = workspace,
  };
}

}  // namespace

// The home screen: builds the state in its fixed order, then renders it.
ui::Element Home(ui::Scope& cx, const HomeProps& props) { return screen(use_state(cx, props)); }

}  // namespace screens::home

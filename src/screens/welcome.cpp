/*
 * The welcome page checks the Azure CLI sign-in once after the first render. When signed in, it
 * discovers Cosmos DB accounts and offers them in a select, beside a recent list that reopens or
 * forgets accounts. All page state is signals bundled in State; copies captured by handlers and
 * tasks share them. Tasks spawned on the page handle run the blocking CLI work and write their
 * results back into those signals. The order is: a check, then take_check, then rediscover only
 * when signed in. "Connect to Azure" opens a login and polls for up to 24 rounds. Opening an
 * account goes through the process-wide opener.
 */
#include "screens/welcome.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rt/mailbox.hpp"
#include "services/history.hpp"

namespace screens::welcome {

Opener& opener() {
  // One per process, created on the first call. open_account calls it only when it tests true.
  static Opener installed;
  return installed;
}

namespace {

namespace az = services::az;
namespace history = services::history;
using az::AzLoginState;
using az::CosmosAccount;
using az::SubscriptionError;
using ui::el;

// The wait after "Connect to Azure": this many checks, one every round.
constexpr int SIGN_IN_ROUNDS = 24;
// At most 24 × 5 s, two minutes of waiting, plus the time each check takes.
constexpr std::chrono::seconds SIGN_IN_ROUND{5};

// The page's state. Signals are handles, so copies of a State (in handlers
// and tasks) share the values.
struct State {
  // Starts as CliMissing, but checking starts true, so status_line shows "Checking" until the
  // first result arrives instead of the not-found text.
  ui::Signal<AzLoginState> login_state;
  ui::Signal<bool> checking;
  ui::Signal<std::vector<CosmosAccount>> found_accounts;
  ui::Signal<std::optional<std::string>> discovery_error;
  ui::Signal<std::vector<SubscriptionError>> skipped_subscriptions;
  ui::Signal<bool> discovering;
  ui::Signal<std::string> selected_name;
  ui::Signal<std::optional<std::string>> login_error;
  ui::Signal<std::vector<CosmosAccount>> recent_list;
  // How many subscriptions the last discovery read: the total in the texts
  // shown when it found no account.
  ui::Signal<std::uint64_t> subscription_total;
  // The page itself, for tasks that start further tasks.
  ui::ScopeHandle page;
};

// The signals in their fixed order (braced initialisers run in order).
State use_state(ui::Scope& cx) {
  return State{
      .login_state = cx.use_signal<AzLoginState>(az::CliMissing{}),
      .checking = cx.use_signal(true),
      .found_accounts = cx.use_signal<std::vector<CosmosAccount>>({}),
      .discovery_error = cx.use_signal<std::optional<std::string>>(std::nullopt),
      .skipped_subscriptions = cx.use_signal<std::vector<SubscriptionError>>({}),
      .discovering = cx.use_signal(false),
      .selected_name = cx.use_signal<std::string>(""),
      .login_error = cx.use_signal<std::optional<std::string>>(std::nullopt),
      .recent_list = cx.use_signal_with([] { return history::load_accounts(); }),
      .subscription_total = cx.use_signal<std::uint64_t>(0),
      .page = cx.handle(),
  };
}

bool is_signed_in(const AzLoginState& state) { return std::holds_alternative<az::SignedIn>(state); }
bool timed_out(const AzLoginState& state) { return std::holds_alternative<az::CheckTimedOut>(state); }

// ---- tasks -------------------------------------------------------------------------

// The text shown as the discovery error when the blocking job itself failed.
std::string failed_job_text(const std::exception_ptr& failure) {
  try {
    // Rethrown only to reach the message: a std::exception gives its what(), anything else a
    // generic text.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("background task failed: ") + e.what();
  } catch (...) {
    return "background task failed";
  }
}

// check_login on the blocking pool; a job that failed counts as not signed in.
rt::Task<AzLoginState> checked_login() {
  try {
    // Any exception from the job is swallowed, so the page offers "Connect to Azure" instead of
    // staying in the checking state.
    co_return co_await rt::spawn_blocking([] { return az::check_login(); });
  } catch (...) {
  }
  co_return az::NotSignedIn{};
}

rt::Task<void> discovery_task(State s) {
  std::expected<az::AccountScan, std::string> scan;
  try {
    // A throw from the job becomes the error case, so both outcomes reach the same handling below.
    scan = co_await rt::spawn_blocking([] { return az::list_cosmos_accounts(); });
  } catch (...) {
    scan = std::unexpected(failed_job_text(std::current_exception()));
  }
  if (scan) {
    s.found_accounts.set(std::move(scan->accounts));
    s.skipped_subscriptions.set(std::move(scan->skipped));
    s.subscription_total.set(scan->subscription_count);
    s.discovery_error.set(std::nullopt);
  } else {
    // On failure, the accounts, skipped list and total are all cleared, so no stale result sits
    // beside the error.
    s.found_accounts.set({});
    s.skipped_subscriptions.set({});
    s.subscription_total.set(0);
    s.discovery_error.set(std::move(scan.error()));
  }
  // Cleared last, in both outcomes, after the results are in place.
  s.discovering.set(false);
}

// Starts a discovery; what the last one found stays until this one ends.
void rediscover(const State& s) {
  // Set before spawning, so the chooser shows its loading text at once.
  s.discovering.set(true);
  s.page.spawn(discovery_task(s));
}

// Shows the result of a sign-in check; true when signed in.
bool take_check(const State& s, AzLoginState result) {
  const bool signed_in = is_signed_in(result);
  s.login_state.set(std::move(result));
  // Checking ends with every result, signed in or not.
  s.checking.set(false);
  return signed_in;
}

rt::Task<void> login_check_task(State s) {
  AzLoginState result = co_await checked_login();
  if (take_check(s, std::move(result))) rediscover(s);
}

// `failure` receives the reason when the sign-in child fails; that ends the
// wait at once, with the reason under "Not signed in". So does a check that
// timed out: the next would most likely hang as long.
rt::Task<void> sign_in_wait_task(State s, rt::Mailbox<std::string> failure) {
  for (int attempt = 0; attempt < SIGN_IN_ROUNDS; ++attempt) {
    // Each round first waits up to one round for a failure reason. The first check therefore runs
    // 5 s after the click, unless a failure arrives sooner.
    if (std::optional<std::string> why = co_await failure.wait_for(SIGN_IN_ROUND)) {
      s.login_error.set(std::move(*why));
      s.checking.set(false);
      co_return;
    }
    AzLoginState result = co_await checked_login();
    // Read before the result is moved into take_check.
    const bool gave_up = timed_out(result);
    if (take_check(s, std::move(result))) {
      rediscover(s);
      co_return;
    }
    // After 24 rounds without a sign-in, the loop just ends; take_check has already cleared
    // checking and stored the last result.
    if (gave_up) co_return;
  }
}

// ---- click handlers --------------------------------------------------------------------

void connect_to_azure(const State& s) {
  // Any reason left from an earlier attempt is cleared first.
  s.login_error.set(std::nullopt);
  rt::Mailbox<std::string> failure;
  // The sender goes into the login's failure callback, while the mailbox itself goes to the wait
  // task, which links the child's failure to the wait.
  auto started = az::open_login([to = failure.sender()](std::string why) { to.send(std::move(why)); });
  if (started) {
    s.checking.set(true);
    s.page.spawn(sign_in_wait_task(s, std::move(failure)));
  } else {
    // When the login cannot start, no wait begins and the reason shows under the status.
    s.login_error.set(std::move(started.error()));
  }
}

void sign_in_again(const State& s) {
  s.login_error.set(std::nullopt);
  // Opens the login with no failure callback, and starts no wait or check here.
  auto started = az::open_login();
  if (!started) s.login_error.set(std::move(started.error()));
}

// Records the account, so it heads the recent list at once, then opens its window.
void open_account(const State& s, const CosmosAccount& account) {
  // record_account returns the updated list, which is shown before the window opens.
  s.recent_list.set(history::record_account(account));
  if (opener()) opener()(account);
}

// The first found account with the chosen name, in list order; none: nothing happens.
void connect_selected(const State& s) {
  const std::string& name = s.selected_name.peek();
  for (const CosmosAccount& account : s.found_accounts.peek()) {
    if (account.name == name) {
      // A copy is passed on to open_account.
      open_account(s, CosmosAccount(account));
      return;
    }
  }
}

// ---- rendering ---------------------------------------------------------------------------

ui::Element status(std::string dot, std::string text) {
  return el("div").cls("az-status").child(el("span").cls(dot), el("span").text(std::move(text)));
}

// The status `text` with "Connect to Azure", and under it why the last start
// of a sign-in failed.
ui::Element connect_offer(const State& s, std::string text) {
  // Shared by the not-signed-in and timed-out states.
  const auto& error = s.login_error.read();
  return ui::fragment(
      status("dot error", std::move(text))
          .child(el("button").cls("btn-primary").text("Connect to Azure").on_click([s] { connect_to_azure(s); })),
      error ? el("p").style("margin-top:8px; font-size:12px; color:var(--red);").text(*error) : ui::none());
}

ui::Element status_line(const State& s) {
  // Checking takes precedence over whatever state is stored.
  if (s.checking.read()) return status("dot pulse", "Checking Azure login...");
  const AzLoginState& login = s.login_state.read();
  if (const auto* in = std::get_if<az::SignedIn>(&login)) return status("dot ok", "Connected: " + in->account.name);
  // An expired token shows its name and message, with a "Sign in again" button.
  if (const auto* expired = std::get_if<az::TokenError>(&login)) {
    return ui::fragment(
        status("dot error", "Session expired: " + expired->name)
            .child(el("button").cls("btn-primary").text("Sign in again").on_click([s] { sign_in_again(s); })),
        el("p").cls("az-error").style("margin-top:8px;").text(expired->message));
  }
  if (std::holds_alternative<az::NotSignedIn>(login)) return connect_offer(s, "Not signed in");
  if (const auto* hung = std::get_if<az::CheckTimedOut>(&login)) return connect_offer(s, hung->message);
  // Every remaining alternative, the initial CliMissing included, lands here.
  return status("dot error", "Azure CLI ('az') not found on PATH.");
}

// The chosen account's option is marked too, so that a page built anew (its
// process lost) shows the choice that "Connect →" acts on.
ui::Element account_select(const State& s) {
  const std::string& chosen = s.selected_name.read();
  return el("div").cls("az-field").child(
      el("select")
          .on_change([s](const std::string& value) { s.selected_name.set(value); })
          .child(el("option").value("").selected(chosen.empty()).text("-- choose an account --"))
          .children(s.found_accounts.read(), [&](const CosmosAccount& account) {
            return el("option")
                .value(account.name)
                .selected(!chosen.empty() && account.name == chosen)
                .text(account.name + "  (" + account.resource_group + ")");
          }));
}

ui::Element account_chooser(const State& s) {
  // Precedence: loading, then the error, then the accounts, then unreadable subscriptions, then
  // the plain empty result.
  if (s.discovering.read()) {
    return el("div").cls("az-loading").text("Discovering Cosmos DB accounts across your subscriptions...");
  }
  if (const auto& error = s.discovery_error.read()) return el("div").cls("az-error").text(*error);
  if (!s.found_accounts.read().empty()) return account_select(s);
  const std::string total = std::to_string(s.subscription_total.read());
  // For example, 2 of 5 subscriptions unreadable and no account found gives "Could not read 2 of 5
  // subscriptions...".
  if (const auto& skipped = s.skipped_subscriptions.read(); !skipped.empty()) {
    return el("div").cls("az-error").text("Could not read " + std::to_string(skipped.size()) + " of " + total +
                                          " subscriptions, so this is not " +
                                          "an answer about whether you have Cosmos DB accounts.");
  }
  return el("div").cls("az-hint").text("No Cosmos DB accounts in any of your " + total + " subscriptions.");
}

ui::Element skipped_list(const State& s) {
  const auto& skipped = s.skipped_subscriptions.read();
  bool any_expired = false;
  // One expired row is enough to add a single "Sign in again" button above all the rows.
  for (const SubscriptionError& row : skipped) any_expired = any_expired || row.session_expired;
  auto list = el("div").cls("skipped-list");
  if (any_expired) {
    list.child(el("div").cls("az-error").text("Your Azure session has expired. Sign in again and rescan — "
                                              "until then these subscriptions cannot be read at all."),
               el("button")
                   .cls("btn-primary")
                   .style("margin-left:10px;")
                   .text("Sign in again")
                   .on_click([s] { sign_in_again(s); }));
  }
  return std::move(list).children(skipped, [](const SubscriptionError& row) {
    return el("div").cls("skipped-row").child(el("span").cls("dot error"),
                                              el("span").cls("skipped-name").text(row.subscription_name),
                                              el("span").cls("skipped-why").text(row.message));
  });
}

ui::Element account_form(const State& s) {
  return el("div").cls("az-form").child(
      el("h3")
          .style("font-size:11px; color:var(--text2); text-transform:uppercase; letter-spacing:0.06em; "
                 "text-align:left;")
          .text("Cosmos DB account"),
      account_chooser(s),
      ui::when(!s.skipped_subscriptions.read().empty(), [&] { return skipped_list(s); }),
      el("div").cls("az-form-actions").child(el("button")
                                                 .cls("btn-primary")
                                                 .disabled(s.selected_name.read().empty())
                                                 .text("Connect →")
                                                 .on_click([s] { connect_selected(s); })));
}

ui::Element recent_row(const State& s, const CosmosAccount& account, bool signed_in) {
  return el("div")
      .cls("profile-item")
      .key(account.document_endpoint)
      .child(el("div").cls("profile-main").child(el("div").cls("profile-label").text(account.name),
                                                 el("div").cls("profile-sub").text(account.resource_group)),
             el("div").cls("profile-actions")
                 .child(el("button")
                            .cls("btn btn-open btn-small")
                            .title(signed_in ? "Open this account" : "Sign in first")
                            .disabled(!signed_in)
                            .text("Open →")
                            .on_click([s, account] { open_account(s, account); }),
                        el("button")
                            .cls("btn btn-small")
                            .title("Forget this account")
                            .text("✕")
                            .on_click([s, endpoint = account.document_endpoint] {
                              // forget_account returns the updated list, which replaces the shown
                              // one.
                              s.recent_list.set(history::forget_account(endpoint));
                            })));
}

ui::Element recent_section(const State& s, bool signed_in) {
  return el("div").cls("profile-section").child(el("h3").text("Recent")).children(
      s.recent_list.read(), [&](const CosmosAccount& account) { return recent_row(s, account, signed_in); });
}

}  // namespace

ui::Element Welcome(ui::Scope& cx) {
  const State s = use_state(cx);
  // Reads nothing, so it runs once, after the first render.
  cx.use_effect([s] { s.page.spawn(login_check_task(s)); });

  // Gates both the account form and the Open buttons of the recent rows.
  const bool signed_in = is_signed_in(s.login_state.read());
  return el("div").cls("welcome").child(el("div").cls("welcome-card").child(
      el("h1").text("qor-tracing"),
      el("p").cls("subtitle").text("Azure Cosmos DB — correlation-key flow explorer"),
      el("div").cls("welcome-box").child(
          el("div").cls("welcome-pick").child(status_line(s)),
          ui::when(signed_in, [&] { return account_form(s); }),
          ui::when(!s.recent_list.read().empty(), [&] { return recent_section(s, signed_in); }))));
}

}  // namespace screens::welcome

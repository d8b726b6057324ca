// The bridge to the Azure command-line tool: every call starts fresh `az`
// children and turns their exit status and output into values.
#include "services/az.hpp"

#include <atomic>

#include "platform/json.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace services::az {
namespace {

namespace process = platform::process;
using Args = std::vector<std::string>;

constexpr std::string_view kDataReaderRole = "00000000-0000-0000-0000-000000000001";
constexpr std::string_view kSessionExpired =
    "Azure session expired \u2014 re-run `az login` (conditional access enforces a sign-in frequency).";
constexpr std::string_view kSessionExpiryMarkers[] = {"AADSTS70043", "AADSTS700082", "AADSTS50173",
                                                      "refresh token has expired"};
constexpr std::size_t kSummaryChars = 220;
constexpr std::string_view kTracebackLeadIn = "Here is the traceback:";

std::atomic<std::int64_t> run_time_limit_ms{std::chrono::milliseconds(RUN_TIME_LIMIT).count()};

// A waited run of `az` with the given arguments, within the time limit.
std::expected<process::Finished, process::StartError> run_az(Args args) {
  args.insert(args.begin(), "az");
  return process::run(args, std::chrono::milliseconds(run_time_limit_ms.load()));
}

std::string trimmed(std::string_view text) { return std::string(platform::text::trim(text)); }

// The command of a run, for texts: "az" and the words before the first option.
std::string command_of(const Args& args) {
  std::string command = "az";
  for (const std::string& word : args) {
    if (word.starts_with("--")) break;
    command += " " + word;
  }
  return command;
}

// "az cosmosdb list timed out after 60 s".
std::string timed_out(const Args& args, const process::Finished& run) { return command_of(args) + " " + run.describe(); }

// The error of a failed run whose standard error is handed back as it is.
// A run that printed nothing still needs a text that says what happened.
std::string raw_error(const Args& args, const process::Finished& run) {
  if (run.timed_out_after) return timed_out(args, run);
  std::string text = trimmed(run.err);
  return text.empty() ? "az " + run.describe() : text;
}

// The summary of a failed run's error output, or the time-out text.
std::pair<std::string, bool> summary(const Args& args, const process::Finished& run) {
  if (run.timed_out_after) return {timed_out(args, run), false};
  return azure_error_summary(run.err);
}

// The error of a failed run, told by the summary of its standard error (or
// the time-out text).
std::string summary_error(const Args& args, const process::Finished& run) {
  if (!run.timed_out_after && trimmed(run.err).empty()) return "az " + run.describe();
  return summary(args, run).first;
}

std::string item_error(std::size_t index, const std::string& error) {
  return "item " + std::to_string(index) + ": " + error;
}

std::optional<AzAccount> read_az_account(std::string_view output) {
  auto value = platform::json::parse(output);
  if (!value || !value->is_object()) return std::nullopt;
  auto name = platform::json::string_member(*value, "name", false);
  auto id = platform::json::string_member(*value, "id", false);
  if (!name || !id) return std::nullopt;
  return AzAccount{name->value_or(""), id->value_or("")};
}

std::expected<std::vector<Subscription>, std::string> read_subscriptions(std::string_view output) {
  auto value = platform::json::parse(output);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected(std::string("expected a JSON array"));
  std::vector<Subscription> subscriptions;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const auto& item = (*value)[i];
    auto id = platform::json::string_member(item, "id", true);
    if (!id) return std::unexpected(item_error(i, id.error()));
    auto name = platform::json::string_member(item, "name", false);
    if (!name) return std::unexpected(item_error(i, name.error()));
    subscriptions.push_back({**id, name->value_or("")});
  }
  return subscriptions;
}

// Why `account_from_json` refused `item`, in the JSON reader's words.
std::string account_rejection(const nlohmann::json& item) {
  for (const char* key : {"name", "resourceGroup", "documentEndpoint"}) {
    auto m = platform::json::string_member(item, key, true);
    if (!m) return m.error();
  }
  auto m = platform::json::string_member(item, "subscription_id", false);
  return m ? std::string("not an account record") : m.error();
}

std::expected<std::vector<CosmosAccount>, std::string> read_accounts(std::string_view output) {
  auto value = platform::json::parse(output);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected(std::string("expected a JSON array"));
  std::vector<CosmosAccount> accounts;
  for (std::size_t i = 0; i < value->size(); ++i) {
    auto account = account_from_json((*value)[i]);
    if (!account) return std::unexpected(item_error(i, account_rejection((*value)[i])));
    accounts.push_back(std::move(*account));
  }
  return accounts;
}

// The first line of `text` that is not blank, trimmed, and the text after it;
// none when all lines are blank.
struct Line {
  std::string_view text, rest;
};
std::optional<Line> first_nonblank_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = platform::text::trim(line);
    if (!line.empty()) return Line{line, rest};
    text = rest;
  }
  return std::nullopt;
}

// The line of an error output that says what failed: the first one, unless
// that is the tool's lead-in to a traceback ("The command failed with an
// unexpected error. Here is the traceback:"); then the one after it, which
// holds the error itself.
std::optional<std::string_view> failure_line(std::string_view text) {
  auto first = first_nonblank_line(text);
  if (!first) return std::nullopt;
  if (first->text.ends_with(kTracebackLeadIn)) {
    if (auto cause = first_nonblank_line(first->rest)) return cause->text;
  }
  return first->text;
}

}  // namespace

std::pair<std::string, bool> azure_error_summary(std::string_view error_output) {
  const std::string_view text = platform::text::trim(error_output);
  for (std::string_view marker : kSessionExpiryMarkers) {
    if (text.find(marker) != std::string_view::npos) return {std::string(kSessionExpired), true};
  }
  std::string_view line = failure_line(text).value_or("unknown error");
  while (line.starts_with("ERROR:")) line.remove_prefix(6);
  line = platform::text::trim(line);
  // A line of nothing but "ERROR:" would leave no text at all to show.
  if (line.empty()) line = "unknown error";
  return {std::string(platform::text::take_chars(line, kSummaryChars)), false};
}

void set_run_time_limit(std::chrono::milliseconds limit) { run_time_limit_ms.store(limit.count()); }

AzLoginState check_login() {
  const Args show_args{"account", "show", "--output", "json"};
  auto shown = run_az(show_args);
  if (!shown) {
    if (shown.error().not_found) return CliMissing{};
    return NotSignedIn{};
  }
  // An az that does not answer has not said that nobody is signed in.
  if (shown->timed_out_after) return CheckTimedOut{timed_out(show_args, *shown)};
  if (!shown->success()) return NotSignedIn{};
  auto account = read_az_account(shown->out);
  if (!account) return NotSignedIn{};

  const Args token_args{"account", "get-access-token", "--output", "none"};
  auto token = run_az(token_args);
  if (!token) return TokenError{account->name, "could not acquire a token: " + token.error().message};
  if (token->success()) return SignedIn{*account};
  return TokenError{account->name, summary(token_args, *token).first};
}

namespace {

std::expected<void, std::string> login_start_error(const process::StartError& error) {
  if (error.not_found) return std::unexpected(std::string("Azure CLI ('az') not found on PATH."));
  return std::unexpected("Failed to start 'az login': " + error.message);
}

}  // namespace

std::expected<void, std::string> open_login() {
  // Nobody asks how it ends: the sign-in talks to the program's own terminal.
  auto started = process::start({"az", "login"});
  if (started) return {};
  return login_start_error(started.error());
}

std::expected<void, std::string> open_login(LoginFailed on_failure) {
  // The sign-in's error output is kept for the report, not shown on the program's
  // terminal. A signal says more than what the tool had written by then (its
  // prompt to finish in the browser).
  auto report = [on_failure = std::move(on_failure)](process::Finished end) {
    if (end.success() || !on_failure) return;
    on_failure(end.signal ? "az " + end.describe() : summary_error({"login"}, end));
  };
  auto started = process::start_watched({"az", "login"}, std::move(report));
  if (started) return {};
  return login_start_error(started.error());
}

std::expected<AccountScan, std::string> list_cosmos_accounts() {
  const Args list_args{"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"};
  auto listed = run_az(list_args);
  if (!listed) return std::unexpected("az account list failed: " + listed.error().message);
  if (!listed->success()) return std::unexpected(raw_error(list_args, *listed));
  auto subscriptions = read_subscriptions(listed->out);
  if (!subscriptions) return std::unexpected("parse: " + subscriptions.error());

  AccountScan scan;
  scan.subscription_count = subscriptions->size();
  for (const Subscription& subscription : *subscriptions) {
    const Args args{"cosmosdb", "list", "--subscription", subscription.id, "--query",
                    "[].{name:name,resourceGroup:resourceGroup,documentEndpoint:documentEndpoint}", "--output", "json"};
    auto run = run_az(args);
    if (!run) return std::unexpected("az cosmosdb list failed: " + run.error().message);
    if (!run->success()) {
      auto [message, expired] = summary(args, *run);
      scan.skipped.push_back({subscription.name, subscription.id, std::move(message), expired});
      continue;
    }
    auto accounts = read_accounts(run->out);
    if (!accounts) {
      scan.skipped.push_back({subscription.name, subscription.id, "unreadable response: " + accounts.error(), false});
      continue;
    }
    for (CosmosAccount& account : *accounts) {
      account.subscription_id = subscription.id;
      scan.accounts.push_back(std::move(account));
    }
  }
  return scan;
}

std::expected<void, std::string> grant_self_cosmos_data_reader(const CosmosAccount& account) {
  const Args user_args{"ad", "signed-in-user", "show", "--query", "id", "--output", "tsv"};
  auto user = run_az(user_args);
  if (!user) return std::unexpected("az ad signed-in-user show failed: " + user.error().message);
  if (!user->success()) return std::unexpected(summary_error(user_args, *user));
  const std::string principal_id = trimmed(user->out);

  const std::string scope = "/subscriptions/" + account.subscription_id + "/resourceGroups/" +
                            account.resource_group + "/providers/Microsoft.DocumentDB/databaseAccounts/" +
                            account.name;
  const Args assign_args{"cosmosdb", "sql", "role", "assignment", "create", "--subscription", account.subscription_id,
                         "--resource-group", account.resource_group, "--account-name", account.name,
                         "--role-definition-id", std::string(kDataReaderRole), "--principal-id", principal_id,
                         "--scope", scope};
  auto assigned = run_az(assign_args);
  if (!assigned) return std::unexpected("az cosmosdb sql role assignment create failed: " + assigned.error().message);
  if (!assigned->success()) return std::unexpected(summary_error(assign_args, *assigned));
  return {};
}

}  // namespace services::az

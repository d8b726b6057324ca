#pragma once
// The bridge to the Azure command-line tool `az`.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace services::az {

struct CosmosAccount {
  std::string name, resource_group, document_endpoint, subscription_id;
  bool operator==(const CosmosAccount&) const = default;
};
struct AzAccount {
  std::string name, id;
  bool operator==(const AzAccount&) const = default;
};
struct Subscription {
  std::string id, name;
  bool operator==(const Subscription&) const = default;
};
struct SubscriptionError {
  std::string subscription_name, subscription_id, message;
  bool session_expired = false;
  bool operator==(const SubscriptionError&) const = default;
};
struct AccountScan {
  std::vector<CosmosAccount> accounts;
  std::vector<SubscriptionError> skipped;
  std::uint64_t subscription_count = 0;  // length of the subscription list read
  bool operator==(const AccountScan&) const = default;
};
struct SignedIn {
  AzAccount account;
  bool operator==(const SignedIn&) const = default;
};
struct TokenError {
  std::string name, message;
  bool operator==(const TokenError&) const = default;
};
struct NotSignedIn {
  bool operator==(const NotSignedIn&) const = default;
};
struct CliMissing {
  bool operator==(const CliMissing&) const = default;
};
// The account-show run did not answer within the time limit, so nothing is
// known about the sign-in; `message` names the command and the time ("az
// account show timed out after 60 s").
struct CheckTimedOut {
  std::string message;
  bool operator==(const CheckTimedOut&) const = default;
};
using AzLoginState = std::variant<SignedIn, TokenError, NotSignedIn, CliMissing, CheckTimedOut>;

// Every waited `az` run (all but the sign-in) is stopped, with the processes it
// started, once it has run this long; its failure then reads "az account list
// timed out after 60 s" (the command words and the time).
inline constexpr std::chrono::seconds RUN_TIME_LIMIT{60};
// Sets the time limit of the waited runs from now on (RUN_TIME_LIMIT until
// then). For tests, which cannot wait a minute.
void set_run_time_limit(std::chrono::milliseconds);

AzLoginState check_login();
std::expected<void, std::string> open_login();
// `open_login`, and besides it, how the sign-in ended when it failed. The
// child's standard error is kept from the program's terminal; once the child
// has ended with a non-zero status, `on_failure` is called once, on a thread of
// its own, as soon as the child has ended (whatever it left behind that still
// holds that stream), with the summary of that output ("az exited with status
// 3" when it wrote none), or after a signal with "az was killed by signal 9". A
// sign-in that succeeds, or that is still running, calls nothing. The child is
// never stopped by the program.
using LoginFailed = std::function<void(std::string)>;
std::expected<void, std::string> open_login(LoginFailed on_failure);
std::pair<std::string, bool> azure_error_summary(std::string_view error_output);
std::expected<AccountScan, std::string> list_cosmos_accounts();
std::expected<void, std::string> grant_self_cosmos_data_reader(const CosmosAccount&);

// The JSON form of an account record (keys "documentEndpoint", "name",
// "resourceGroup", "subscription_id").
nlohmann::json to_json(const CosmosAccount&);
std::optional<CosmosAccount> account_from_json(const nlohmann::json&);

}  // namespace services::az

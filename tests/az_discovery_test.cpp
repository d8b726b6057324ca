// Cosmos DB account discovery across subscriptions, against the `az` stand-in.
#include <gtest/gtest.h>

#include "services/az.hpp"
#include "support/az_command_lines.hpp"
#include "support/az_fixture.hpp"

namespace {

namespace az = services::az;
namespace lines = test_support::az_lines;
using test_support::az_fails;
using test_support::az_ok;
using test_support::AzArgs;
using test_support::AzScenario;

// A reference to the shared expired-session text, so these expectations follow whatever az_lines
// defines.
const std::string& kExpired = test_support::az_lines::EXPIRED_SESSION;

std::string account_json(const std::string& name, const std::string& group) {
  return R"({"name":")" + name + R"(","resourceGroup":")" + group + R"(","documentEndpoint":"https://)" + name +
         R"(.documents.azure.com:443/"})";
}

// Builds the CosmosAccount expected for the account_json of the same name and group, with the
// subscription id that the discovery attaches.
az::CosmosAccount account(const std::string& name, const std::string& group, const std::string& subscription) {
  return {name, group, "https://" + name + ".documents.azure.com:443/", subscription};
}

TEST(ListCosmosAccounts, EmptySubscriptionList) {
  AzScenario cli;
  cli.answer(lines::subscription_list, az_ok("[]\n"));
  auto scan = az::list_cosmos_accounts();
  ASSERT_TRUE(scan) << scan.error();
  // With no subscriptions the scan equals a default-constructed AccountScan, and no account list
  // is requested.
  EXPECT_EQ(*scan, az::AccountScan{});
  EXPECT_EQ(cli.calls(), std::vector<AzArgs>{lines::subscription_list});
}

TEST(ListCosmosAccounts, SecondOfThreeSubscriptionsFails) {
  AzScenario cli;
  cli.answer(lines::subscription_list,
             az_ok(R"([{"id":"s1","name":"One"},{"id":"s2","name":"Two"},{"id":"s3","name":"Three"}])"));
  cli.answer(lines::account_list("s1"), az_ok("[" + account_json("zeta", "rg1") + "," + account_json("alpha", "rg1") + "]"));
  // A failing subscription does not abort the scan. It becomes a skipped row whose message has the
  // "ERROR: " prefix and trailing newline removed, with session_expired false.
  cli.answer(lines::account_list("s2"), az_fails("ERROR: The subscription could not be found.\n"));
  cli.answer(lines::account_list("s3"), az_ok("[" + account_json("mid", "rg3") + "]"));

  auto scan = az::list_cosmos_accounts();
  ASSERT_TRUE(scan) << scan.error();
  // The order az printed, subscription by subscription; nothing sorted.
  EXPECT_EQ(scan->accounts, (std::vector<az::CosmosAccount>{account("zeta", "rg1", "s1"), account("alpha", "rg1", "s1"),
                                                            account("mid", "rg3", "s3")}));
  EXPECT_EQ(scan->skipped,
            (std::vector<az::SubscriptionError>{{"Two", "s2", "The subscription could not be found.", false}}));
  // subscription_count counts every listed subscription, skipped ones included.
  EXPECT_EQ(scan->subscription_count, 3u);
  // Account lists are requested one at a time, once per subscription, in the order the
  // subscription list gave.
  EXPECT_EQ(cli.calls(), (std::vector<AzArgs>{lines::subscription_list, lines::account_list("s1"),
                                              lines::account_list("s2"), lines::account_list("s3")}));
}

TEST(ListCosmosAccounts, SubscriptionFailuresBecomeSkippedRows) {
  AzScenario cli;
  cli.answer(lines::subscription_list,
             az_ok(R"([{"id":"s1","name":"Null endpoint"},{"id":"s2"},{"id":"s3","name":"Killed"},)"
                   R"({"id":"s4","name":"Not a list"},{"id":"s5","name":"Fine"}])"));
  // A single entry with a null documentEndpoint makes the whole subscription unreadable, so the
  // valid "kept-out" account is dropped with it.
  cli.answer(lines::account_list("s1"),
             az_ok("[" + account_json("kept-out", "rg") +
                   R"(,{"name":"n","resourceGroup":"rg","documentEndpoint":null}])"));
  // The AADSTS70043 text maps to the shared expired-session message with session_expired set. This
  // subscription has no name, so its row carries "".
  cli.answer(lines::account_list("s2"), az_fails("ERROR: AADSTS70043: The refresh token has expired", 1));
  // A run killed by a signal with nothing on stderr is reported as "unknown error".
  cli.answer(lines::account_list("s3"), az_ok("[]").dies_of(SIGKILL));
  // An object wrapping the list, rather than a bare array, counts as unreadable.
  cli.answer(lines::account_list("s4"), az_ok(R"({"value":[]})"));
  cli.answer(lines::account_list("s5"), az_ok("[" + account_json("fine", "rg5") + "]"));

  auto scan = az::list_cosmos_accounts();
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->accounts, std::vector<az::CosmosAccount>{account("fine", "rg5", "s5")});
  ASSERT_EQ(scan->skipped.size(), 4u);
  const auto& null_endpoint = scan->skipped[0];
  EXPECT_EQ(null_endpoint.subscription_name, "Null endpoint");
  EXPECT_EQ(null_endpoint.subscription_id, "s1");
  EXPECT_TRUE(null_endpoint.message.starts_with("unreadable response: ")) << null_endpoint.message;
  EXPECT_NE(null_endpoint.message.find("documentEndpoint"), std::string::npos) << null_endpoint.message;
  EXPECT_FALSE(null_endpoint.session_expired);
  EXPECT_EQ(scan->skipped[1], (az::SubscriptionError{"", "s2", kExpired, true}));
  EXPECT_EQ(scan->skipped[2], (az::SubscriptionError{"Killed", "s3", "unknown error", false}));
  EXPECT_EQ(scan->skipped[3].subscription_id, "s4");
  EXPECT_TRUE(scan->skipped[3].message.starts_with("unreadable response: ")) << scan->skipped[3].message;
  EXPECT_EQ(scan->subscription_count, 5u);
}

// Unknown keys and duplicate keys nested inside other values are tolerated. A missing field, a
// non-string field, a repeated account field, a null element, a second JSON document and empty
// output each make the subscription unreadable.
TEST(ListCosmosAccounts, ReadingAccountLists) {
  struct Case {
    std::string output;
    bool readable;
  };
  const Case cases[] = {
      {"[]", true},
      {R"([{"name":"a","resourceGroup":"g","documentEndpoint":"e","kind":"GlobalDocumentDB","tags":{"a":1,"a":2}}])",
       true},
      {R"([{"name":"a","resourceGroup":"g","documentEndpoint":"e","subscription_id":"overwritten"}])", true},
      {R"([{"name":"a","resourceGroup":"g"}])", false},
      {R"([{"name":"a","resourceGroup":7,"documentEndpoint":"e"}])", false},
      {R"([{"name":"a","name":"a","resourceGroup":"g","documentEndpoint":"e"}])", false},
      {R"([null])", false},
      {R"([] [])", false},
      {"", false},
  };
  // A fresh scenario for each case keeps replies and the call log from carrying over.
  for (const auto& c : cases) {
    AzScenario cli;
    cli.answer(lines::subscription_list, az_ok(R"([{"id":"s","name":"S"}])"));
    cli.answer(lines::account_list("s"), az_ok(c.output));
    auto scan = az::list_cosmos_accounts();
    ASSERT_TRUE(scan) << scan.error();
    EXPECT_EQ(scan->skipped.empty(), c.readable) << c.output;
    // Any subscription_id key that az prints is ignored; the id always comes from the subscription
    // being scanned.
    for (const auto& a : scan->accounts) EXPECT_EQ(a.subscription_id, "s");
    if (!c.readable) {
      EXPECT_TRUE(scan->skipped[0].message.starts_with("unreadable response: ")) << scan->skipped[0].message;
    }
  }
}

// Accounts are not deduplicated across subscriptions.
TEST(ListCosmosAccounts, SameAccountInTwoSubscriptionsIsKeptTwice) {
  AzScenario cli;
  cli.answer(lines::subscription_list, az_ok(R"([{"id":"s1","name":"One"},{"id":"s2","name":"Two"}])"));
  cli.answer(lines::account_list("s1"), az_ok("[" + account_json("shared", "rg") + "]"));
  cli.answer(lines::account_list("s2"), az_ok("[" + account_json("shared", "rg") + "]"));
  auto scan = az::list_cosmos_accounts();
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->accounts, (std::vector<az::CosmosAccount>{account("shared", "rg", "s1"), account("shared", "rg", "s2")}));
}

TEST(ListCosmosAccounts, FailedSubscriptionListHandsBackTheWholeErrorOutput) {
  AzScenario cli;
  cli.answer(lines::subscription_list,
             az_fails("  ERROR: Please run 'az login' to setup account.\nAADSTS70043 details\n\n", 1));
  // When the subscription list itself fails, the whole call fails. The error is the full stderr
  // with surrounding blanks and newlines trimmed, keeping the "ERROR: " prefix and the inner line
  // break.
  EXPECT_EQ(az::list_cosmos_accounts(),
            std::unexpected(std::string("ERROR: Please run 'az login' to setup account.\nAADSTS70043 details")));

  // Without any error output the exit itself is named.
  cli.answer(lines::subscription_list, az_fails("", 3));
  EXPECT_EQ(az::list_cosmos_accounts(), std::unexpected(std::string("az exited with status 3")));
  cli.answer(lines::subscription_list, az_ok("[]").dies_of(SIGTERM));
  EXPECT_EQ(az::list_cosmos_accounts(), std::unexpected(std::string("az was killed by signal 15")));
}

// Each malformed subscription list fails the scan with "parse: " plus some detail. The size check
// proves detail follows the prefix, and no account list is requested. A null name, a repeated id
// and trailing text are all rejected.
TEST(ListCosmosAccounts, UnreadableSubscriptionList) {
  const std::string cases[] = {
      "not json",
      "",
      R"({"id":"s"})",
      R"([{"name":"no id"}])",
      R"([{"id":null,"name":"x"}])",
      R"([{"id":"s","name":null}])",
      R"([{"id":"s","id":"t"}])",
      R"([{"id":"s"}] trailing)",
  };
  for (const auto& output : cases) {
    AzScenario cli;
    cli.answer(lines::subscription_list, az_ok(output));
    auto scan = az::list_cosmos_accounts();
    ASSERT_FALSE(scan) << output;
    EXPECT_TRUE(scan.error().starts_with("parse: ")) << scan.error();
    EXPECT_GT(scan.error().size(), 7u);
    EXPECT_EQ(cli.calls(), std::vector<AzArgs>{lines::subscription_list}) << output;
  }
}

TEST(ListCosmosAccounts, SubscriptionWithoutNameAndExtraKeys) {
  AzScenario cli;
  // The name may be missing and becomes "". Surrounding whitespace and extra keys in the list are
  // accepted.
  cli.answer(lines::subscription_list, az_ok(R"( [{"id":"s1","tenant":{"x":[1]},"state":"Enabled"}] )"));
  cli.answer(lines::account_list("s1"), az_fails("ERROR:  boom"));
  auto scan = az::list_cosmos_accounts();
  ASSERT_TRUE(scan) << scan.error();
  // "ERROR:  boom" becomes "boom", so blanks after the prefix are trimmed as well.
  EXPECT_EQ(scan->skipped, (std::vector<az::SubscriptionError>{{"", "s1", "boom", false}}));
}

// When az cannot be started, the error names the command followed by the operating system's
// reason.
TEST(ListCosmosAccounts, CliMissingOrUnstartable) {
  AzScenario cli;
  cli.remove_cli();
  auto missing = az::list_cosmos_accounts();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("az account list failed: ")) << missing.error();
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

  cli.make_cli_unexecutable();
  auto refused = az::list_cosmos_accounts();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("az account list failed: ")) << refused.error();
  EXPECT_NE(refused.error().find("Permission denied"), std::string::npos) << refused.error();
}

TEST(ListCosmosAccounts, AccountListThatCannotStartEndsTheDiscovery) {
  AzScenario cli;
  cli.answer(lines::subscription_list, az_ok(R"([{"id":"s1","name":"One"},{"id":"s2","name":"Two"}])"));
  // The first subscription answers, then az disappears before the second.
  cli.answer(lines::account_list("s1"), az_ok("[" + account_json("a", "rg") + "]").then_break_cli());
  cli.answer(lines::account_list("s2"), az_ok("[]"));
  auto scan = az::list_cosmos_accounts();
  ASSERT_FALSE(scan);
  EXPECT_TRUE(scan.error().starts_with("az cosmosdb list failed: ")) << scan.error();
  EXPECT_EQ(cli.calls(), (std::vector<AzArgs>{lines::subscription_list, lines::account_list("s1")}));
}

// An id with blanks, both quote kinds, a semicolon, $( ) and backticks must arrive unchanged as
// one argv element. It must come back unchanged in the call log and in the account.
TEST(ListCosmosAccounts, SubscriptionIdReachesAzAsOneArgument) {
  const std::string odd = "sub with blanks \"q\" 'q'; $(touch pwned) `id`";
  AzScenario cli;
  nlohmann::json list = nlohmann::json::array({{{"id", odd}, {"name", "Odd"}}});
  cli.answer(lines::subscription_list, az_ok(list.dump()));
  cli.answer(lines::account_list(odd), az_ok("[" + account_json("a", "rg") + "]"));
  auto scan = az::list_cosmos_accounts();
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(scan->accounts, std::vector<az::CosmosAccount>{account("a", "rg", odd)});
  EXPECT_EQ(cli.calls(), (std::vector<AzArgs>{lines::subscription_list, lines::account_list(odd)}));
}

}  // namespace

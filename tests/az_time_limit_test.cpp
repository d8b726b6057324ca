// Every waited `az` run has a time limit: an `az` that never answers is
// stopped, and the operation's failure names the command and the time.
#include <chrono>
#include <functional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "services/az.hpp"
#include "support/az_command_lines.hpp"
#include "support/az_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace az = services::az;
namespace lines = test_support::az_lines;
using test_support::az_ok;
using test_support::AzReply;
using test_support::AzScenario;

// Writes nothing and waits an hour.
AzReply never_answers() { return az_ok("").delayed(3'600'000); }

const az::CosmosAccount kAccount{"acct-1", "rg-1", "https://acct-1.documents.azure.com:443/", "sub-1"};

class AzTimeLimit : public ::testing::Test {
 protected:
  void TearDown() override { az::set_run_time_limit(az::RUN_TIME_LIMIT); }
  AzScenario cli;
};

TEST_F(AzTimeLimit, AnAzThatNeverAnswersIsStoppedAndNamed) {
  const std::string subscriptions = R"([{"id":"s1","name":"Prod"},{"id":"s2","name":"Dev"}])";
  const std::string one_account =
      R"([{"name":"orders","resourceGroup":"rg","documentEndpoint":"https://orders.documents.azure.com:443/"}])";
  // Where commands that answer run before the one that never does, the limit
  // leaves them time to answer on a loaded machine.
  struct Case {
    std::string what;
    std::chrono::milliseconds limit;
    std::function<void()> answer;  // the scenario; one of its commands never answers
    std::function<void()> check;   // what the operation makes of it
  };
  const Case cases[] = {
      {"account show", 300ms,
       [&] { cli.answer(lines::account_show, never_answers()); },
       [] { EXPECT_EQ(az::check_login(), az::AzLoginState(az::NotSignedIn{})); }},
      {"token request", 3s,
       [&] {
         cli.answer(lines::account_show, az_ok(R"({"id":"s1","name":"Dev subscription"})"));
         cli.answer(lines::token, never_answers());
       },
       [] {
         EXPECT_EQ(az::check_login(), az::AzLoginState(az::TokenError{
                                          "Dev subscription", "az account get-access-token timed out after 3 s"}));
       }},
      {"subscription list", 300ms,
       [&] { cli.answer(lines::subscription_list, never_answers()); },
       [] {
         EXPECT_EQ(az::list_cosmos_accounts(), std::unexpected(std::string("az account list timed out after 300 ms")));
       }},
      {"one subscription's accounts", 3s,
       [&] {
         cli.answer(lines::subscription_list, az_ok(subscriptions));
         cli.answer(lines::account_list("s1"), never_answers());
         cli.answer(lines::account_list("s2"), az_ok(one_account));
       },
       [] {
         auto scan = az::list_cosmos_accounts();
         ASSERT_TRUE(scan) << scan.error();
         EXPECT_EQ(scan->skipped, (std::vector<az::SubscriptionError>{
                                      {"Prod", "s1", "az cosmosdb list timed out after 3 s", false}}));
         ASSERT_EQ(scan->accounts.size(), 1u);
         EXPECT_EQ(scan->accounts[0].subscription_id, "s2");
       }},
      {"signed-in user", 300ms,
       [&] { cli.answer(lines::user, never_answers()); },
       [] {
         EXPECT_EQ(az::grant_self_cosmos_data_reader(kAccount),
                   std::unexpected(std::string("az ad signed-in-user show timed out after 300 ms")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    az::set_run_time_limit(c.limit);
    c.answer();
    c.check();
  }
}

}  // namespace

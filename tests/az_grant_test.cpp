// The data-reader role grant for the signed-in user, against the `az` stand-in.
#include <filesystem>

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

const az::CosmosAccount kAccount{"acct-1", "rg-1", "https://acct-1.documents.azure.com:443/", "sub-1"};
// The expected role scope, built from the subscription id, resource group and account name in that
// order.
const std::string kScope = "/subscriptions/sub-1/resourceGroups/rg-1/providers/Microsoft.DocumentDB/databaseAccounts/acct-1";

TEST(GrantDataReader, AssignsTheBuiltInRoleToTheSignedInUser) {
  AzScenario cli;
  // The printed principal id has surrounding blanks and a CRLF. The assignment expects it trimmed.
  cli.answer(lines::user, az_ok("  6f1c0d2e-aaaa-bbbb-cccc-0123456789ab\r\n"));
  const AzArgs assignment = lines::assignment("sub-1", "rg-1", "acct-1", "6f1c0d2e-aaaa-bbbb-cccc-0123456789ab", kScope);
  cli.answer(assignment, az_ok(R"({"id":"assignment"})"));
  auto granted = az::grant_self_cosmos_data_reader(kAccount);
  EXPECT_TRUE(granted) << granted.error();
  EXPECT_EQ(cli.calls(), (std::vector<AzArgs>{lines::user, assignment}));
}

TEST(GrantDataReader, EmptyPrincipalIdIsPassedOn) {
  AzScenario cli;
  cli.answer(lines::user, az_ok("\n"));
  // An empty principal id is still passed on as "" rather than stopping the grant.
  const AzArgs assignment = lines::assignment("sub-1", "rg-1", "acct-1", "", kScope);
  cli.answer(assignment, az_ok(""));
  EXPECT_TRUE(az::grant_self_cosmos_data_reader(kAccount));
  EXPECT_EQ(cli.calls(), (std::vector<AzArgs>{lines::user, assignment}));

  // The assignment's own outcome decides.
  cli.answer(assignment, az_fails("ERROR: (BadRequest) The principal id is empty.\n  details\n", 1));
  EXPECT_EQ(az::grant_self_cosmos_data_reader(kAccount),
            std::unexpected(std::string("(BadRequest) The principal id is empty.")));
}

TEST(GrantDataReader, FailedUserRunStopsBeforeTheAssignment) {
  AzScenario cli;
  // The leading blank line is skipped and the AADSTS700082 text maps to the expired-session
  // message. No assignment is attempted.
  cli.answer(lines::user, az_fails("\nERROR: AADSTS700082: refresh token has expired\n", 1));
  EXPECT_EQ(az::grant_self_cosmos_data_reader(kAccount), std::unexpected(lines::EXPIRED_SESSION));
  EXPECT_EQ(cli.calls(), std::vector<AzArgs>{lines::user});

  // With empty stderr the summary is the exit status.
  cli.answer(lines::user, az_fails("", 1));
  EXPECT_EQ(az::grant_self_cosmos_data_reader(kAccount), std::unexpected(std::string("az exited with status 1")));
}

// What a failed run printed reaches the user as the summary of its error output.
TEST(GrantDataReader, FailedAssignmentHandsBackTheSummaryOfItsErrorOutput) {
  AzScenario cli;
  cli.answer(lines::user, az_ok("pid\n"));
  // The summary is cut to 220 characters, and the leading CRLF and the later "Code:" line are
  // dropped.
  cli.answer(lines::assignment("sub-1", "rg-1", "acct-1", "pid", kScope),
             az_fails("\r\nERROR: (AuthorizationFailed) The client does not have authorization " +
                          std::string(300, 'x') + "\nCode: AuthorizationFailed\n",
                      1));
  auto granted = az::grant_self_cosmos_data_reader(kAccount);
  ASSERT_FALSE(granted);
  EXPECT_EQ(granted.error(), ("(AuthorizationFailed) The client does not have authorization " +
                              std::string(300, 'x')).substr(0, 220));
}

// Start failures name the command that could not start, followed by the system's reason.
TEST(GrantDataReader, StartFailures) {
  AzScenario cli;
  cli.remove_cli();
  auto missing = az::grant_self_cosmos_data_reader(kAccount);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("az ad signed-in-user show failed: ")) << missing.error();
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

  cli.make_cli_unexecutable();
  auto refused = az::grant_self_cosmos_data_reader(kAccount);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("az ad signed-in-user show failed: ")) << refused.error();
}

TEST(GrantDataReader, AssignmentThatCannotStart) {
  AzScenario cli;
  // az disappears after the user lookup, so the assignment fails to start and never appears in the
  // call log.
  cli.answer(lines::user, az_ok("pid").then_break_cli());
  auto granted = az::grant_self_cosmos_data_reader(kAccount);
  ASSERT_FALSE(granted);
  EXPECT_TRUE(granted.error().starts_with("az cosmosdb sql role assignment create failed: ")) << granted.error();
  EXPECT_EQ(cli.calls(), std::vector<AzArgs>{lines::user});
}

TEST(GrantDataReader, OddNamesReachAzAsOneUnchangedArgumentEach) {
  AzScenario cli;
  const std::string marker = (cli.folder() / "pwned").string();
  // Names full of quoting and substitution syntax must reach az as single unchanged arguments. The
  // scope joins them raw.
  const az::CosmosAccount odd{"my acct \"quoted\" 'single'; $(touch " + marker + ")",
                              "rg with blanks; `touch " + marker + "` $(id)", "https://odd/", "sub; rm -rf ~ &"};
  const std::string scope = "/subscriptions/" + odd.subscription_id + "/resourceGroups/" + odd.resource_group +
                            "/providers/Microsoft.DocumentDB/databaseAccounts/" + odd.name;
  const AzArgs assignment = lines::assignment(odd.subscription_id, odd.resource_group, odd.name, "pid", scope);
  cli.answer(lines::user, az_ok("pid"));
  cli.answer(assignment, az_ok(""));
  auto granted = az::grant_self_cosmos_data_reader(odd);
  EXPECT_TRUE(granted) << granted.error();
  EXPECT_EQ(cli.calls(), (std::vector<AzArgs>{lines::user, assignment}));
  // The marker file would exist only if a shell had run one of the embedded touch commands.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace

// Sign-in state and the start of an interactive sign-in, against the `az` stand-in.
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "services/az.hpp"
#include "support/az_command_lines.hpp"
#include "support/child_processes.hpp"
#include "support/az_fixture.hpp"

namespace {

namespace az = services::az;
namespace lines = test_support::az_lines;
using test_support::az_fails;
using test_support::az_ok;
using test_support::AzArgs;
using test_support::AzScenario;

const std::string& kExpired = test_support::az_lines::EXPIRED_SESSION;

TEST(CheckLogin, SignedInWhenTheAccountShowsAndATokenComes) {
  AzScenario cli;
  cli.answer(lines::account_show,
             az_ok(R"({"environmentName":"AzureCloud","id":"sub-1","name":"Dev subscription",)"
                   R"("user":{"name":"me@example.com","type":"user"},"tenantId":"t"})"));
  cli.answer(lines::token, az_ok(""));
  // SignedIn takes the account's name and id. The user and tenant fields are ignored, and the
  // token run's output is not read.
  EXPECT_EQ(az::check_login(), az::AzLoginState(az::SignedIn{{"Dev subscription", "sub-1"}}));
  EXPECT_EQ(cli.calls(), (std::vector<AzArgs>{lines::account_show, lines::token}));
}

TEST(CheckLogin, AccountWithoutNameIsStillSignedIn) {
  AzScenario cli;
  cli.answer(lines::account_show, az_ok(R"({"id":"sub-1","user":{"name":"nested"}})"));
  cli.answer(lines::token, az_ok(""));
  // A missing name gives "" and still counts as signed in. The nested user name is not used.
  EXPECT_EQ(az::check_login(), az::AzLoginState(az::SignedIn{{"", "sub-1"}}));
}

TEST(CheckLogin, ReadingTheAccountObject) {
  struct Case {
    std::string output;
    bool readable;
  };
  // An empty object, surrounding whitespace and repeated unrelated keys are accepted. A
  // non-object, a wrong type, null, a repeated name or id and a second document all count as not
  // signed in.
  const Case cases[] = {
      {R"({})", true},
      {" \n{\"name\":\"a\",\"id\":\"b\"}\n ", true},
      {R"({"name":"a","other":1,"other":{"x":null}})", true},
      {"not json", false},
      {"", false},
      {R"([{"name":"a"}])", false},
      {R"("a")", false},
      {R"({"name":1})", false},
      {R"({"name":null})", false},
      {R"({"id":["x"]})", false},
      {R"({"name":"a","name":"b"})", false},
      {R"({"id":"a","id":"a"})", false},
      {R"({"name":"a"} {"name":"b"})", false},
  };
  for (const auto& c : cases) {
    AzScenario cli;
    cli.answer(lines::account_show, az_ok(c.output));
    cli.answer(lines::token, az_ok(""));
    auto state = az::check_login();
    EXPECT_EQ(std::holds_alternative<az::SignedIn>(state), c.readable) << c.output;
    if (!c.readable) {
      EXPECT_TRUE(std::holds_alternative<az::NotSignedIn>(state)) << c.output;
      // An unreadable account stops the check before any token is requested.
      EXPECT_EQ(cli.calls(), std::vector<AzArgs>{lines::account_show}) << "no token run after " << c.output;
    }
  }
}

TEST(CheckLogin, FailedAccountShowIsNotSignedIn) {
  AzScenario cli;
  cli.answer(lines::account_show, az_fails("ERROR: Please run 'az login' to setup account."));
  // A failed or signal-killed account show means not signed in, and no token run follows.
  EXPECT_EQ(az::check_login(), az::AzLoginState(az::NotSignedIn{}));

  cli.answer(lines::account_show, az_ok(R"({"name":"n"})").dies_of(SIGKILL));
  EXPECT_EQ(az::check_login(), az::AzLoginState(az::NotSignedIn{}));
  EXPECT_EQ(cli.calls(), (std::vector<AzArgs>{lines::account_show, lines::account_show}));
}

TEST(CheckLogin, TokenFailureCarriesTheSummary) {
  struct Case {
    std::string err, message;
  };
  // An AADSTS700082 or AADSTS50173 code anywhere in stderr maps to the expired message, even
  // outside an "ERROR: " line. Only the first "ERROR: " is stripped, and empty stderr gives
  // "unknown error".
  const Case cases[] = {
      {"ERROR: AADSTS700082: The refresh token has expired due to inactivity.\nmore", kExpired},
      {"WARNING: x\nAADSTS50173: The provided grant has expired", kExpired},
      {"\nERROR: ERROR:Tenant 'x' not found.\nsecond line\n", "ERROR:Tenant 'x' not found."},
      {"", "unknown error"},
  };
  for (const auto& c : cases) {
    AzScenario cli;
    cli.answer(lines::account_show, az_ok(R"({"name":"Dev","id":"sub-1"})"));
    cli.answer(lines::token, az_fails(c.err));
    // TokenError carries the account name from the account show together with the summary.
    EXPECT_EQ(az::check_login(), az::AzLoginState(az::TokenError{"Dev", c.message})) << c.err;
  }
}

TEST(CheckLogin, TokenRunKilledBySignalIsATokenError) {
  AzScenario cli;
  cli.answer(lines::account_show, az_ok(R"({"name":"Dev"})"));
  cli.answer(lines::token, az_ok("").dies_of(SIGTERM));
  EXPECT_EQ(az::check_login(), az::AzLoginState(az::TokenError{"Dev", "unknown error"}));
}

// A token run that cannot start still gives a TokenError, whose message is "could not acquire a
// token: " followed by a reason.
TEST(CheckLogin, TokenRunThatCannotStart) {
  AzScenario cli;
  cli.answer(lines::account_show, az_ok(R"({"name":"Dev"})").then_break_cli());
  auto state = az::check_login();
  ASSERT_TRUE(std::holds_alternative<az::TokenError>(state));
  const auto& error = std::get<az::TokenError>(state);
  EXPECT_EQ(error.name, "Dev");
  EXPECT_TRUE(error.message.starts_with("could not acquire a token: ")) << error.message;
  EXPECT_GT(error.message.size(), std::string("could not acquire a token: ").size());
}

TEST(CheckLogin, CliMissingOrUnstartable) {
  AzScenario cli;
  cli.remove_cli();
  // A missing az is CliMissing, but an az that cannot be executed is reported as NotSignedIn.
  EXPECT_EQ(az::check_login(), az::AzLoginState(az::CliMissing{}));
  cli.make_cli_unexecutable();
  EXPECT_EQ(az::check_login(), az::AzLoginState(az::NotSignedIn{}));
}

using test_support::child_processes;

// Polls the condition every 20 ms and returns true as soon as it holds, or false after 20 s.
template <class F>
bool eventually(F condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(OpenLogin, StartsTheSignInAndLeavesItRunningUntilItIsReaped) {
  AzScenario cli;
  // The 1500 ms delay keeps the sign-in running after open_login has returned.
  cli.answer(lines::login, az_ok("").delayed(1500));
  ASSERT_TRUE(child_processes().empty());
  ASSERT_TRUE(az::open_login().has_value());
  // open_login returned while the sign-in still runs.
  EXPECT_EQ(child_processes().size(), 1u);
  EXPECT_TRUE(eventually([&] { return cli.calls() == std::vector<AzArgs>{lines::login}; }));
  // The finished sign-in must be reaped, not left as a child of the test process.
  EXPECT_TRUE(eventually([] { return child_processes().empty(); })) << "the finished sign-in was never reaped";
}

TEST(OpenLogin, ReportsOnceHowASignInFailed) {
  struct Case {
    std::string what;
    test_support::AzReply reply;
    std::optional<std::string> report;  // none: nothing is reported
  };
  // Each case lists the text that must be reported exactly once. A successful sign-in must report
  // nothing.
  const Case cases[] = {
      {"cannot reach the sign-in service", az_fails(lines::LOGIN_UNREACHABLE, 1), lines::LOGIN_UNREACHABLE_SUMMARY},
      {"killed by a signal", az_ok("").dies_of(SIGKILL), "az was killed by signal 9"},
      {"killed while the browser was waited for",
       az_fails("A web browser has been opened at https://login.microsoftonline.com/organizations/oauth2/v2.0/"
                "authorize. Please continue the login in the web browser.\n",
                0)
           .dies_of(SIGTERM),
       "az was killed by signal 15"},
      {"fails without a word", az_fails(" \n", 3), "az exited with status 3"},
      {"signed in", az_ok("[]\n"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AzScenario cli;
    cli.answer(lines::login, c.reply);
    struct Reports {
      std::mutex mutex;
      std::vector<std::string> texts;
    };
    // The report list is shared and locked because the callback can still be called after
    // open_login returns.
    auto reports = std::make_shared<Reports>();
    ASSERT_TRUE(az::open_login([reports](std::string why) {
      std::lock_guard guard(reports->mutex);
      reports->texts.push_back(std::move(why));
    }));
    // Waiting until the child has been reaped first gives any report time to be delivered.
    ASSERT_TRUE(eventually([] { return child_processes().empty(); }));
    const auto reported = [&] {
      std::lock_guard guard(reports->mutex);
      return reports->texts;
    };
    if (c.report) {
      EXPECT_TRUE(eventually([&] { return !reported().empty(); }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a report that must not come
    }
    EXPECT_EQ(reported(), c.report ? std::vector<std::string>{*c.report} : std::vector<std::string>{});
  }
}

TEST(OpenLogin, StartFailures) {
  AzScenario cli;
  cli.remove_cli();
  // A missing az gives a fixed message. An unexecutable az gives "Failed to start 'az login': "
  // followed by the reason.
  EXPECT_EQ(az::open_login(), std::unexpected(std::string("Azure CLI ('az') not found on PATH.")));
  cli.make_cli_unexecutable();
  auto refused = az::open_login();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to start 'az login': ")) << refused.error();
  EXPECT_GT(refused.error().size(), std::string("Failed to start 'az login': ").size());
}

}  // namespace

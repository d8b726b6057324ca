// The welcome page on the test page, against the `az` stand-in, with a
// private history file and the executor's virtual clock.
#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "screens/welcome.hpp"
#include "services/az.hpp"
#include "services/history.hpp"
#include "support/az_command_lines.hpp"
#include "support/az_fixture.hpp"
#include "support/child_processes.hpp"
#include "support/temp_config.hpp"
#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

namespace {

using namespace std::chrono_literals;
namespace az = services::az;
namespace history = services::history;
namespace lines = test_support::az_lines;
using az::CosmosAccount;
using screens::welcome::Welcome;
using test_support::az_fails;
using test_support::az_ok;
using test_support::AzArgs;
using test_support::AzReply;
using test_support::AzScenario;

// The message for an expired session, shown both as the sign-in state's note and as the reason
// beside a skipped subscription.
const std::string kExpired =
    "Azure session expired \u2014 re-run `az login` (conditional access enforces a sign-in frequency).";
const std::string kNotFound = "Azure CLI ('az') not found on PATH.";

CosmosAccount account(const std::string& name, const std::string& group, const std::string& subscription) {
  return {name, group, "https://" + name + "-" + group + ".documents.azure.com:443/", subscription};
}

// What `az cosmosdb list` prints for these accounts.
std::string accounts_output(const std::vector<CosmosAccount>& accounts) {
  // The subscription is left out of each entry; TwoAccountsOfOneNameOpenTheFirst expects the
  // opened account to carry the subscription it was listed under, so the page fills it in.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& a : accounts) {
    out.push_back({{"name", a.name}, {"resourceGroup", a.resource_group}, {"documentEndpoint", a.document_endpoint}});
  }
  return out.dump();
}

struct Sub {
  std::string id, name;
};

std::string subscriptions_output(const std::vector<Sub>& subs) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& s : subs) out.push_back({{"id", s.id}, {"name", s.name}});
  return out.dump();
}

// A failing reply carrying the CLI's sign-in prompt, which the page shows as "Not signed in".
AzReply signed_out() { return az_fails("ERROR: Please run 'az login' to setup account.\n"); }
// The subscription name here is what the status line shows after "Connected: ".
AzReply account_shown() { return az_ok(R"({"id":"sub-1","name":"Dev subscription","user":{"name":"me"}})"); }

class WelcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening is replaced by recording the account and the history as it stands at that moment, so
    // a test can tell whether the account was recorded before the window opened.
    screens::welcome::opener() = [this](CosmosAccount a) {
      opened.push_back(a);
      recent_when_opened.push_back(history::load_accounts());
    };
    // Every test gets a successful `az login` unless it answers the login line itself.
    cli.answer(lines::login, az_ok(""));
  }
  void TearDown() override {
    // The opener and the run time limit are process-wide, so both go back to their defaults for
    // the next test.
    screens::welcome::opener() = nullptr;
    az::set_run_time_limit(az::RUN_TIME_LIMIT);
  }

  // Both the account check and the token request succeed, which the page reads as signed in.
  void sign_in() {
    cli.answer(lines::account_show, account_shown());
    cli.answer(lines::token, az_ok(""));
  }
  void subscriptions(const std::vector<Sub>& subs) { cli.answer(lines::subscription_list, az_ok(subscriptions_output(subs))); }
  void accounts(const std::string& subscription, const std::vector<CosmosAccount>& list) {
    cli.answer(lines::account_list(subscription), az_ok(accounts_output(list)));
  }

  // Mounts the page; the sign-in check and a discovery it starts are over.
  std::unique_ptr<ui::TestWindow> mount() { return std::make_unique<ui::TestWindow>(ui::component(Welcome)); }

  // Counts calls whose arguments match exactly, in the order the scenario logged them.
  std::size_t calls_of(const AzArgs& args) const {
    auto all = cli.calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), args));
  }
  // `az login` is started and left to run: wait (real time) until it has logged its call.
  bool login_started(std::size_t times = 1) const {
    for (int i = 0; i < 500; ++i) {
      if (calls_of(lines::login) >= times) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // A private configuration, so the history that history::record_account writes belongs to this
  // test alone.
  test_support::TempConfig config;
  AzScenario cli;
  std::vector<CosmosAccount> opened;
  // Parallel to `opened`: entry i is the recent-accounts list when the i-th account was opened.
  std::vector<std::vector<CosmosAccount>> recent_when_opened;
};

// Settles the page again and again, for at most 20 s of real time, until `condition` holds.
template <class F>
bool settles_until(ui::TestWindow& w, F condition) {
  // Up to 2000 rounds 10 ms apart; real time is needed because child processes end outside the
  // virtual clock.
  for (int i = 0; i < 2000; ++i) {
    w.settle();
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The text of the whole status line, button included, which is why "Not signed in" and "Connect to
// Azure" run together.
std::string status_text(const ui::TestRenderer& page) { return page.get(".welcome-pick .az-status").text(); }
// The status line's message alone (the span after the dot).
std::string status_message(const ui::TestRenderer& page) {
  // `at(1)` throws if the status line has fewer than two children, so the test fails loudly rather
  // than reading the wrong span.
  return page.get(".welcome-pick .az-status").children().at(1).text();
}

// ---- sign-in states ----------------------------------------------------------------------

TEST_F(WelcomeTest, AtMountTheCheckTextAndTheRecentAccountsShowAtOnce) {
  history::record_account(account("orders", "rg", "s1"));
  sign_in();
  // The check is answered again with a 500 ms delay, so it is still running after the first poll.
  cli.answer(lines::account_show, account_shown().delayed(500));
  subscriptions({});

  // A bare executor and root instead of mount(), so the test can stop after a single poll and see
  // the page before the check ends.
  rt::TestExecutor exec;
  rt::ExecutorScope installed(exec);
  ui::TestRenderer page;
  ui::Root root(page, ui::component(Welcome));
  exec.poll();  // the first render and its effect; the check is still running
  EXPECT_EQ(page.get("h1").text(), "qor-tracing");
  EXPECT_EQ(page.get("p.subtitle").text(), "Azure Cosmos DB \u2014 correlation-key flow explorer");
  EXPECT_EQ(status_text(page), "Checking Azure login...");
  EXPECT_TRUE(page.exists(".az-status > span.dot.pulse"));
  EXPECT_FALSE(page.exists(".az-form"));
  auto open = page.get(".profile-item button:text('Open →')");
  EXPECT_TRUE(open.disabled());
  EXPECT_EQ(open.attr("title"), "Sign in first");

  // Running until idle lets the delayed check finish and the discovery it starts run to the end.
  exec.run_until_idle();
  EXPECT_EQ(status_text(page), "Connected: Dev subscription");
  EXPECT_TRUE(page.exists(".az-status > span.dot.ok"));
  EXPECT_FALSE(page.get(".profile-item button:text('Open →')").disabled());
  EXPECT_EQ(page.get(".profile-item button:text('Open →')").attr("title"), "Open this account");
  // One check, then one discovery.
  EXPECT_EQ(cli.calls(), (std::vector<AzArgs>{lines::account_show, lines::token, lines::subscription_list}));
}

TEST_F(WelcomeTest, WithoutAzRecentAccountsCanBeForgottenButNotOpened) {
  history::record_account(account("billing", "rg", "s1"));
  history::record_account(account("orders", "rg", "s1"));
  cli.remove_cli();
  auto w = mount();

  EXPECT_EQ(status_text(w->page), kNotFound);
  EXPECT_TRUE(w->page.exists(".az-status > span.dot.error"));
  EXPECT_FALSE(w->page.exists(".welcome-pick button"));
  EXPECT_FALSE(w->page.exists(".az-form"));
  // The most recently recorded account is listed first.
  EXPECT_EQ(w->page.texts(".profile-label"), (std::vector<std::string>{"orders", "billing"}));
  for (const auto& open : w->page.all("button.btn.btn-open.btn-small")) {
    EXPECT_TRUE(open.disabled());
    EXPECT_EQ(open.attr("title"), "Sign in first");
  }
  // A click on a disabled button reports false and does nothing.
  EXPECT_FALSE(w->page.all("button.btn-open")[0].click());
  EXPECT_TRUE(opened.empty());

  auto forget = w->page.all(".profile-item button:text('✕')");
  ASSERT_EQ(forget.size(), 2u);
  EXPECT_FALSE(forget[0].disabled());
  EXPECT_EQ(forget[0].attr("title"), "Forget this account");
  EXPECT_EQ(forget[0].attr("class"), "btn btn-small");
  forget[0].click();
  w->settle();
  EXPECT_EQ(w->page.texts(".profile-label"), std::vector<std::string>{"billing"});
  EXPECT_EQ(history::load_accounts(), std::vector<CosmosAccount>{account("billing", "rg", "s1")});
  // Nothing is tried again.
  w->advance(10min);
  EXPECT_EQ(status_text(w->page), kNotFound);
}

TEST_F(WelcomeTest, ExpiredSessionOffersSignInAgainAndNothingElse) {
  cli.answer(lines::account_show, account_shown());
  // The account check passes but the token request fails with an expired refresh token, which the
  // page shows as an expired session, not as signed out.
  cli.answer(lines::token, az_fails("ERROR: AADSTS700082: The refresh token has expired due to inactivity.\n"));
  auto w = mount();

  EXPECT_EQ(status_message(w->page), "Session expired: Dev subscription");
  EXPECT_TRUE(w->page.exists(".az-status > span.dot.error"));
  auto note = w->page.get(".welcome-pick > p.az-error");
  EXPECT_EQ(note.text(), kExpired);
  EXPECT_EQ(note.attr("style"), "margin-top:8px;");
  EXPECT_FALSE(w->page.exists(".az-form"));

  EXPECT_TRUE(w->click(".az-status button.btn-primary:text('Sign in again')"));
  // "Sign in again" only starts `az login`: no new account check or discovery follows, and the
  // status keeps its text.
  EXPECT_TRUE(login_started());
  w->advance(10min);
  EXPECT_EQ(calls_of(lines::account_show), 1u);
  EXPECT_EQ(calls_of(lines::subscription_list), 0u);
  EXPECT_EQ(status_message(w->page), "Session expired: Dev subscription");

  // A failed start is kept, but this state does not show it.
  cli.remove_cli();
  EXPECT_TRUE(w->click(".az-status button:text('Sign in again')"));
  EXPECT_EQ(w->page.texts(".welcome-pick > p"), std::vector<std::string>{kExpired});
}

// ---- discovery ---------------------------------------------------------------------------

TEST_F(WelcomeTest, SignedInWithoutAnyAccount) {
  sign_in();
  subscriptions({{"s1", "Prod"}, {"s2", "Dev"}});
  accounts("s1", {});
  accounts("s2", {});
  auto w = mount();

  EXPECT_EQ(w->page.get(".az-form > h3").text(), "Cosmos DB account");
  EXPECT_EQ(w->page.get(".az-form > h3").attr("style"),
            "font-size:11px; color:var(--text2); text-transform:uppercase; letter-spacing:0.06em; text-align:left;");
  // The hint counts the subscriptions that were searched, two here.
  EXPECT_EQ(w->page.get(".az-form > .az-hint").text(), "No Cosmos DB accounts in any of your 2 subscriptions.");
  EXPECT_FALSE(w->page.exists("select"));
  EXPECT_FALSE(w->page.exists(".skipped-list"));
  auto connect = w->page.get(".az-form > .az-form-actions > button.btn-primary");
  EXPECT_EQ(connect.text(), "Connect →");
  EXPECT_TRUE(connect.disabled());
  EXPECT_FALSE(w->page.exists(".profile-section"));
}

TEST_F(WelcomeTest, ExpiredSubscriptionBesideOneWithTwoAccounts) {
  sign_in();
  subscriptions({{"s1", "Prod"}, {"s2", "Old"}});
  accounts("s1", {account("orders", "rg-shop", ""), account("billing", "rg-pay", "")});
  // An expired-token failure for one subscription marks it skipped as expired, which adds the
  // notice and its sign-in button above the rows.
  cli.answer(lines::account_list("s2"), az_fails("ERROR: AADSTS70043: The refresh token has expired.\n"));
  auto w = mount();

  auto options = w->page.all(".az-form > .az-field > select > option");
  ASSERT_EQ(options.size(), 3u);
  // The placeholder carries an explicit empty value, so choosing it reads as no choice.
  EXPECT_EQ(options[0].value(), "");
  EXPECT_TRUE(options[0].has_attr("value"));
  EXPECT_EQ(options[0].text(), "-- choose an account --");
  EXPECT_TRUE(options[0].selected());
  EXPECT_EQ(options[1].value(), "orders");
  // An option's text is the name, two spaces and the resource group in parentheses.
  EXPECT_EQ(options[1].text(), "orders  (rg-shop)");
  EXPECT_EQ(options[2].value(), "billing");
  EXPECT_EQ(options[2].text(), "billing  (rg-pay)");
  EXPECT_FALSE(options[1].selected() || options[2].selected());

  // The skipped list follows the chooser, notice first.
  auto form = w->page.get(".az-form").children();
  // The form holds four children, with the skipped list third, right after the chooser.
  ASSERT_EQ(form.size(), 4u);
  EXPECT_TRUE(form[2].has_class("skipped-list"));
  auto list = form[2].children();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].attr("class"), "az-error");
  EXPECT_EQ(list[0].text(),
            "Your Azure session has expired. Sign in again and rescan \u2014 until then these subscriptions cannot be "
            "read at all.");
  EXPECT_EQ(list[1].tag(), "button");
  EXPECT_EQ(list[1].attr("class"), "btn-primary");
  EXPECT_EQ(list[1].attr("style"), "margin-left:10px;");
  EXPECT_EQ(list[1].text(), "Sign in again");
  EXPECT_EQ(list[2].attr("class"), "skipped-row");
  EXPECT_TRUE(list[2].exists("span.dot.error"));
  EXPECT_EQ(list[2].get(".skipped-name").text(), "Old");
  EXPECT_EQ(list[2].get(".skipped-why").text(), kExpired);

  // Choosing enables "Connect →"; the placeholder disables it again.
  auto connect = w->page.get("button:text('Connect →')");
  EXPECT_TRUE(connect.disabled());
  w->change("select", "billing");
  EXPECT_FALSE(connect.disabled());
  EXPECT_FALSE(w->page.all("select > option")[0].selected());
  // The chosen account is marked, so that a page built anew shows it.
  EXPECT_TRUE(w->page.all("select > option")[2].selected());
  EXPECT_FALSE(w->page.all("select > option")[1].selected());
  w->change("select", "");
  EXPECT_TRUE(connect.disabled());
  EXPECT_TRUE(w->page.all("select > option")[0].selected());
  EXPECT_FALSE(w->page.all("select > option")[2].selected());

  // The notice's button only starts the sign-in.
  EXPECT_TRUE(w->click(".skipped-list > button"));
  EXPECT_TRUE(login_started());
  w->advance(10min);
  EXPECT_EQ(calls_of(lines::account_show), 1u);
  EXPECT_EQ(calls_of(lines::subscription_list), 1u);
  EXPECT_EQ(w->page.count(".skipped-row"), 1u);
}

TEST_F(WelcomeTest, AllSubscriptionsFailingNoneExpired) {
  sign_in();
  subscriptions({{"s1", "Prod"}, {"s2", "Dev"}, {"s3", "Test"}});
  cli.answer(lines::account_list("s1"), az_fails("ERROR: (AuthorizationFailed) no access to Prod\n"));
  cli.answer(lines::account_list("s2"), az_fails("ERROR: (AuthorizationFailed) no access to Dev\n"));
  cli.answer(lines::account_list("s3"), az_fails("ERROR: (AuthorizationFailed) no access to Test\n"));
  auto w = mount();

  // With every subscription failing and none expired, the page says so with both counts, shows no
  // expiry notice or button, and lists each failure.
  EXPECT_EQ(w->page.get(".az-form > .az-error").text(),
            "Could not read 3 of 3 subscriptions, so this is not an answer about whether you have Cosmos DB accounts.");
  EXPECT_FALSE(w->page.exists("select"));
  EXPECT_FALSE(w->page.exists(".skipped-list > .az-error"));
  EXPECT_FALSE(w->page.exists(".skipped-list > button"));
  EXPECT_EQ(w->page.texts(".skipped-name"), (std::vector<std::string>{"Prod", "Dev", "Test"}));
  // Each reason is the error output without its "ERROR: " prefix and trailing newline, e.g.
  // "ERROR: (AuthorizationFailed) no access to Prod\n" becomes "(AuthorizationFailed) no access to
  // Prod".
  EXPECT_EQ(w->page.texts(".skipped-why"),
            (std::vector<std::string>{"(AuthorizationFailed) no access to Prod", "(AuthorizationFailed) no access to Dev",
                                      "(AuthorizationFailed) no access to Test"}));
}

TEST_F(WelcomeTest, SubscriptionListingThatCannotBeReadIsADiscoveryError) {
  sign_in();
  // The failure exits with code 2 and padded output; the page shows it trimmed of surrounding
  // whitespace but keeps "ERROR: ".
  cli.answer(lines::subscription_list, az_fails("  ERROR: The command failed\nwith details\n  ", 2));
  auto w = mount();
  EXPECT_EQ(w->page.get(".az-form > .az-error").text(), "ERROR: The command failed\nwith details");
  EXPECT_FALSE(w->page.exists("select"));
  EXPECT_FALSE(w->page.exists(".skipped-list"));
  EXPECT_TRUE(w->page.get("button:text('Connect →')").disabled());
}

// Two sign-in waits side by side, so that one page runs two discoveries: the
// first at 10 s, the second at 12 s.
class TwoDiscoveries : public WelcomeTest {
 protected:
  std::unique_ptr<ui::TestWindow> mount_and_wait_twice() {
    // Account-check replies in order: the mount's check and loop A's round at 5 s are signed out,
    // and loop A's round at 10 s finds the account. Loop B's round at 12 s is the fourth call, so
    // each loop stops after the round that signs in.
    cli.answer(lines::account_show, std::vector<AzReply>{signed_out(), signed_out(), account_shown()});
    cli.answer(lines::token, az_ok(""));
    auto w = mount();
    EXPECT_EQ(status_text(w->page), "Not signed inConnect to Azure");
    EXPECT_TRUE(w->click("button:text('Connect to Azure')"));  // loop A: checks at 5 s, 10 s, ...
    EXPECT_EQ(status_text(w->page), "Checking Azure login...");
    w->advance(5s);
    EXPECT_EQ(status_text(w->page), "Not signed inConnect to Azure");
    w->advance(2s);
    EXPECT_TRUE(w->click("button:text('Connect to Azure')"));  // loop B: checks at 12 s, ...
    w->advance(3s);
    EXPECT_EQ(status_text(w->page), "Connected: Dev subscription");
    EXPECT_EQ(calls_of(lines::subscription_list), 1u);
    return w;
  }
};

TEST_F(TwoDiscoveries, AFailingDiscoveryEmptiesBothLists) {
  // The first discovery lists two subscriptions; the second one's subscription listing fails.
  cli.answer(lines::subscription_list,
             std::vector<AzReply>{az_ok(subscriptions_output({{"s1", "Prod"}, {"s2", "Old"}})),
                                  az_fails("ERROR: AADSTS50173: The grant is no longer valid.")});
  accounts("s1", {account("orders", "rg-shop", "")});
  // A failure that is not an expiry gives one skipped row and no expiry notice.
  cli.answer(lines::account_list("s2"), az_fails("ERROR: no access\n"));
  auto w = mount_and_wait_twice();
  EXPECT_TRUE(w->page.exists("select"));
  EXPECT_EQ(w->page.count(".skipped-row"), 1u);
  w->change("select", "orders");

  w->advance(2s);
  EXPECT_EQ(calls_of(lines::subscription_list), 2u);
  // The raw error output, trimmed: the subscription list is not summarised.
  EXPECT_EQ(w->page.get(".az-form > .az-error").text(), "ERROR: AADSTS50173: The grant is no longer valid.");
  EXPECT_FALSE(w->page.exists("select"));
  EXPECT_FALSE(w->page.exists(".skipped-list"));
  // Only two divs remain in the form: the error and the actions.
  EXPECT_EQ(w->page.count(".az-form > div"), 2u);  // the error and the actions
  // The accounts are gone with the list: the chosen name finds nothing to open.
  EXPECT_TRUE(w->click("button:text('Connect →')"));
  EXPECT_TRUE(opened.empty());
  // Both loops ended with their SignedIn.
  w->advance(10min);
  // Four checks in all: the mount's, loop A's at 5 s and 10 s, and loop B's at 12 s.
  EXPECT_EQ(calls_of(lines::account_show), 4u);
}

TEST_F(TwoDiscoveries, ANameThatVanishedOpensNothing) {
  cli.answer(lines::subscription_list, az_ok(subscriptions_output({{"s1", "Prod"}})));
  // The second discovery's listing replaces "orders" with "billing", so the name chosen after the
  // first discovery no longer exists.
  cli.answer(lines::account_list("s1"), std::vector<AzReply>{az_ok(accounts_output({account("orders", "rg", "")})),
                                                             az_ok(accounts_output({account("billing", "rg", "")}))});
  auto w = mount_and_wait_twice();
  w->change("select", "orders");

  w->advance(2s);
  EXPECT_EQ(w->page.texts("select > option"), (std::vector<std::string>{"-- choose an account --", "billing  (rg)"}));
  auto connect = w->page.get("button:text('Connect →')");
  // The button is enabled because a name is still chosen, even though it matches no option.
  EXPECT_FALSE(connect.disabled());
  EXPECT_TRUE(w->click("button:text('Connect →')"));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(history::load_accounts().empty());
  EXPECT_FALSE(w->page.exists(".profile-section"));
}

TEST_F(WelcomeTest, TwoAccountsOfOneNameOpenTheFirst) {
  sign_in();
  subscriptions({{"s1", "Prod"}, {"s2", "Dev"}});
  accounts("s1", {account("orders", "rg-prod", "")});
  accounts("s2", {account("orders", "rg-dev", "")});
  auto w = mount();

  auto options = w->page.all("select > option");
  ASSERT_EQ(options.size(), 3u);
  // Both options carry the same value, so the choice can only be resolved by name.
  EXPECT_EQ(options[1].value(), "orders");
  EXPECT_EQ(options[2].value(), "orders");
  EXPECT_EQ(options[2].text(), "orders  (rg-dev)");
  w->change("select", options[2].value());
  EXPECT_TRUE(w->click("button:text('Connect →')"));
  // The first account of that name in discovery order opens, with the subscription it was listed
  // under.
  EXPECT_EQ(opened, std::vector<CosmosAccount>{account("orders", "rg-prod", "s1")});
}

// ---- "Connect to Azure" ------------------------------------------------------------------

TEST_F(WelcomeTest, ConnectToAzureWithoutATool) {
  // After this reply the tool is made unusable, so the later `az login` cannot start.
  cli.answer(lines::account_show, signed_out().then_break_cli());
  auto w = mount();
  EXPECT_EQ(status_text(w->page), "Not signed inConnect to Azure");
  EXPECT_FALSE(w->page.exists(".welcome-pick > p"));

  EXPECT_TRUE(w->click("button:text('Connect to Azure')"));
  auto line = w->page.get(".welcome-pick > p");
  EXPECT_EQ(line.text(), kNotFound);
  // The start failure shows as a red paragraph under the picker, while the status line stays as it
  // was.
  EXPECT_EQ(line.attr("style"), "margin-top:8px; font-size:12px; color:var(--red);");
  EXPECT_EQ(status_text(w->page), "Not signed inConnect to Azure");  // checking stays false
  // No timer is pending: a sign-in that cannot start sets up no wait rounds.
  EXPECT_EQ(w->exec.pending_timers(), 0u);                           // no wait loop
  w->advance(10min);
  EXPECT_EQ(calls_of(lines::account_show), 1u);
}

TEST_F(WelcomeTest, SignInWaitStartsADiscoveryOnTheFirstSuccess) {
  // How the sign-in child itself ends plays no part when it does not fail: the
  // rounds find the sign-in, 10 s after the click, as they would without it.
  struct Case {
    std::string what;
    AzReply login;
  };
  const Case cases[] = {
      {"the sign-in ends well before the first round", az_ok("")},
      {"the sign-in ends well after the rounds found it", az_ok("").delayed(1500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AzScenario scenario;  // calls counted afresh
    const auto calls = [&](const AzArgs& args) {
      auto all = scenario.calls();
      return static_cast<std::size_t>(std::count(all.begin(), all.end(), args));
    };
    scenario.answer(lines::login, c.login);
    // Replies: the mount's check and the rounds at 5 s and 10 s are signed out, and the round at
    // 15 s finds the account.
    scenario.answer(lines::account_show,
                    std::vector<AzReply>{signed_out(), signed_out(), signed_out(), account_shown()});
    scenario.answer(lines::token, az_ok(""));
    scenario.answer(lines::subscription_list, az_ok(subscriptions_output({{"s1", "Prod"}})));
    scenario.answer(lines::account_list("s1"), az_ok(accounts_output({account("orders", "rg", "")})));
    auto w = mount();
    const auto earlier = test_support::child_processes();

    EXPECT_TRUE(w->click("button:text('Connect to Azure')"));
    // Ended and reaped: it has logged its call, and no child of this test is left.
    const auto login_over = [&] {
      return calls(lines::login) == 1 && test_support::new_child_processes(earlier).empty();
    };
    // The quick sign-in is waited for in real time before the rounds start; the delayed one is
    // only waited for once the rounds are over.
    if (c.login.delay_ms == 0) {
      ASSERT_TRUE(settles_until(*w, login_over));
    }
    EXPECT_EQ(status_text(w->page), "Checking Azure login...");
    // Rounds come every 5 s after the click: at 4.9 s only the mount's check has run, and at 5 s
    // the first round runs.
    w->advance(4900ms);
    EXPECT_EQ(calls(lines::account_show), 1u);
    w->advance(100ms);
    EXPECT_EQ(calls(lines::account_show), 2u);
    EXPECT_EQ(status_text(w->page), "Not signed inConnect to Azure");
    w->advance(10s);
    EXPECT_EQ(calls(lines::account_show), 4u);
    EXPECT_EQ(status_text(w->page), "Connected: Dev subscription");
    EXPECT_EQ(w->page.texts("select > option"),
              (std::vector<std::string>{"-- choose an account --", "orders  (rg)"}));
    // The loop has ended.
    EXPECT_EQ(w->exec.pending_timers(), 0u);
    ASSERT_TRUE(settles_until(*w, login_over));
    w->advance(10min);
    EXPECT_EQ(calls(lines::account_show), 4u);
    EXPECT_EQ(calls(lines::subscription_list), 1u);
    EXPECT_EQ(calls(lines::login), 1u);
    EXPECT_EQ(status_text(w->page), "Connected: Dev subscription");
    EXPECT_FALSE(w->page.exists(".welcome-pick > p"));
  }
}

TEST_F(WelcomeTest, ASignInFinishedAfterTheLastRoundIsNotSeen) {
  // 26 replies: the mount's check and 24 rounds are signed out, and only the last reply signs in.
  std::vector<AzReply> show(26, signed_out());  // the mount's check and 24 rounds fail
  show.back() = account_shown();
  cli.answer(lines::account_show, show);
  cli.answer(lines::token, az_ok(""));
  subscriptions({});
  auto w = mount();

  EXPECT_TRUE(w->click("button:text('Connect to Azure')"));
  // After 115 s, 23 rounds have run on top of the mount's check; the 24th, at 120 s, is the last,
  // and then no timer remains.
  w->advance(115s);
  EXPECT_EQ(calls_of(lines::account_show), 24u);
  w->advance(5s);
  EXPECT_EQ(calls_of(lines::account_show), 25u);
  EXPECT_EQ(w->exec.pending_timers(), 0u);
  w->advance(10min);
  EXPECT_EQ(calls_of(lines::account_show), 25u);
  EXPECT_EQ(status_text(w->page), "Not signed inConnect to Azure");

  // Only a new "Connect to Azure" looks again.
  EXPECT_TRUE(w->click("button:text('Connect to Azure')"));
  // A new click starts fresh rounds, whose first at 5 s takes the reply that signs in.
  w->advance(5s);
  EXPECT_EQ(status_text(w->page), "Connected: Dev subscription");
  // The empty subscription list makes the count zero.
  EXPECT_EQ(w->page.get(".az-hint").text(), "No Cosmos DB accounts in any of your 0 subscriptions.");
}

TEST_F(WelcomeTest, AStartFailureShowsItsCause) {
  cli.answer(lines::account_show, signed_out());
  // The tool is present but cannot be run, so starting the sign-in fails with a cause appended to
  // the fixed prefix.
  cli.make_cli_unexecutable();
  auto w = mount();
  EXPECT_EQ(status_text(w->page), "Not signed inConnect to Azure");
  w->click("button:text('Connect to Azure')");
  auto error = w->page.get(".welcome-pick > p").text();
  EXPECT_TRUE(error.starts_with("Failed to start 'az login': ")) << error;
}

TEST_F(WelcomeTest, ASignInThatFailsSaysWhyAndEndsTheWait) {
  struct Case {
    std::string what;
    AzReply login;
    std::string shown;
  };
  const Case cases[] = {
      {"the sign-in service cannot be reached", az_fails(lines::LOGIN_UNREACHABLE), lines::LOGIN_UNREACHABLE_SUMMARY},
      {"killed by a signal", az_ok("").dies_of(SIGTERM), "az was killed by signal 15"},
  };
  cli.answer(lines::account_show, signed_out());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cli.answer(lines::login, c.login);
    auto w = mount();
    // The scenario is shared by both cases, so the count before the click is what the later check
    // compares against.
    const std::size_t checks = calls_of(lines::account_show);
    EXPECT_TRUE(w->click("button:text('Connect to Azure')"));
    // The end of `az login` comes in real time.
    ASSERT_TRUE(settles_until(*w, [&] { return w->page.exists(".welcome-pick > p"); }));
    EXPECT_EQ(w->page.get(".welcome-pick > p").text(), c.shown);
    EXPECT_EQ(status_text(w->page), "Not signed inConnect to Azure");
    EXPECT_EQ(w->exec.pending_timers(), 0u);  // the wait has ended
    w->advance(10min);
    // The failed sign-in ended the wait, so no further account checks happen.
    EXPECT_EQ(calls_of(lines::account_show), checks);
  }
}

TEST_F(WelcomeTest, ASignInStillRunningWhenItsWindowGoesIsLeftToFinish) {
  cli.answer(lines::account_show, signed_out());
  // The sign-in takes 2 s, long enough to outlive the window that started it.
  cli.answer(lines::login, az_fails("ERROR: the browser was closed\n").delayed(2000));
  auto w = mount();
  const auto earlier = test_support::child_processes();  // sign-ins of other tests may still run
  EXPECT_TRUE(w->click("button:text('Connect to Azure')"));
  EXPECT_TRUE(login_started());
  // Exactly one new child process must appear: the sign-in.
  const std::vector<pid_t> login = test_support::new_child_processes(earlier);
  ASSERT_EQ(login.size(), 1u);
  const auto runs = [&] {
    const auto running = test_support::child_processes(/*running_only=*/true);
    return std::find(running.begin(), running.end(), login[0]) != running.end();
  };
  // Dropping the window while the sign-in is still running must not stop it.
  w.reset();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(runs());
  // It ends by itself; its failure has nowhere to go, and goes nowhere.
  for (int i = 0; i < 1000 && runs(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(runs());
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own call: hands back what its allocator holds freed.
extern "C" void __sanitizer_purge_allocator();
#endif

// This test program's resident memory, in KiB.
long resident_kib() {
#if defined(__SANITIZE_ADDRESS__)
  // Freed memory that AddressSanitizer keeps aside would count as resident.
  __sanitizer_purge_allocator();
#endif
  // The VmRSS line gives the resident size in kB; atol skips the spaces after the label. Without
  // such a line the result is 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

TEST_F(WelcomeTest, ASignInSaysWhyItFailedAtItsEndWhileABrowserItOpenedHoldsItsErrorStream) {
  // The browser keeps the stream for 10 s and writes 100 MB into it.
  constexpr std::int64_t WRITTEN = 100'000'000;
  cli.answer(lines::account_show, signed_out());
  // `az login` fails while a process it left behind keeps the error stream open for 10 s and
  // writes 100 MB into it.
  cli.answer(lines::login, az_fails(lines::LOGIN_UNREACHABLE).leaves({.hold_ms = 10'000, .err_bytes = WRITTEN}));
  auto w = mount();
  // Resident memory is sampled before and during the sign-in to bound how much reading the stream
  // adds.
  const long before_kib = resident_kib();
  long most_kib = before_kib;

  EXPECT_TRUE(w->click("button:text('Connect to Azure')"));
  ASSERT_TRUE(settles_until(*w, [&] {
    most_kib = std::max(most_kib, resident_kib());
    return w->page.exists(".welcome-pick > p");
  }));
  const auto shown_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  EXPECT_EQ(w->page.get(".welcome-pick > p").text(), lines::LOGIN_UNREACHABLE_SUMMARY);
  EXPECT_EQ(status_text(w->page), "Not signed inConnect to Azure");
  const auto ended = cli.process_events("ended");
  ASSERT_FALSE(ended.empty());
  // The reason must show within one second of `az login` ending, not once the stream closes.
  EXPECT_LT(shown_ms.count() - ended.back().monotonic_ms, 1000) << "the reason came long after the sign-in ended";
  EXPECT_TRUE(cli.process_events("descendant ended").empty()) << "the browser let go before the reason showed";

  // Everything the browser wrote was read, and dropped: the program never grew by much.
  std::vector<test_support::AzProcessEvent> gone;
  // Waits up to 3000 rounds of 10 ms, about 30 s, for the leftover process to end, still sampling
  // memory.
  for (int i = 0; i < 3000 && gone.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    most_kib = std::max(most_kib, resident_kib());
    gone = cli.process_events("descendant ended");
  }
  ASSERT_EQ(gone.size(), 1u);
  // All 100 MB were written, and so all were read from the stream.
  EXPECT_EQ(gone[0].bytes, WRITTEN);
  // 5'000'000 / 1024 is 4882 in integer division, so growth must stay under 4882 KiB, about 5 MB
  // against 100 MB written.
  EXPECT_LT(most_kib - before_kib, 5'000'000 / 1024) << "KiB more than before the sign-in, at the most";
}

TEST_F(WelcomeTest, ACheckThatTimesOutSaysSoAndOffersTheSignIn) {
  // The limit is process-wide and restored in TearDown; with 300 ms, the hour-long delayed reply
  // below always times out.
  az::set_run_time_limit(300ms);
  cli.answer(lines::account_show, az_ok("").delayed(3'600'000));
  auto w = mount();
  // A timed-out check shows its own text and offers "Connect to Azure", like a signed-out state.
  EXPECT_EQ(status_text(w->page), "az account show timed out after 300 msConnect to Azure");
  EXPECT_TRUE(w->page.exists(".az-status > span.dot.error"));
  EXPECT_TRUE(w->page.exists(".az-status > button.btn-primary:text('Connect to Azure')"));
  EXPECT_FALSE(w->page.exists(".az-form"));
  EXPECT_FALSE(w->page.exists(".welcome-pick > p"));

  // The wait ends at its first check that times out, instead of hanging on for its rounds.
  EXPECT_TRUE(w->click("button:text('Connect to Azure')"));
  EXPECT_TRUE(login_started());
  EXPECT_EQ(status_text(w->page), "Checking Azure login...");
  w->advance(5s);
  // The first round at 5 s times out as well and ends the wait, so only two checks ever run.
  EXPECT_EQ(calls_of(lines::account_show), 2u);
  EXPECT_EQ(status_text(w->page), "az account show timed out after 300 msConnect to Azure");
  EXPECT_EQ(w->exec.pending_timers(), 0u);
  w->advance(10min);
  EXPECT_EQ(calls_of(lines::account_show), 2u);

  // A sign-in that cannot start says why here too.
  cli.remove_cli();
  // With the tool gone, the start failure is shown beneath the status, which keeps the timeout
  // text.
  EXPECT_TRUE(w->click("button:text('Connect to Azure')"));
  EXPECT_EQ(w->page.get(".welcome-pick > p").text(), kNotFound);
  EXPECT_EQ(status_text(w->page), "az account show timed out after 300 msConnect to Azure");
}

// ---- recent accounts ---------------------------------------------------------------------

TEST_F(WelcomeTest, ForgettingTheOnlyRecentAccountRemovesTheSection) {
  const auto orders = account("orders", "rg-shop", "s1");
  history::record_account(orders);
  sign_in();
  subscriptions({});
  auto w = mount();
  auto section = w->page.get(".welcome-box > .profile-section");
  EXPECT_EQ(section.get("h3").text(), "Recent");
  EXPECT_EQ(section.get(".profile-item > .profile-main > .profile-label").text(), "orders");
  EXPECT_EQ(section.get(".profile-item > .profile-main > .profile-sub").text(), "rg-shop");

  EXPECT_TRUE(w->click(".profile-actions > button:text('✕')"));
  // With its last row forgotten, the whole Recent section disappears and the history file is left
  // empty.
  EXPECT_FALSE(w->page.exists(".profile-section"));
  EXPECT_TRUE(history::load_accounts().empty());
  EXPECT_TRUE(opened.empty());
}

TEST_F(WelcomeTest, OpeningRecordsTheAccountBeforeTheWindowOpens) {
  const auto billing = account("billing", "rg-pay", "s1");
  const auto orders = account("orders", "rg-shop", "s1");
  sign_in();
  subscriptions({{"s1", "Prod"}});
  accounts("s1", {billing, orders});
  auto w = mount();
  EXPECT_FALSE(w->page.exists(".profile-section"));

  w->change("select", "orders");
  EXPECT_TRUE(w->click("button:text('Connect →')"));
  ASSERT_EQ(opened, std::vector<CosmosAccount>{orders});
  // The history already held the account when the opener ran, so recording comes before opening.
  EXPECT_EQ(recent_when_opened[0], std::vector<CosmosAccount>{orders});
  EXPECT_EQ(w->page.texts(".profile-label"), std::vector<std::string>{"orders"});
  // The page itself stays as it was.
  EXPECT_EQ(w->page.get("select").value(), "orders");
  EXPECT_FALSE(w->page.get("button:text('Connect →')").disabled());

  w->change("select", "billing");
  w->click("button:text('Connect →')");
  // Each opening puts its account at the front of the recent list.
  EXPECT_EQ(w->page.texts(".profile-label"), (std::vector<std::string>{"billing", "orders"}));

  // "Open →" on a row moves it to the front and opens it.
  auto rows = w->page.all(".profile-item");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].get("button.btn-open").attr("title"), "Open this account");
  // The second row is "orders"; opening it moves it back to the front.
  rows[1].get("button.btn-open").click();
  w->settle();
  EXPECT_EQ(opened, (std::vector<CosmosAccount>{orders, billing, orders}));
  // The history already had "orders" moved to the front when the third opening ran.
  EXPECT_EQ(recent_when_opened[2], (std::vector<CosmosAccount>{orders, billing}));
  EXPECT_EQ(w->page.texts(".profile-label"), (std::vector<std::string>{"orders", "billing"}));
}

}  // namespace

// The workspace's scan lifecycle: the cache shown at once with a rescan behind
// it, the foreground scan, refused scans and the role grant, the top bar.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "screens/home/home.hpp"
#include "screens/home/home_state.hpp"
#include "services/cache.hpp"
#include "support/az_command_lines.hpp"
#include "support/home_workspace.hpp"

namespace {

using namespace std::chrono_literals;
namespace cache = services::cache;
namespace home = screens::home;
namespace lines = test_support::az_lines;
using services::cosmos::ContainerSchema;
using test_support::az_fails;
using test_support::az_ok;
using test_support::AzArgs;
using test_support::CosmosFault;
using test_support::delayed_request;

const std::string PRINCIPAL = "6f1c0d2e-aaaa-bbbb-cccc-0123456789ab";
const std::string GRANTED =
    "The Data Reader role was granted. A new role can take a few minutes to apply; rescan if access is still refused.";
const std::string SCOPE =
    "/subscriptions/sub-1/resourceGroups/rg-shop/providers/Microsoft.DocumentDB/databaseAccounts/shop-acct";

std::vector<std::string> paths(const std::vector<ContainerSchema>& schemas) {
  std::vector<std::string> out;
  for (const auto& s : schemas) out.push_back(s.path());
  return out;
}

class HomeScan : public ::testing::Test {
 protected:
  // Query and listing requests the server has received.
  std::size_t request_count() const { return ws.server.requests().size(); }

  std::string main_text(const ui::TestWindow& w) const { return w.page.get(".main-screen").text(); }
  std::optional<ui::TestNode> scan_tag(const ui::TestWindow& w) const { return w.page.find(".topbar .scan-state"); }
  ui::TestNode rescan(const ui::TestWindow& w) const { return w.page.get(".topbar button:text('\u21BB Rescan')"); }

  // The grant's two az runs answer as given.
  AzArgs answer_grant(test_support::AzReply assignment_reply) {
    ws.sign_in.az().answer(lines::user, az_ok(PRINCIPAL + "\n"));
    AzArgs assignment = lines::assignment("sub-1", "rg-shop", "shop-acct", PRINCIPAL, SCOPE);
    ws.sign_in.az().answer(assignment, std::move(assignment_reply));
    return assignment;
  }
  std::size_t az_calls(const AzArgs& args) {
    auto calls = ws.sign_in.az().calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), args));
  }

  test_support::HomeWorkspace ws;
};

// ---- pure parts ------------------------------------------------------------------------

TEST(Reconcile, AChoiceOfTheUsersStandsWhileAnyOtherFollowsTheBestCandidate) {
  struct Case {
    std::string current;
    bool by_user;
    std::vector<std::string> ids;
    std::string expected;
    bool expected_by_user;
  };
  const std::vector<Case> cases{
      {"", false, {}, "", false},            // nothing to choose from
      {"", false, {"b", "a"}, "b", false},   // the best candidate is taken
      {"a", false, {"b", "a"}, "b", false},  // a choice the user did not make follows the best
      {"a", true, {"b", "a"}, "a", true},    // the user's choice stands, even when not the best
      {"gone", true, {"b", "a"}, "b", false},  // a vanished choice of the user's gives way to the best
      {"gone", true, {}, "", false},         // also without any candidate
      {"gone", false, {}, "", false},
      {"A", true, {"a"}, "a", false},        // exact comparison
  };
  for (const Case& c : cases) {
    ui::Signal<std::string> choice(c.current);
    ui::Signal<bool> by_user(c.by_user);
    home::reconcile(choice, by_user, c.ids);
    EXPECT_EQ(choice.peek(), c.expected) << "from '" << c.current << "'";
    EXPECT_EQ(by_user.peek(), c.expected_by_user) << "from '" << c.current << "'";
  }
}

TEST(Reconcile, ChoosingNothingHandsTheChoiceBack) {
  ui::Signal<std::string> choice("");
  ui::Signal<bool> by_user(false);
  home::choose(choice, by_user, "a");
  home::reconcile(choice, by_user, {"b", "a"});
  EXPECT_EQ(choice.peek(), "a");
  // Cleared by the user: empty until the candidates next change, then the best again.
  home::choose(choice, by_user, "");
  EXPECT_EQ(choice.peek(), "");
  EXPECT_FALSE(by_user.peek());
  home::reconcile(choice, by_user, {"b", "a"});
  EXPECT_EQ(choice.peek(), "b");
}

TEST(GrantHint, OnlyAFailedScanNamingStatus403) {
  EXPECT_TRUE(home::grant_hint(home::ScanFailed{"query_items: 403 Forbidden: not allowed"}));
  EXPECT_TRUE(home::grant_hint(home::ScanFailed{"Grant failed: Code: 403"}));
  EXPECT_FALSE(home::grant_hint(home::ScanFailed{"query_items: 401 Unauthorized"}));
  EXPECT_FALSE(home::grant_hint(home::ScanFailed{"Forbidden: the request is forbidden"}));
  EXPECT_FALSE(home::grant_hint(home::Ready{}));
  EXPECT_FALSE(home::grant_hint(home::Scanning{}));
}

// ---- the top bar -----------------------------------------------------------------------

TEST_F(HomeScan, TopBarNamesTheAccountAndSwitchesTabsAndTheme) {
  ws.seed_shop();
  auto w = ws.mount();
  EXPECT_EQ(w->page.get(".topbar h1").text(), "qor-tracing");
  EXPECT_EQ(w->page.get(".topbar .account-tag").text(), "shop-acct  (rg-shop)");

  auto tabs = w->page.all(".topbar-tabs .topbar-group button");
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].text(), "\u2699");
  EXPECT_EQ(tabs[0].attr("title"), "Setup \u2014 what we trace on, and the containers we found");
  EXPECT_EQ(tabs[1].text(), "\U0001F50E");
  EXPECT_EQ(tabs[1].attr("title"), "Trace \u2014 follow one key value across the containers");
  // The workspace opens on the trace tab.
  EXPECT_EQ(tabs[0].attr("class"), "topbar-tab");
  EXPECT_EQ(tabs[1].attr("class"), "topbar-tab active");
  w->click(".topbar-tab:text('\u2699')");
  EXPECT_EQ(w->page.get(".topbar-tab:text('\u2699')").attr("class"), "topbar-tab active");
  EXPECT_EQ(w->page.get(".topbar-tab:text('\U0001F50E')").attr("class"), "topbar-tab");

  // Dark theme: the sun, and the title names the mode a click switches to.
  EXPECT_EQ(w->page.get("button.btn-theme").text(), "\u2600\uFE0F");
  EXPECT_EQ(w->page.get("button.btn-theme").attr("title"), "Switch to light mode");
  w->click("button.btn-theme");
  EXPECT_TRUE(ws.light_mode.peek());
  EXPECT_EQ(w->page.get("button.btn-theme").text(), "\U0001F319");
  EXPECT_EQ(w->page.get("button.btn-theme").attr("title"), "Switch to dark mode");

  EXPECT_EQ(ws.backs, 0);
  w->click("button.btn-back:text('\u2039 Back')");
  EXPECT_EQ(ws.backs, 1);
}

TEST_F(HomeScan, EmptyResourceGroupShowsEmptyParentheses) {
  ws.account.resource_group = "";
  ws.seed_shop();
  auto w = ws.mount();
  EXPECT_EQ(w->page.get(".account-tag").text(), "shop-acct  ()");
}

// ---- scanning --------------------------------------------------------------------------

TEST_F(HomeScan, WithoutCacheAForegroundScanShowsSamplingThenTheSchemas) {
  ws.seed_shop();
  // The first request waits, so the scan is still under way when the page is looked at.
  ws.server.set_faults({delayed_request(1, 300)});
  auto w = ws.mount_unsettled();
  EXPECT_EQ(w->page.get(".main-screen > .panel").text(), "Sampling containers...");
  ASSERT_TRUE(scan_tag(*w));
  EXPECT_EQ(scan_tag(*w)->text(), "refreshing\u2026");
  EXPECT_TRUE(w->page.exists(".scan-state > span.dot.pulse"));
  EXPECT_TRUE(rescan(*w).disabled());
  EXPECT_FALSE(cache::load(ws.account.document_endpoint));

  w->settle();
  EXPECT_EQ(main_text(*w).find("Sampling containers..."), std::string::npos);
  EXPECT_EQ(scan_tag(*w)->text(), "sampled just now");
  EXPECT_FALSE(rescan(*w).disabled());
  // The scan is cached under the account's endpoint.
  auto cached = cache::load(ws.account.document_endpoint);
  ASSERT_TRUE(cached);
  EXPECT_EQ(paths(cached->schemas), (std::vector<std::string>{"shop/orders", "shop/payments", "shop/audit"}));
  // The best key is chosen by itself: the trace tab offers to follow one of its values.
  EXPECT_EQ(w->page.get(".follow-panel label").text(), "Follow one value of orderId");
}

TEST_F(HomeScan, ACachedScanShowsAtOnceAndIsRefreshedBehindIt) {
  // An older scan of the account knew one container.
  cache::save(ws.account.document_endpoint, {ContainerSchema{"old", "things", 1, {}}});
  ws.seed_shop();
  ws.server.set_faults({delayed_request(1, 300)});
  auto w = ws.mount_unsettled();
  // Ready at once with the cached schemas; never the sampling panel.
  EXPECT_FALSE(w->page.exists(".main-screen > .panel:text('Sampling containers...')"));
  EXPECT_EQ(scan_tag(*w)->text(), "refreshing\u2026");
  EXPECT_TRUE(rescan(*w).disabled());
  // No key among the cached schemas: the hint.
  EXPECT_EQ(w->page.get(".main-screen .az-hint").text(),
            "No correlation key chosen yet \u2014 pick one in Setup \u2699 first.");
  // (Only what is ready runs: the scan is still waiting for the server.)
  w->page.get(".topbar-tab:text('\u2699')").click();
  w->exec.poll();
  EXPECT_EQ(w->page.texts(".container-name"), std::vector<std::string>{"old / things"});

  w->settle();
  EXPECT_EQ(scan_tag(*w)->text(), "sampled just now");
  EXPECT_EQ(w->page.texts(".container-name"),
            (std::vector<std::string>{"shop / orders", "shop / payments", "shop / audit"}));
  EXPECT_EQ(paths(cache::load(ws.account.document_endpoint)->schemas),
            (std::vector<std::string>{"shop/orders", "shop/payments", "shop/audit"}));
}

TEST_F(HomeScan, FailedBackgroundScanKeepsTheCachedDataAndShowsStale) {
  ws.seed_shop();
  cache::save(ws.account.document_endpoint, {ContainerSchema{"old", "things", 1, {}}});
  const std::int64_t saved_at = cache::load(ws.account.document_endpoint)->scanned_at;
  ws.server.set_faults({CosmosFault::status_on("shop", "payments", 500, "the service is unwell")});
  auto w = ws.mount();

  auto tag = scan_tag(*w);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->attr("class"), "scan-state stale");
  EXPECT_EQ(tag->text(), "refresh failed \u2014 showing cached");
  EXPECT_TRUE(w->page.exists(".scan-state > span.dot.error"));
  const std::string error = tag->attr("title").value_or("");
  EXPECT_NE(error.find("500"), std::string::npos) << error;
  EXPECT_NE(error.find("the service is unwell"), std::string::npos) << error;
  // The main area keeps the cached scan; the cache file is untouched.
  EXPECT_FALSE(w->page.exists(".az-error"));
  w->click(".topbar-tab:text('\u2699')");
  EXPECT_EQ(w->page.texts(".container-name"), std::vector<std::string>{"old / things"});
  EXPECT_EQ(cache::load(ws.account.document_endpoint)->scanned_at, saved_at);
  EXPECT_EQ(paths(cache::load(ws.account.document_endpoint)->schemas), std::vector<std::string>{"old/things"});

  // A rescan clears the error at its start and, when it succeeds, shows the new scan.
  ws.server.clear_faults();
  w->page.get(".topbar button:text('\u21BB Rescan')").click();
  w->exec.poll();
  EXPECT_EQ(scan_tag(*w)->attr("class"), "scan-state");
  EXPECT_EQ(scan_tag(*w)->text(), "refreshing\u2026");
  w->settle();
  EXPECT_EQ(scan_tag(*w)->text(), "sampled just now");
  EXPECT_EQ(w->page.texts(".container-name"),
            (std::vector<std::string>{"shop / orders", "shop / payments", "shop / audit"}));
}

TEST_F(HomeScan, AnAccountWithoutContainersIsReadyWithNothingToSetUp) {
  auto w = ws.mount();
  EXPECT_EQ(scan_tag(*w)->text(), "sampled just now");
  EXPECT_EQ(w->page.get(".main-screen .az-hint").text(),
            "No correlation key chosen yet \u2014 pick one in Setup \u2699 first.");
  w->click(".topbar-tab:text('\u2699')");
  // No trace set-up without schemas; the rule editor and the container list remain.
  EXPECT_FALSE(w->page.exists(".key-panel"));
  EXPECT_TRUE(w->page.exists("h3:text('Error rules')"));
  EXPECT_TRUE(w->page.exists(".panel:text('No databases/containers found in this account.')"));
  // Nothing found writes no cache file.
  EXPECT_FALSE(cache::load(ws.account.document_endpoint));
}

TEST_F(HomeScan, GoingBackDuringAScanAbandonsIt) {
  ws.seed_shop();
  ws.server.set_faults({delayed_request(1, 300)});
  auto w = ws.mount_unsettled();
  ws.shown.set(false);  // the window returns to the picker
  w->settle();
  EXPECT_TRUE(w->page.exists(".picker"));
  EXPECT_FALSE(cache::load(ws.account.document_endpoint));
}

// ---- answers the client cannot use, and tasks that throw ------------------------------------

TEST_F(HomeScan, AnAnswerWithANumberTooLargeForADoubleFailsTheScanAndRescanIsOffered) {
  ws.seed_shop();
  CosmosFault huge;
  huge.path = "/dbs/shop/colls/payments/docs";
  huge.query = true;
  huge.status = 200;
  huge.body = R"({"_rid":"","Documents":[{"id":"p0","amount":1e400}],"_count":1})";
  ws.server.set_faults({huge});
  auto w = ws.mount();
  EXPECT_EQ(w->page.get(".main-screen .panel > .az-error").text(),
            "Scan failed: query_items item: the service's answer holds a number outside the double range");
  EXPECT_FALSE(rescan(*w).disabled());
  EXPECT_FALSE(cache::load(ws.account.document_endpoint));

  ws.server.clear_faults();
  rescan(*w).click();
  w->settle();
  EXPECT_EQ(w->page.texts(".scan-state"), std::vector<std::string>{"sampled just now"});
}

TEST_F(HomeScan, AScanTaskEndedByAnExceptionEndsTheScanWithItsText) {
  rt::TestExecutor exec;
  rt::ExecutorScope installed(exec);
  auto throws = []() -> rt::Task<home::ScanResult> {
    co_await rt::sleep(std::chrono::milliseconds(5));
    throw std::runtime_error("the scan broke");
  };
  for (bool background : {false, true}) {
    const home::LoadState before = background ? home::LoadState(home::Ready{}) : home::LoadState(home::Scanning{});
    home::StartScan scan{.endpoint = ws.account.document_endpoint,
                         .load_state = ui::Signal<home::LoadState>(before),
                         .schemas = ui::Signal<std::vector<ContainerSchema>>(std::vector<ContainerSchema>{}),
                         .refreshing = ui::Signal<bool>(true),
                         .refresh_error = ui::Signal<std::optional<std::string>>(std::nullopt),
                         .scanned_at = ui::Signal<std::optional<std::int64_t>>(std::nullopt),
                         .workspace = {}};
    rt::block_on(home::scan_task(scan, background, throws()));
    EXPECT_FALSE(scan.refreshing.peek()) << "Rescan is offered again";
    if (background) {
      EXPECT_EQ(scan.load_state.peek(), before);
      EXPECT_EQ(scan.refresh_error.peek(), "the scan broke");
    } else {
      EXPECT_EQ(scan.load_state.peek(), home::LoadState(home::ScanFailed{"the scan broke"}));
    }
  }
}

// ---- refused scans and the role grant ------------------------------------------------------

TEST_F(HomeScan, ARefusedScanOffersTheGrantWhichRescansTwoSecondsLater) {
  ws.seed_shop();
  ws.server.set_faults({CosmosFault::status_on("shop", "orders", 403, "Request blocked by Auth")});
  const AzArgs assignment = answer_grant(az_ok(R"({"id":"assignment"})"));
  auto w = ws.mount();

  const std::string failure = w->page.get(".main-screen .panel > .az-error").text();
  EXPECT_TRUE(failure.starts_with("Scan failed: ")) << failure;
  EXPECT_NE(failure.find("403"), std::string::npos) << failure;
  EXPECT_EQ(w->page.get(".main-screen .panel > p").text(),
            "Cosmos data-plane access is governed by a separate SQL role assignment from ARM RBAC. "
            "Grant yourself Built-in Data Reader on this account and retry.");
  EXPECT_EQ(w->page.get(".main-screen .panel > p").attr("style"), "font-size:12px; color:var(--text2); margin-top:8px;");
  auto offer = w->page.get(".main-screen .panel > button.btn");
  EXPECT_EQ(offer.text(), "Grant myself Data Reader");
  EXPECT_EQ(offer.attr("style"), "margin-top:8px;");
  EXPECT_FALSE(offer.disabled());
  EXPECT_FALSE(scan_tag(*w));  // a failed foreground scan leaves no sampling time and no refresh error

  offer.click();
  w->exec.poll();
  EXPECT_EQ(w->page.get(".main-screen .panel > button.btn").text(), "Granting...");
  EXPECT_TRUE(w->page.get(".main-screen .panel > button.btn").disabled());

  // The grant ends: the panel says so and offers a rescan; nothing else happens for 2 s.
  ws.server.clear_faults();
  w->settle();
  EXPECT_EQ(az_calls(lines::user), 1u);
  EXPECT_EQ(az_calls(assignment), 1u);
  EXPECT_EQ(w->page.get(".main-screen .panel > p.az-hint").text(), GRANTED);
  EXPECT_FALSE(w->page.exists(".main-screen button:text('Grant myself Data Reader')"));
  EXPECT_FALSE(w->page.get(".main-screen .panel > button:text('\u21BB Rescan')").disabled());
  ws.server.clear_requests();
  w->advance(1999ms);
  EXPECT_EQ(request_count(), 0u);
  EXPECT_TRUE(w->page.exists(".main-screen .az-error"));

  w->advance(1ms);
  EXPECT_GT(request_count(), 0u);
  EXPECT_FALSE(w->page.exists(".main-screen .az-error"));
  EXPECT_EQ(scan_tag(*w)->text(), "sampled just now");
  EXPECT_EQ(w->page.get(".follow-panel label").text(), "Follow one value of orderId");
}

// On the real service a new role can take minutes to apply: the scan after
// the grant is often refused again.
TEST_F(HomeScan, AScanStillRefusedAfterTheGrantTellsItInThePanel) {
  ws.seed_shop();
  ws.server.set_faults({CosmosFault::status_on("shop", "orders", 403, "Request blocked by Auth")});
  answer_grant(az_ok(""));
  auto w = ws.mount();
  w->click(".main-screen .panel > button.btn");
  ws.server.set_faults({CosmosFault::status_on("shop", "orders", 403, "the role is not in effect yet")});
  w->advance(2s);

  // That scan's error replaces the panel's message, under which the grant's note stays.
  const std::string failure = w->page.get(".main-screen .az-error").text();
  EXPECT_TRUE(failure.starts_with("Scan failed: ")) << failure;
  EXPECT_NE(failure.find("the role is not in effect yet"), std::string::npos) << failure;
  EXPECT_EQ(w->page.get(".main-screen .panel > p.az-hint").text(), GRANTED);
  // Nothing scanned is shown, so the top bar claims nothing cached.
  EXPECT_FALSE(scan_tag(*w));

  // Minutes later the role applies, and the panel's Rescan shows the data.
  ws.server.clear_faults();
  w->click(".main-screen .panel > button:text('\u21BB Rescan')");
  EXPECT_FALSE(w->page.exists(".main-screen .az-error"));
  EXPECT_EQ(scan_tag(*w)->text(), "sampled just now");
}

TEST_F(HomeScan, ARescanThatFailsWhileNothingIsShownReplacesThePanelsMessage) {
  ws.seed_shop();
  ws.server.set_faults({CosmosFault::status_on("shop", "orders", 500, "first trouble")});
  auto w = ws.mount();
  EXPECT_NE(w->page.get(".main-screen .az-error").text().find("first trouble"), std::string::npos);

  ws.server.set_faults({CosmosFault::status_on("shop", "orders", 500, "second trouble")});
  w->click(".topbar button:text('\u21BB Rescan')");
  const std::string failure = w->page.get(".main-screen .az-error").text();
  EXPECT_TRUE(failure.starts_with("Scan failed: ")) << failure;
  EXPECT_NE(failure.find("second trouble"), std::string::npos) << failure;
  EXPECT_EQ(failure.find("first trouble"), std::string::npos) << failure;
  EXPECT_FALSE(w->page.exists(".main-screen button"));  // a 500 offers no grant
  EXPECT_FALSE(scan_tag(*w));
}

TEST_F(HomeScan, AFailedGrantShowsBothPrefixesAndTheAzSummaryAndOffersAgainOnlyFor403) {
  ws.seed_shop();
  ws.server.set_faults({CosmosFault::status_on("shop", "orders", 403, "Request blocked by Auth")});
  answer_grant(az_fails("ERROR: (AuthorizationFailed) Status 403: the client may not assign roles.\n"
                        "Code: AuthorizationFailed\nMessage: details that the summary leaves out\n"));
  auto w = ws.mount();
  w->click(".main-screen .panel > button.btn");
  EXPECT_EQ(w->page.get(".main-screen .az-error").text(),
            "Scan failed: Grant failed: (AuthorizationFailed) Status 403: the client may not assign roles.");
  auto again = w->page.get(".main-screen .panel > button.btn");
  EXPECT_EQ(again.text(), "Grant myself Data Reader");
  EXPECT_FALSE(again.disabled());
  EXPECT_FALSE(w->page.exists(".main-screen .az-hint"));
  // No rescan follows a failed grant.
  ws.server.clear_requests();
  w->advance(5s);
  EXPECT_EQ(request_count(), 0u);

  answer_grant(az_fails("ERROR: The subscription was not found.\n"));
  w->click(".main-screen .panel > button.btn");
  EXPECT_EQ(w->page.get(".main-screen .az-error").text(),
            "Scan failed: Grant failed: The subscription was not found.");
  EXPECT_FALSE(w->page.exists(".main-screen .panel > button"));
}

// A Rescan pressed during the grant may still run when the pause ends (the
// test clock cannot move while the server answers, so the task runs alone).
TEST_F(HomeScan, AfterTheGrantsPauseAScanAlreadyRunningIsTheOnlyScan) {
  answer_grant(az_ok(""));
  rt::TestExecutor exec;
  rt::ExecutorScope installed(exec);
  home::StartScan start_scan{.endpoint = ws.account.document_endpoint,
                             .load_state = ui::Signal<home::LoadState>(home::ScanFailed{"403"}),
                             .schemas = ui::Signal<std::vector<ContainerSchema>>(std::vector<ContainerSchema>{}),
                             .refreshing = ui::Signal<bool>(true),
                             .refresh_error = ui::Signal<std::optional<std::string>>("earlier"),
                             .scanned_at = ui::Signal<std::optional<std::int64_t>>(std::nullopt),
                             .workspace = {}};
  ui::Signal<bool> granting(true);
  ui::Signal<bool> granted(false);
  rt::block_on(home::grant_task(ws.account, start_scan, granting, granted, start_scan.load_state));
  EXPECT_FALSE(granting.peek());
  EXPECT_TRUE(granted.peek());
  EXPECT_EQ(exec.now(), std::chrono::milliseconds(2000));
  // No scan start: the running scan's refresh error (cleared by every start) stands.
  EXPECT_EQ(start_scan.refresh_error.peek(), "earlier");
  EXPECT_EQ(start_scan.load_state.peek(), home::LoadState(home::ScanFailed{"403"}));

  // Without a running scan, the pause ends in a background scan start.
  start_scan.refreshing.set(false);
  granting.set(true);
  rt::block_on(home::grant_task(ws.account, start_scan, granting, granted, start_scan.load_state));
  EXPECT_TRUE(start_scan.refreshing.peek());
  EXPECT_EQ(start_scan.refresh_error.peek(), std::nullopt);
  EXPECT_EQ(start_scan.load_state.peek(), home::LoadState(home::ScanFailed{"403"}));
}

}  // namespace

// Following values in the workspace: the trace and the recent values, the
// document panel, regrouping, overlapping follows, the automatic follow of the
// most recent value, and the key choices.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "screens/home/follow.hpp"
#include "screens/home/home.hpp"
#include "screens/home/shorten.hpp"
#include "services/cache.hpp"
#include "services/discover.hpp"
#include "rt/executor.hpp"
#include "services/history.hpp"
#include "support/home_workspace.hpp"

namespace {

using namespace std::chrono_literals;
namespace history = services::history;
using history::Entry;
using test_support::delayed_request;

constexpr const char* INPUT = ".follow-panel input";
constexpr const char* FOLLOW = ".follow-panel button.btn-primary";
constexpr const char* TITLE = ".trace-panel .panel-head h3";
constexpr const char* SETUP_TAB = ".topbar-tab:text('\u2699')";
constexpr const char* TRACE_TAB = ".topbar-tab:text('\U0001F50E')";
constexpr const char* FOLLOWING = ".main-screen .panel:text('Following the value across containers...')";

class HomeFollow : public ::testing::Test {
 protected:
  // Types the value and presses "Follow →"; the follow is over afterwards.
  void follow(ui::TestWindow& w, const std::string& value) {
    w.input(INPUT, value);
    w.click(FOLLOW);
  }
  std::string title(const ui::TestWindow& w) const { return w.page.get(TITLE).text(); }
  std::vector<Entry> stored_recent() const {
    auto store = history::read();
    auto found = store.accounts.find(ws.account.document_endpoint);
    return found == store.accounts.end() ? std::vector<Entry>{} : found->second;
  }
  // Document queries the server has received.
  std::size_t query_count() const {
    std::size_t n = 0;
    for (const auto& r : ws.server.requests()) n += r.query ? 1 : 0;
    return n;
  }
  // Lets the real answers come in for `d` of real time, running only what is ready.
  static void poll_for(ui::TestWindow& w, std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      w.exec.poll();
      std::this_thread::sleep_for(5ms);
    }
    w.exec.poll();
  }
  // Chooses `value` in the set-up panel's n-th list (key, order by, rows, step label).
  void choose(ui::TestWindow& w, std::size_t n, const std::string& value) {
    w.page.all(".key-panel .role-grid select").at(n).change(value);
    w.settle();
  }
  // The value of the option marked selected in the set-up panel's n-th list.
  std::string setup_choice(const ui::TestWindow& w, std::size_t n) const {
    auto selects = w.page.all(".key-panel .role-grid select");
    for (const auto& option : selects.at(n).all("option")) {
      if (option.selected()) return option.value();
    }
    return "(none)";
  }

  test_support::HomeWorkspace ws;
};

TEST_F(HomeFollow, AFollowRecordsTheValueAndDrawsItsTrace) {
  ws.seed_shop();
  auto w = ws.mount();
  EXPECT_EQ(w->page.get(INPUT).value(), "");  // nothing followed before on this account
  w->input(INPUT, "ORD-1003");

  ws.server.set_faults({delayed_request(1, 300)});
  w->page.get(FOLLOW).click();
  w->exec.poll();
  // While it runs: the follow panel, then the notice in place of any trace.
  auto parts = w->page.get(".main-screen > div").children();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[0].has_class("follow-panel"));
  EXPECT_EQ(parts[1].text(), "Following the value across containers...");
  EXPECT_EQ(w->page.get(FOLLOW).text(), "Following...");
  // Remembered before anything was queried.
  EXPECT_EQ(stored_recent(), (std::vector<Entry>{{"ORD-1003", "orderId"}}));

  w->settle();
  EXPECT_FALSE(w->page.exists(FOLLOWING));
  EXPECT_EQ(title(*w), "orderId = ORD-1003");
  EXPECT_EQ(w->page.texts(".lane-name"), (std::vector<std::string>{"shop/orders", "shop/payments"}));
  EXPECT_EQ(w->page.count(".block"), 2u);
  EXPECT_NE(w->page.get(".off-path").text().find("shop/audit"), std::string::npos);
  EXPECT_EQ(w->page.texts(".recent-chip"), std::vector<std::string>{"ORD-1003"});
  EXPECT_EQ(w->page.get(FOLLOW).text(), "Follow \u2192");

  // A second value goes to the front of the recent values.
  follow(*w, "ORD-1005");
  EXPECT_EQ(title(*w), "orderId = ORD-1005");
  EXPECT_EQ(stored_recent(), (std::vector<Entry>{{"ORD-1005", "orderId"}, {"ORD-1003", "orderId"}}));
  EXPECT_EQ(w->page.texts(".recent-chip"), (std::vector<std::string>{"ORD-1005", "ORD-1003"}));
}

TEST_F(HomeFollow, ClickingACardTogglesItsDocumentBesideTheTrace) {
  ws.seed_shop();
  auto w = ws.mount();
  follow(*w, "ORD-1003");
  auto cards = w->page.all(".block");
  ASSERT_EQ(cards.size(), 2u);
  const std::string first_label = *cards[0].attr("title");
  const std::string second_label = *cards[1].attr("title");

  w->page.all(".block")[0].click();
  w->settle();
  ASSERT_TRUE(w->page.exists(".screen-split > aside.doc-panel"));
  EXPECT_EQ(w->page.get(".doc-panel h3").text(), first_label);
  EXPECT_EQ(w->page.get(".doc-panel .doc-source").text(), "shop/orders");
  EXPECT_TRUE(w->page.all(".block")[0].has_class("selected"));

  // Another card switches the panel to it; the same card again closes it.
  w->page.all(".block")[1].click();
  w->settle();
  EXPECT_EQ(w->page.get(".doc-panel h3").text(), second_label);
  EXPECT_EQ(w->page.get(".doc-panel .doc-source").text(), "shop/payments");
  w->page.all(".block")[1].click();
  w->settle();
  EXPECT_FALSE(w->page.exists(".doc-panel"));

  // The set-up tab hides the panel without forgetting the selection.
  w->page.all(".block")[0].click();
  w->settle();
  w->click(SETUP_TAB);
  EXPECT_FALSE(w->page.exists(".doc-panel"));
  w->click(TRACE_TAB);
  EXPECT_EQ(w->page.get(".doc-panel h3").text(), first_label);

  // Its close button, and any new follow, close it.
  w->click(".doc-panel .doc-head button.btn");
  EXPECT_FALSE(w->page.exists(".doc-panel"));
  w->page.all(".block")[0].click();
  w->settle();
  follow(*w, "ORD-1004");
  EXPECT_FALSE(w->page.exists(".doc-panel"));
  EXPECT_FALSE(w->page.exists(".block.selected"));
}

TEST_F(HomeFollow, ALaneFieldRegroupsTheTraceWithoutQuerying) {
  ws.seed_shop();
  auto w = ws.mount();
  follow(*w, "ORD-1003");  // its order failed, its payment is ok
  ws.server.clear_requests();

  w->change(".rows-pick select", "status");
  EXPECT_EQ(w->page.texts(".lane-name"), (std::vector<std::string>{"failed", "ok"}));
  EXPECT_EQ(ws.server.requests().size(), 0u);
  // The same choice shows in the set-up panel, and back again.
  w->click(SETUP_TAB);
  EXPECT_EQ(setup_choice(*w, 2), "status");
  choose(*w, 2, "");
  w->click(TRACE_TAB);
  EXPECT_EQ(w->page.texts(".lane-name"), (std::vector<std::string>{"shop/orders", "shop/payments"}));
}

TEST_F(HomeFollow, TheLastFollowStartedWinsWhenItEndsFirst) {
  ws.seed_shop();
  auto w = ws.mount();
  // Suggestions give rows that can be picked while a follow runs.
  w->input(INPUT, "ORD-100");
  w->advance(350ms);
  ASSERT_EQ(w->page.count(".suggest-row"), 10u);

  // The first follow's first request waits; the second's do not.
  ws.server.set_faults({delayed_request(1, 800, "/dbs/shop/colls/orders/docs")});
  w->page.get(".suggest-row:text('ORD-1001')").click();
  w->exec.poll();
  w->page.get(INPUT).input("ORD-100");  // the rows show again
  w->exec.poll();
  w->page.get(".suggest-row:text('ORD-1002')").click();
  w->exec.poll();
  EXPECT_TRUE(w->page.exists(FOLLOWING));

  w->settle();  // both follows are over; the first ended last
  EXPECT_FALSE(w->page.exists(FOLLOWING));
  EXPECT_EQ(title(*w), "orderId = ORD-1002");
  EXPECT_EQ(stored_recent().front(), (Entry{"ORD-1002", "orderId"}));
}

TEST_F(HomeFollow, AnEarlierFollowEndingFirstChangesNothing) {
  ws.seed_shop();
  auto w = ws.mount();
  w->input(INPUT, "ORD-100");
  w->advance(350ms);

  // Now the second follow's first request waits.
  ws.server.set_faults({delayed_request(2, 1500, "/dbs/shop/colls/orders/docs")});
  w->page.get(".suggest-row:text('ORD-1001')").click();
  w->exec.poll();
  w->page.get(INPUT).input("ORD-100");
  w->exec.poll();
  w->page.get(".suggest-row:text('ORD-1002')").click();
  poll_for(*w, 700ms);  // the first follow has ended by now
  EXPECT_TRUE(w->page.exists(FOLLOWING));
  EXPECT_FALSE(w->page.exists(".trace-panel"));

  w->settle();
  EXPECT_EQ(title(*w), "orderId = ORD-1002");
}

TEST_F(HomeFollow, TheMostRecentValueIsFollowedOnceWhenTheWorkspaceIsReady) {
  ws.seed_shop();
  history::record(ws.account.document_endpoint, {"ORD-1002", "someOtherKey"});
  history::record(ws.account.document_endpoint, {"ORD-1004", "orderId"});
  auto w = ws.mount();
  // Followed under the key chosen now, whatever key the entry names.
  EXPECT_EQ(title(*w), "orderId = ORD-1004");
  EXPECT_EQ(w->page.get(INPUT).value(), "ORD-1004");
  EXPECT_EQ(stored_recent().front(), (Entry{"ORD-1004", "orderId"}));

  // Another key later starts no second automatic follow.
  ws.server.clear_requests();
  w->click(SETUP_TAB);
  auto keys = w->page.all(".key-panel .role-grid select").at(0).all("option");
  ASSERT_GE(keys.size(), 3u);
  choose(*w, 0, keys[2].value());
  w->click(TRACE_TAB);
  EXPECT_EQ(query_count(), 0u);
  EXPECT_EQ(title(*w), "orderId = ORD-1004");
}

TEST_F(HomeFollow, WithACachedScanTheAutomaticFollowRunsBeforeTheRescanEnds) {
  ws.seed_shop();
  {
    auto first = ws.mount();  // scans and caches the account
  }
  history::record(ws.account.document_endpoint, {"ORD-1001", "orderId"});
  ws.server.clear_requests();
  // The rescan's first request and the follow's first query wait, so that both
  // are still under way when the page is looked at, however slow the build.
  test_support::CosmosFault listing = delayed_request(1, 300), query = listing;
  listing.query = false;
  query.query = true;
  ws.server.set_faults({listing, query});
  auto w = ws.mount_unsettled();
  // The cached scan is ready at once, and the follow started with it.
  EXPECT_TRUE(w->page.exists(FOLLOWING));
  EXPECT_EQ(w->page.get(".scan-state").text(), "refreshing\u2026");
  w->settle();
  EXPECT_EQ(title(*w), "orderId = ORD-1001");
}

TEST_F(HomeFollow, NoRecentValueMeansNoAutomaticFollow) {
  ws.seed_shop();
  ws.server.clear_requests();
  auto w = ws.mount();
  EXPECT_FALSE(w->page.exists(".trace-panel"));
  for (const auto& r : ws.server.requests()) EXPECT_FALSE(r.path.ends_with("/docs") && r.query && r.status == 0);
  EXPECT_TRUE(stored_recent().empty());
}

TEST_F(HomeFollow, ClearingTheKeyChoiceStopsFollowsUntilTheCandidatesChange) {
  ws.seed_shop();
  auto w = ws.mount();
  follow(*w, "ORD-1003");
  w->click(SETUP_TAB);
  choose(*w, 0, "");
  w->click(TRACE_TAB);
  // The trace stays; the follow panel is gone, so no follow can start.
  EXPECT_FALSE(w->page.exists(".follow-panel"));
  EXPECT_EQ(title(*w), "orderId = ORD-1003");

  // A rescan that finds the same candidates keeps the choice empty.
  w->click(".topbar button:text('\u21BB Rescan')");
  w->click(SETUP_TAB);
  EXPECT_EQ(setup_choice(*w, 0), "");
  // One that finds other candidates chooses the best key again.
  ws.server.add_container("shop", {.id = "refunds", .documents = test_support::order_docs(6, "payments")});
  w->click(".topbar button:text('\u21BB Rescan')");
  EXPECT_NE(setup_choice(*w, 0), "");
  w->click(TRACE_TAB);
  EXPECT_EQ(w->page.get(".follow-panel label").text(), "Follow one value of orderId");
}

TEST_F(HomeFollow, RescansKeepTheChoicesValid) {
  ws.seed_shop();
  auto w = ws.mount();
  w->click(SETUP_TAB);
  // The best candidates are chosen by themselves; the rows stay one per container.
  const auto expected = services::discover::analyze(services::cache::load(ws.account.document_endpoint)->schemas).labels;
  ASSERT_FALSE(expected.empty());
  EXPECT_NE(setup_choice(*w, 0), "");
  EXPECT_NE(setup_choice(*w, 1), "");
  EXPECT_EQ(setup_choice(*w, 2), "");
  EXPECT_EQ(setup_choice(*w, 3), expected.front().key);

  // The user's own choices stand through a rescan that finds the same candidates.
  choose(*w, 2, "status");
  choose(*w, 3, "status");
  choose(*w, 1, "");
  w->click(".topbar button:text('\u21BB Rescan')");
  EXPECT_EQ(setup_choice(*w, 2), "status");
  EXPECT_EQ(setup_choice(*w, 3), "status");
  EXPECT_EQ(setup_choice(*w, 1), "");

  // The status field disappears from the account: both choices of it are
  // dropped; the step label takes the best candidate, the rows stay empty.
  ws.server.reset();
  auto strip = [](std::vector<nlohmann::json> docs) {
    for (auto& d : docs) d.erase("status");
    return docs;
  };
  ws.server.add_container("shop", {.id = "orders", .documents = strip(test_support::order_docs(12, "orders"))});
  ws.server.add_container("shop", {.id = "payments", .documents = strip(test_support::order_docs(12, "payments"))});
  w->click(".topbar button:text('\u21BB Rescan')");
  const auto after = services::discover::analyze(services::cache::load(ws.account.document_endpoint)->schemas);
  ASSERT_FALSE(after.times.empty());
  EXPECT_EQ(setup_choice(*w, 2), "");
  EXPECT_NE(setup_choice(*w, 3), "status");
  EXPECT_EQ(setup_choice(*w, 3), after.labels.empty() ? "" : after.labels.front().key);
  // The candidates changed: the emptied order-by choice is filled again.
  EXPECT_EQ(setup_choice(*w, 1), after.times.front().key);
}

TEST_F(HomeFollow, AnAnswerTheClientCannotReadFailsItsLaneAndTheFollowEnds) {
  ws.seed_shop();
  auto w = ws.mount();
  test_support::CosmosFault huge;
  huge.path = "/dbs/shop/colls/payments/docs";
  huge.query = true;
  huge.status = 200;
  huge.body = R"({"_rid":"","Documents":[{"id":"p3","orderId":"ORD-1003","amount":1e400}],"_count":1})";
  ws.server.set_faults({huge});
  follow(*w, "ORD-1003");
  EXPECT_FALSE(w->page.exists(FOLLOWING));
  EXPECT_EQ(w->page.texts(".lane-name"), (std::vector<std::string>{"shop/orders", "shop/payments"}));
  EXPECT_EQ(w->page.texts(".lane-note.error"),
            std::vector<std::string>{
                "query failed: query_items item: the service's answer holds a number outside the double range"});
  EXPECT_EQ(w->page.get(FOLLOW).text(), "Follow \u2192");
}

TEST_F(HomeFollow, ALoneSurrogateInADocumentShowsAsTheReplacementCharacter) {
  ws.seed_shop();
  // What JavaScript stores for a text cut inside an emoji: its first half alone.
  ws.server.seed_text(R"({"databases": [{"id": "shop", "containers": [{"id": "payments", "documents": [
      {"id": "p-cut", "orderId": "ORD-1003", "createdAt": "2024-05-01T11:30:00Z", "step": "refund \ud83d",
       "status": "ok", "note": "caf\u00e9 \ud83d\ude00"}]}]}]})");
  auto w = ws.mount();
  EXPECT_EQ(w->page.get(".scan-state").text(), "sampled just now");  // the scan read every page
  follow(*w, "ORD-1003");
  EXPECT_EQ(w->page.texts(".lane-name"), (std::vector<std::string>{"shop/orders", "shop/payments"}));
  EXPECT_EQ(w->page.count(".block"), 3u);
  auto cut = w->page.find(".block:contains('refund \uFFFD')");
  ASSERT_TRUE(cut) << w->page.get(".trace-panel").html();
  EXPECT_EQ(cut->get(".block-label").text(), "p-cut");
  EXPECT_EQ(cut->texts(".fact-value"), (std::vector<std::string>{"ok", "refund \uFFFD", "caf\u00e9 \U0001F600"}));
  cut->click();
  w->settle();
  const std::string shown = w->page.get(".doc-panel .doc-json").text();
  EXPECT_NE(shown.find("\"step\": \"refund \uFFFD\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"note\": \"caf\u00e9 \U0001F600\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"orderId\": \"ORD-1003\""), std::string::npos) << shown;
}

TEST_F(HomeFollow, GoingBackDuringAFollowEndsIt) {
  ws.seed_shop();
  auto w = ws.mount();
  ws.server.clear_requests();
  test_support::CosmosFault slow;  // every request waits
  slow.delay_ms = 300;
  ws.server.set_faults({slow});
  // Found nowhere exactly: a follow left running would search fragments next.
  w->input(INPUT, "ORD-10");
  w->page.get(FOLLOW).click();
  w->exec.poll();
  ws.shown.set(false);  // the window returns to the picker
  w->settle();
  poll_for(*w, 800ms);
  EXPECT_TRUE(w->page.exists(".picker"));
  EXPECT_LE(query_count(), 2u) << "at most the first lookup of the two bound containers: no fragment round";
}

TEST_F(HomeFollow, AFollowTaskEndedByAnExceptionFailsEveryLane) {
  rt::TestExecutor exec;
  rt::ExecutorScope installed(exec);
  auto throws = []() -> rt::Task<services::trace::Trace> {
    co_await rt::sleep(std::chrono::milliseconds(5));
    throw std::runtime_error("the follow broke");
  };
  services::trace::TraceSpec spec;
  spec.value = "ORD-1003";
  spec.key.name = "orderId";
  ui::Signal<std::optional<platform::Shared<services::trace::Trace>>> fetched(std::nullopt);
  ui::Signal<bool> following(true);
  rt::block_on(screens::home::follow_task(throws(), {"shop/orders", "shop/audit"}, spec, fetched, following));
  EXPECT_FALSE(following.peek());
  ASSERT_TRUE(fetched.peek());
  const services::trace::Trace& t = *fetched.peek();
  EXPECT_EQ(t.value, "ORD-1003");
  EXPECT_EQ(t.key, "orderId");
  ASSERT_EQ(t.lanes.size(), 2u);
  for (const auto& lane : t.lanes) {
    EXPECT_EQ(lane.status, services::trace::LaneStatus::Failed) << lane.name;
    EXPECT_EQ(lane.error, "the follow broke");
  }
  EXPECT_EQ(t.lanes[0].name, "shop/orders");
  EXPECT_EQ(t.lanes[1].name, "shop/audit");
}

TEST_F(HomeFollow, RulesAndRecentValuesAreKeptInTheHistory) {
  ws.seed_shop();
  auto w = ws.mount();
  follow(*w, "ORD-1003");
  EXPECT_FALSE(w->page.exists(".trace-panel .chip.bad"));

  // A rule added in the set-up tab is stored and marks the failed order.
  w->click(SETUP_TAB);
  w->click(".field-list button[title='status']");
  w->input(".rule-form input[placeholder='e.g. 3']", "failed");
  w->click(".rule-form button:text('Add rule')");
  const auto rules = history::read().error_rules[ws.account.document_endpoint];
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].field, "status");
  EXPECT_EQ(rules[0].value, "failed");
  w->click(TRACE_TAB);
  EXPECT_EQ(w->page.get(".trace-panel .chip.bad").text(), "1 errored");

  // "clear" forgets the recent values and keeps the rules.
  w->click(".recent-clear");
  EXPECT_FALSE(w->page.exists(".recent-row"));
  EXPECT_TRUE(stored_recent().empty());
  EXPECT_EQ(history::read().error_rules[ws.account.document_endpoint].size(), 1u);

  // Removing the last rule removes the account's rules from the store.
  w->click(SETUP_TAB);
  w->click(".rule-drop");
  EXPECT_FALSE(history::read().error_rules.contains(ws.account.document_endpoint));
}

TEST_F(HomeFollow, TwoWindowsOfOneAccountKeepEachOthersRules) {
  ws.seed_shop();
  auto first = ws.mount();
  auto second = std::make_unique<ui::TestWindow>(ui::component(screens::home::Home, ws.props()));
  // Each window runs its tasks on its own executor: an action names its window.
  const auto in = [](ui::TestWindow& w, const auto& action) {
    rt::ExecutorScope scope(w.exec);
    action(w);
  };
  const auto add_rule = [](const std::string& field, const std::string& value) {
    return [=](ui::TestWindow& w) {
      w.click(SETUP_TAB);
      w.click(".field-list button[title='" + field + "']");
      w.input(".rule-form input[placeholder='e.g. 3']", value);
      w.click(".rule-form button:text('Add rule')");
    };
  };
  const auto chips = [](const ui::TestWindow& w) { return w.page.texts(".rule-list .rule-chip"); };
  const auto stored = [&] {
    const history::Store store = history::read();
    std::vector<std::string> labels;
    auto found = store.error_rules.find(ws.account.document_endpoint);
    if (found != store.error_rules.end()) {
      for (const auto& rule : found->second) labels.push_back(rule.label());
    }
    return labels;
  };
  using Labels = std::vector<std::string>;

  in(*second, add_rule("status", "failed"));
  EXPECT_EQ(chips(*second), Labels{"status = failed✕"});
  // The first window never saw that rule; its own addition keeps it.
  in(*first, add_rule("step", "paid"));
  EXPECT_EQ(stored(), (Labels{"status = failed", "step = paid"}));
  EXPECT_EQ(chips(*first), (Labels{"status = failed✕", "step = paid✕"}));
  EXPECT_EQ(chips(*second), Labels{"status = failed✕"});  // shown as it was until its own next change

  in(*second, add_rule("step", "placed"));
  EXPECT_EQ(stored(), (Labels{"status = failed", "step = paid", "step = placed"}));
  EXPECT_EQ(chips(*second), (Labels{"status = failed✕", "step = paid✕", "step = placed✕"}));

  // A removal takes out that one rule, also from a list the window had not seen whole.
  in(*first, [](ui::TestWindow& w) { w.click(".rule-chip:text('step = paid✕') .rule-drop"); });
  EXPECT_EQ(stored(), (Labels{"status = failed", "step = placed"}));
  EXPECT_EQ(chips(*first), (Labels{"status = failed✕", "step = placed✕"}));
}

}  // namespace

namespace {

TEST(Shorten, LongValuesKeepTheirHeadAndTail) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases{
      {"", ""},
      {"ORD-1003", "ORD-1003"},
      {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},                // 20 characters stay
      {"abcdefghijklmnopqrstu", "abcdefghij\u2026pqrstu"},             // 21 become 10 + … + 6
      {"0123456789-middle-part-abcdef", "0123456789\u2026abcdef"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"\U0001F50E123456789\u00e9ab\u4e2d\u4e2dxyz12345", "\U0001F50E123456789\u2026z12345"},
  };
  for (const Case& c : cases) EXPECT_EQ(screens::home::shorten(c.text), c.expected) << c.text;
  // Broken text is counted by its lead bytes and never cut inside a character.
  EXPECT_EQ(screens::home::shorten(std::string(25, '\x80')), std::string(25, '\x80'));
}

}  // namespace

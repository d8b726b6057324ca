// The workspace end to end: an account window in the real web view scans the
// local Cosmos DB server, follows one value and shows a document beside the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.hpp"
#include "services/history.hpp"
#include "support/e2e.hpp"
#include "support/home_workspace.hpp"
#include "ui/desktop/window.hpp"

namespace {

using namespace std::chrono_literals;
using ui::desktop::Window;

TEST(WorkspaceInTheWebView, FollowsAValueAndShowsItsTrace) {
  test_support::FakeSignIn sign_in;  // outlives the windows
  e2e::Session session;
  auto& server = test_support::CosmosServer::shared();
  server.add_container("shop", {.id = "orders", .documents = test_support::order_docs(12, "orders")});
  server.add_container("shop", {.id = "payments", .documents = test_support::order_docs(12, "payments")});
  server.add_container("shop", {.id = "audit", .documents = test_support::order_docs(3, "audit")});
  const services::az::CosmosAccount account{"shop-acct", "rg-shop", server.http_endpoint(), "sub-1"};
  // A rule, so that the failed order's card is drawn as an error.
  services::history::save_rules(account.document_endpoint, {{"status", "status", "failed"}});

  open_in_new_window(account);
  Window& w = *ui::desktop::windows().back();
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.follow-panel input') !== null"));
  EXPECT_EQ(e2e::text(w, ".account-tag"), "shop-acct  (rg-shop)");
  EXPECT_EQ(e2e::text(w, ".scan-state"), "sampled just now");
  EXPECT_EQ(e2e::text(w, ".follow-panel label"), "Follow one value of orderId");

  ASSERT_TRUE(e2e::input(w, ".follow-panel input", "ORD-1003"));
  ASSERT_TRUE(e2e::wait_for(w, "!document.querySelector('.follow-panel button.btn-primary').disabled"));
  ASSERT_TRUE(e2e::click(w, ".follow-panel button.btn-primary"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.trace-panel .block').length === 2"));
  EXPECT_EQ(e2e::text(w, ".trace-panel h3"), "orderId = ORD-1003");
  EXPECT_EQ(e2e::count(w, ".block.errored"), 1u);
  EXPECT_EQ(e2e::text(w, ".recent-chip"), "ORD-1003");

  ASSERT_TRUE(e2e::click(w, ".trace-panel .block"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.screen-split > aside.doc-panel') !== null"));
  EXPECT_EQ(e2e::text(w, ".doc-panel .doc-source"), "shop/orders");
  // The panel sits beside the main area, not under it.
  auto beside = e2e::eval(w,
                          "document.querySelector('aside.doc-panel').getBoundingClientRect().left >= "
                          "document.querySelector('.main-screen').getBoundingClientRect().right - 1");
  ASSERT_TRUE(beside.has_value()) << beside.error();
  EXPECT_EQ(*beside, true);
  // The lookup for the typed value ends with the value itself: no list under the input.
  EXPECT_TRUE(e2e::wait_for(w, "document.querySelector('.suggest-list') === null"));
  EXPECT_EQ(e2e::dialogs(w), 0);
  ASSERT_TRUE(e2e::snapshot(w, "home-trace").has_value());

  // The set-up tab shows what the scan found.
  ASSERT_TRUE(e2e::click(w, ".topbar-tab[title^='Setup']"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.container-row').length === 3"));
  EXPECT_EQ(e2e::count(w, "aside.doc-panel"), 0u);
  ASSERT_TRUE(e2e::snapshot(w, "home-setup").has_value());
}

// Where the follow box and its button are: left, top and width of each.
std::vector<double> follow_box(Window& w) {
  auto r = e2e::eval(w,
                     "(function(){var i=document.querySelector('.follow-panel input').getBoundingClientRect(),"
                     "b=document.querySelector('.follow-panel button.btn-primary').getBoundingClientRect();"
                     "return [i.left,i.top,i.width,b.left,b.top,b.width];})()");
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(nlohmann::json::array()).get<std::vector<double>>();
}

TEST(WorkspaceInTheWebView, TheFollowBoxHoldsStillWhileSuggestionsComeAndGo) {
  e2e::Session session;
  test_support::FakeSignIn sign_in;
  auto& server = test_support::CosmosServer::shared();
  // Ten order ids and one very long one, all starting the same.
  auto orders = test_support::order_docs(10, "orders");
  orders.push_back({{"id", "o-long"},
                    {"orderId", "ORD-10" + std::string(150, '7')},
                    {"createdAt", "2024-05-01T12:00:00Z"},
                    {"step", "placed"},
                    {"status", "ok"}});
  server.add_container("shop", {.id = "orders", .documents = orders});
  server.add_container("shop", {.id = "payments", .documents = test_support::order_docs(10, "payments")});
  open_in_new_window({"shop-acct", "rg-shop", server.http_endpoint(), "sub-1"});
  Window& w = *ui::desktop::windows().back();
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.follow-panel input') !== null"));
  ASSERT_TRUE(e2e::wait_for(w, "document.getElementById('qor-css') !== null"));
  e2e::pump(200ms);

  const std::vector<double> still = follow_box(w);
  ASSERT_EQ(still.size(), 6u);
  // At the window's default size the placeholder reads whole.
  auto fits = e2e::eval(w,
                        "(function(){var i=document.querySelector('.follow-panel input'),s=getComputedStyle(i);"
                        "var c=document.createElement('canvas').getContext('2d');c.font=s.font;"
                        "return c.measureText(i.placeholder).width <= "
                        "i.clientWidth-parseFloat(s.paddingLeft)-parseFloat(s.paddingRight);})()");
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(*fits, true) << "input " << still[2] << " px wide";

  // Typed a key at a time until the suggestions show: the box and the button stay where they are.
  std::string typed;
  for (char c : std::string("ORD-10")) {
    typed += c;
    ASSERT_TRUE(e2e::input(w, ".follow-panel input", typed));
    EXPECT_EQ(follow_box(w), still) << typed;
  }
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.suggest-row').length === 11"));
  e2e::pump(100ms);
  EXPECT_EQ(follow_box(w), still);
  // The long suggestion stays inside the box's column.
  EXPECT_EQ(e2e::eval(w,
                      "document.querySelector('.suggest-list').getBoundingClientRect().right <= "
                      "document.querySelector('.follow-panel input').getBoundingClientRect().right + 0.5")
                .value(),
            true);
  ASSERT_TRUE(e2e::snapshot(w, "home-follow-suggestions").has_value());

  // The list goes with the typed text; nothing moves.
  ASSERT_TRUE(e2e::input(w, ".follow-panel input", ""));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.suggest-list') === null"));
  EXPECT_EQ(follow_box(w), still);

  // Nor when a picked suggestion hides the list and starts its follow.
  ASSERT_TRUE(e2e::input(w, ".follow-panel input", "ORD-10"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.suggest-row').length === 11"));
  ASSERT_TRUE(e2e::click(w, ".suggest-row"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.suggest-list') === null"));
  EXPECT_EQ(follow_box(w), still);
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.trace-panel .block').length > 0"));
  EXPECT_EQ(follow_box(w), still);
}

}  // namespace

// The workspace's proposals for the trace set-up, against the local Cosmos DB
// server: the same data gives the same choices on every visit, and the
// choices the user made stand when the candidates change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/home_workspace.hpp"

namespace {

using Texts = std::vector<std::string>;
using test_support::delayed_request;

// The value of the chosen option of each list of the set-up panel: key,
// order by, rows, step label. Switches to the set-up tab without waiting for
// anything still running.
Texts chosen(ui::TestWindow& w) {
  if (!w.page.exists(".key-panel")) {
    w.page.get(".topbar-tab:text('\u2699')").click();
    w.exec.poll();
  }
  Texts values;
  for (const ui::TestNode& list : w.page.all(".role-grid select")) {
    const std::vector<ui::TestNode> options = list.all("option:selected");
    values.push_back(options.size() == 1 ? options.front().value() : "(" + std::to_string(options.size()) + ")");
  }
  return values;
}

const Texts PROPOSED{"shop/orders\x01orderId", "createdat", "", "id"};

TEST(Proposals, TheFirstVisitAndACachedVisitChooseAlike) {
  test_support::HomeWorkspace ws;
  ws.seed_shop();
  {
    // Before its first scan the workspace knows only the write time "_ts";
    // the scan's better candidates replace it.
    auto first = ws.mount();
    EXPECT_EQ(chosen(*first), PROPOSED);
  }
  // The next visit shows the cache at once, with the same choices, and keeps
  // them once the refresh behind it has ended.
  ws.server.set_faults({delayed_request(1, 300)});
  auto cached = ws.mount_unsettled();
  EXPECT_EQ(cached->page.get(".topbar .scan-state").text(), "refreshing\u2026");
  EXPECT_EQ(chosen(*cached), PROPOSED);
  cached->settle();
  EXPECT_EQ(cached->page.get(".topbar .scan-state").text(), "sampled just now");
  EXPECT_EQ(chosen(*cached), PROPOSED);
}

TEST(Proposals, TheUsersChoicesStandWhenTheCandidatesChange) {
  test_support::HomeWorkspace ws;
  ws.seed_shop();
  auto w = ws.mount();
  ASSERT_EQ(chosen(*w), PROPOSED);
  // The user keys on the documents' own ids and orders by the write time.
  auto lists = w->page.all(".role-grid select");
  lists[0].change("shop/audit\x01id");
  lists[1].change("_ts");
  w->settle();
  ASSERT_EQ(chosen(*w), (Texts{"shop/audit\x01id", "_ts", "", "id"}));

  // A new container brings new candidates: a step label that now ranks first
  // (all score 1 here, and "action" sorts first).
  std::vector<nlohmann::json> refunds;
  for (int i = 0; i < 8; ++i) {
    refunds.push_back({{"id", "r" + std::to_string(i)},
                       {"orderId", "ORD-100" + std::to_string(i)},
                       {"createdAt", "2024-05-02T09:0" + std::to_string(i) + ":00Z"},
                       {"action", i % 2 == 0 ? "refund" : "chargeback"}});
  }
  ws.server.add_container("shop", {.id = "refunds", .documents = refunds});
  w->click(".topbar button:text('\u21BB Rescan')");
  ASSERT_EQ(w->page.get(".key-panel .chip.muted").text(), "4 containers sampled");
  // The user's two choices stand; the label, which the user left alone, follows the best.
  EXPECT_EQ(chosen(*w), (Texts{"shop/audit\x01id", "_ts", "", "action"}));
}

}  // namespace

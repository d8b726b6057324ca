// A keystroke in the follow panel while a trace of 10,000 cards is shown: only
// what reads the typed text and the suggestions renders (the follow panel, and
// the workspace when a suggestion signal changes), and every mutation lands in
// the follow panel. The trace view is not drawn again.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/home_workspace.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* INPUT = ".follow-panel input";
constexpr const char* VALUE = "ORD-BIG-1";

// The node and everything under it.
void collect(const ui::TestNode& top, std::set<ui::NodeId>& ids) {
  ids.insert(top.id());
  for (const auto& child : top.child_nodes()) collect(child, ids);
}

TEST(FollowPanelKeystroke, WithTenThousandCardsShownOnlyTheFollowPanelChanges) {
  test_support::HomeWorkspace ws;
  ws.server.seed(test_support::big_trace_seed(50, 200, VALUE));
  auto w = ws.mount();
  w->input(INPUT, VALUE);
  w->advance(1s);  // its lookup ends
  ASSERT_TRUE(w->click(".follow-panel button.btn-primary"));
  ASSERT_EQ(w->page.count(".trace-panel .block"), 10000u);

  struct Key {
    const char* what;
    std::string typed;       // the input's whole text after the keystroke
    rt::Duration then;       // time let pass after it
    std::uint64_t renders;   // components drawn in all
  } keys[] = {
      {"a longer text starts a lookup: the panel, then the workspace for the flag", "ORD-BIG-1x", 0ms, 3},
      {"typing on while the lookup waits", "ORD-BIG-1xy", 0ms, 1},
      {"a short text empties the list", "ORD", 0ms, 3},
      {"shorter still: nothing else to write", "OR", 0ms, 1},
      {"a lookup that runs to its end", "ORD-BIG-1x", 400ms, 5},
  };
  for (const Key& key : keys) {
    SCOPED_TRACE(key.what);
    std::set<ui::NodeId> panel;
    collect(w->page.get(".follow-panel"), panel);
    // The one change outside the panel that may come with a drawing of the
    // workspace: the scan's age in the top bar, when a minute has passed since
    // the scan (a slow machine takes that long to get here).
    const ui::NodeId age = w->page.get(".scan-state").child_nodes().at(0).id();
    auto ages = [&](const ui::Mutation& m) {
      return m.kind == ui::Mutation::Kind::SetText && m.node == age && m.value.starts_with("sampled ");
    };
    const std::uint64_t renders = w->root.stats().renders;
    w->page.record();
    w->input(INPUT, key.typed);
    w->advance(key.then);
    collect(w->page.get(".follow-panel"), panel);
    EXPECT_EQ(w->root.stats().renders - renders, key.renders);
    const std::vector<ui::Mutation> sent = w->page.take_recorded();
    EXPECT_FALSE(sent.empty());
    // A node made and dropped again within the action hangs in the panel
    // through the inserts that placed it.
    std::map<ui::NodeId, ui::NodeId> placed_in;
    for (const ui::Mutation& m : sent) {
      if (m.kind == ui::Mutation::Kind::Insert) placed_in[m.node] = m.parent;
    }
    auto in_panel = [&](ui::NodeId n) {
      for (std::size_t up = 0; up <= sent.size(); ++up) {
        if (panel.contains(n)) return true;
        auto parent = placed_in.find(n);
        if (parent == placed_in.end()) return false;
        n = parent->second;
      }
      return false;
    };
    for (const ui::Mutation& m : sent) {
      if (ages(m)) continue;
      EXPECT_TRUE(in_panel(m.node)) << ui::to_json({m}).dump();
      if (m.kind == ui::Mutation::Kind::Insert) {
        EXPECT_TRUE(in_panel(m.parent)) << ui::to_json({m}).dump();
      }
    }
    EXPECT_EQ(w->page.get(INPUT).value(), key.typed);
  }
  EXPECT_EQ(w->page.count(".trace-panel .block"), 10000u);
}

}  // namespace

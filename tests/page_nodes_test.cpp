// Which events from a page the host takes: only those of live nodes that listen.
#include <gtest/gtest.h>

#include "ui/desktop/page_nodes.hpp"

namespace {

using ui::Event;
using ui::Mutation;
using K = ui::Mutation::Kind;

// Builds a mutation from its kind, node, name and parent, leaving the other fields zero or empty.
Mutation m(K kind, ui::NodeId node, std::string name = "", ui::NodeId parent = 0) {
  return {kind, node, parent, 0, std::move(name), ""};
}

// Node 1 is live but never listens, node 9 is never created, and node 3 drops keydown and focus
// after listening to them. Node 2 gains dblclick after its click. Node 4 listens without ever
// being inserted.
TEST(PageNodes, AcceptsOnlyListenedEventsOfLiveNodes) {
  ui::desktop::PageNodes nodes;
  nodes.track({m(K::CreateElement, 1, "div"), m(K::Insert, 1, "", 0), m(K::CreateElement, 2, "button"),
               m(K::Insert, 2, "", 1), m(K::Listen, 2, "click"), m(K::CreateElement, 3, "input"),
               m(K::Insert, 3, "", 1), m(K::Listen, 3, "input"), m(K::Listen, 3, "keydown"),
               m(K::Unlisten, 3, "keydown"), m(K::CreateElement, 4, "span"), m(K::Listen, 4, "click"),
               m(K::Listen, 2, "dblclick"), m(K::Listen, 3, "focus"), m(K::Unlisten, 3, "focus")});
  struct Case {
    Event event;
    bool accepted;
  } cases[] = {
      {{2, "click", ""}, true},     {{2, "input", ""}, false},   {{3, "input", "x"}, true},
      {{3, "keydown", "Enter"}, false}, {{1, "click", ""}, false}, {{9, "click", ""}, false},
      {{4, "click", ""}, true},  // listening before being placed is allowed
      {{2, "dblclick", ""}, true},  {{3, "dblclick", ""}, false}, {{3, "focus", ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(nodes.accepts(c.event), c.accepted) << c.event.node << " " << c.event.event;
}

TEST(PageNodes, RemovingANodeForgetsItsWholeSubtree) {
  ui::desktop::PageNodes nodes;
  // Tree: 1 under the mount point, 2 under 1, 3 under 2, and 4 under the mount point.
  nodes.track({m(K::CreateElement, 1, "div"), m(K::Insert, 1, "", 0), m(K::CreateElement, 2, "div"),
               m(K::Insert, 2, "", 1), m(K::CreateElement, 3, "button"), m(K::Insert, 3, "", 2),
               m(K::Listen, 3, "click"), m(K::CreateElement, 4, "button"), m(K::Insert, 4, "", 0),
               m(K::Listen, 4, "click")});
  // Moving 4 under 2 and removing 1 takes 4 along.
  nodes.track({m(K::Insert, 4, "", 2), m(K::Remove, 1)});
  EXPECT_FALSE(nodes.accepts({3, "click", ""}));
  EXPECT_FALSE(nodes.accepts({4, "click", ""}));
  EXPECT_EQ(nodes.size(), 1u);  // the mount point alone
  EXPECT_TRUE(nodes.has(ui::ROOT_NODE));

  // The mount point itself is never removed.
  nodes.track({m(K::Remove, ui::ROOT_NODE), m(K::Listen, ui::ROOT_NODE, "click")});
  EXPECT_TRUE(nodes.accepts({ui::ROOT_NODE, "click", ""}));
}

TEST(PageNodes, AMovedNodeLeavesItsOldParent) {
  ui::desktop::PageNodes nodes;
  // Node 3 starts under 1 and is moved under 2 before 1 is removed. It survives because it no
  // longer belongs to 1.
  nodes.track({m(K::CreateElement, 1, "ul"), m(K::Insert, 1, "", 0), m(K::CreateElement, 2, "ul"),
               m(K::Insert, 2, "", 0), m(K::CreateElement, 3, "li"), m(K::Insert, 3, "", 1),
               m(K::Listen, 3, "click"), m(K::Insert, 3, "", 2), m(K::Remove, 1)});
  EXPECT_TRUE(nodes.accepts({3, "click", ""}));
  // Removing its new parent does take it.
  nodes.track({m(K::Remove, 2)});
  EXPECT_FALSE(nodes.accepts({3, "click", ""}));
}

}  // namespace

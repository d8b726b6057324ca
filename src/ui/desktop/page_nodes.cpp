/*
 * Mirrors, from each mutation batch sent to a page, which nodes exist, their parent and sibling
 * links, and the events each listens to. `accepts` checks reported events against that mirror.
 * Nodes live in one map keyed by id with doubly linked child lists. The four known events are bits
 * on the node, and any other event is a name in a side map. Removing a node erases its whole
 * subtree from both maps.
 */
#include "ui/desktop/page_nodes.hpp"

namespace ui::desktop {

namespace {

// The events the framework listens to, as bits; 0 for any other.
std::uint8_t event_bit(std::string_view event) {
  if (event == "click") return 1;
  if (event == "change") return 2;
  if (event == "input") return 4;
  if (event == "keydown") return 8;
  return 0;
}

}  // namespace

// The root entry exists from the start and the tracking never creates, inserts or removes it, so
// inserts under ROOT_NODE always find their parent.
PageNodes::PageNodes() { nodes_[ROOT_NODE]; }

void PageNodes::detach(NodeId id, Node& node) {
  // A node with no parent has no sibling links to unlink.
  if (node.parent == NO_NODE) return;
  auto parent = nodes_.find(node.parent);
  // A node with no previous sibling can only be its parent's first child, and one with no next
  // sibling its last; those ends move to the neighbour.
  if (node.prev != NO_NODE) {
    if (auto prev = nodes_.find(node.prev); prev != nodes_.end()) prev->second.next = node.next;
  } else if (parent != nodes_.end() && parent->second.first == id) {
    parent->second.first = node.next;
  }
  if (node.next != NO_NODE) {
    if (auto next = nodes_.find(node.next); next != nodes_.end()) next->second.prev = node.prev;
  } else if (parent != nodes_.end() && parent->second.last == id) {
    parent->second.last = node.prev;
  }
  node.parent = node.prev = node.next = NO_NODE;
}

void PageNodes::erase_subtree(NodeId id) {
  // `pending_` serves as an explicit stack, so a deep tree needs no recursion; ids already missing
  // are skipped.
  pending_.assign(1, id);
  while (!pending_.empty()) {
    const NodeId next = pending_.back();
    pending_.pop_back();
    auto it = nodes_.find(next);
    if (it == nodes_.end()) continue;
    for (NodeId child = it->second.first; child != NO_NODE;) {
      pending_.push_back(child);
      auto c = nodes_.find(child);
      child = c == nodes_.end() ? NO_NODE : c->second.next;
    }
    nodes_.erase(it);
    other_events_.erase(next);
  }
}

void PageNodes::listen(NodeId id, std::string_view event, bool on) {
  auto node = nodes_.find(id);
  if (node == nodes_.end()) return;
  if (const std::uint8_t bit = event_bit(event)) {
    node->second.events = on ? (node->second.events | bit) : (node->second.events & ~bit);
  } else if (on) {
    other_events_[id].emplace(event);
  } else if (auto others = other_events_.find(id); others != other_events_.end()) {
    if (auto name = others->second.find(event); name != others->second.end()) others->second.erase(name);
  }
}

template <class Mutations>
void PageNodes::track_each(const Mutations& batch) {
  using K = Mutation::Kind;
  for (const auto& m : batch) {
    switch (m.kind) {
      case K::CreateElement:
      case K::CreateText:
        // try_emplace keeps an existing entry, with its links and events, when an id is created
        // twice.
        if (m.node != ROOT_NODE) nodes_.try_emplace(m.node);
        break;
      case K::Insert: {
        auto node = nodes_.find(m.node);
        auto parent = nodes_.find(m.parent);
        // The `before` operand is ignored: the node always goes last. Example: node 5 under parent
        // 1, whose last child is 3, gives 5.prev = 3, 3.next = 5, 1.last = 5.
        if (m.node == ROOT_NODE || node == nodes_.end() || parent == nodes_.end()) break;
        // Detaching first unlinks a node that moves from another parent or from elsewhere in this
        // one.
        detach(m.node, node->second);
        Node& p = parent->second;  // still valid: detaching erases nothing
        node->second.parent = m.parent;
        node->second.prev = p.last;
        if (p.last != NO_NODE) {
          if (auto last = nodes_.find(p.last); last != nodes_.end()) last->second.next = m.node;
        } else {
          p.first = m.node;
        }
        p.last = m.node;
        break;
      }
      case K::Remove: {
        auto node = nodes_.find(m.node);
        if (m.node == ROOT_NODE || node == nodes_.end()) break;
        detach(m.node, node->second);
        erase_subtree(m.node);
        break;
      }
      case K::Listen:
        listen(m.node, m.name, true);
        break;
      case K::Unlisten:
        listen(m.node, m.name, false);
        break;
      case K::SetAttribute:
      case K::RemoveAttribute:
      case K::SetText:
        break;
    }
  }
}

void PageNodes::track(const Batch& batch) { track_each(batch); }
void PageNodes::track(const std::vector<Mutation>& batch) { track_each(batch); }

bool PageNodes::accepts(const Event& event) const {
  auto node = nodes_.find(event.node);
  if (node == nodes_.end()) return false;
  // A known event is accepted only when its bit is set, and any other only when its name is stored
  // for that node.
  if (const std::uint8_t bit = event_bit(event.event)) return (node->second.events & bit) != 0;
  auto others = other_events_.find(event.node);
  return others != other_events_.end() && others->second.contains(event.event);
}

}  // namespace ui::desktop

#include "ui/desktop/page_nodes.hpp"

namespace ui::desktop {

PageNodes::PageNodes() { nodes_[ROOT_NODE]; }

void PageNodes::detach(NodeId id, Node& node) {
  if (!node.placed) return;
  if (auto parent = nodes_.find(node.parent); parent != nodes_.end()) parent->second.children.erase(id);
  node.placed = false;
}

void PageNodes::erase_subtree(NodeId id) {
  std::vector<NodeId> pending{id};
  while (!pending.empty()) {
    NodeId next = pending.back();
    pending.pop_back();
    auto it = nodes_.find(next);
    if (it == nodes_.end()) continue;
    pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
    nodes_.erase(it);
  }
}

void PageNodes::track(const std::vector<Mutation>& batch) {
  using K = Mutation::Kind;
  for (const Mutation& m : batch) {
    switch (m.kind) {
      case K::CreateElement:
      case K::CreateText:
        if (m.node != ROOT_NODE) nodes_[m.node];
        break;
      case K::Insert: {
        auto node = nodes_.find(m.node);
        if (m.node == ROOT_NODE || node == nodes_.end() || !nodes_.contains(m.parent)) break;
        detach(m.node, node->second);
        node->second.parent = m.parent;
        node->second.placed = true;
        nodes_[m.parent].children.insert(m.node);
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
        if (auto node = nodes_.find(m.node); node != nodes_.end()) node->second.events.insert(m.name);
        break;
      case K::Unlisten:
        if (auto node = nodes_.find(m.node); node != nodes_.end()) node->second.events.erase(m.name);
        break;
      case K::SetAttribute:
      case K::RemoveAttribute:
      case K::SetText:
        break;
    }
  }
}

bool PageNodes::accepts(const Event& event) const {
  auto node = nodes_.find(event.node);
  return node != nodes_.end() && node->second.events.contains(event.event);
}

}  // namespace ui::desktop

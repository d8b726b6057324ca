#pragma once
// The host's picture of a page: which nodes exist, where they hang and which
// events each listens to, kept from the batches sent to the page. An event that
// the page reports is taken only for a live node that listens to that event,
// so a message about anything else (stale, made up) goes nowhere.
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/mutation.hpp"

namespace ui::desktop {

class PageNodes {
 public:
  PageNodes();

  void track(const std::vector<Mutation>& batch);
  bool accepts(const Event& event) const;

  bool has(NodeId id) const { return nodes_.contains(id); }
  std::size_t size() const { return nodes_.size(); }

 private:
  struct Node {
    NodeId parent = 0;
    bool placed = false;
    std::set<NodeId> children;
    std::set<std::string, std::less<>> events;
  };
  void detach(NodeId id, Node& node);
  void erase_subtree(NodeId id);

  std::unordered_map<NodeId, Node> nodes_;
};

}  // namespace ui::desktop

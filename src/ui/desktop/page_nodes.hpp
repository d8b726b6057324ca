#pragma once
// The host's picture of a page: which nodes exist, where they hang and which
// events each listens to, kept from the batches sent to the page. An event that
// the page reports is taken only for a live node that listens to that event,
// so a message about anything else (stale, made up) goes nowhere.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/batch.hpp"
#include "ui/mutation.hpp"

namespace ui::desktop {

class PageNodes {
 public:
  PageNodes();

  void track(const Batch& batch);
  void track(const std::vector<Mutation>& batch);
  bool accepts(const Event& event) const;

  bool has(NodeId id) const { return nodes_.contains(id); }
  std::size_t size() const { return nodes_.size(); }

 private:
  static constexpr NodeId NO_NODE = ~NodeId{0};
  // A node with its place among its parent's children (the order is of no
  // use here, so a child is always added last) and its events: the four that
  // the framework knows as bits, any other by name.
  struct Node {
    NodeId parent = NO_NODE, first = NO_NODE, last = NO_NODE, prev = NO_NODE, next = NO_NODE;
    std::uint8_t events = 0;
  };
  void detach(NodeId id, Node& node);
  void erase_subtree(NodeId id);
  void listen(NodeId id, std::string_view event, bool on);
  template <class Mutations>
  void track_each(const Mutations& batch);

  std::unordered_map<NodeId, Node> nodes_;
  std::unordered_map<NodeId, std::set<std::string, std::less<>>> other_events_;
  std::vector<NodeId> pending_;
};

}  // namespace ui::desktop

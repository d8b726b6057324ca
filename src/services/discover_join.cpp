// Joining key nodes into groups.
//
// Two nodes of different containers belong together when their lower-cased
// names are equal or when they share two or more values. Nodes are joined in a
// union-find table and every group is later ordered by the root that the table
// gives it. That root depends on the order of the joins: node i is visited in
// ascending order, and each visit joins i with every later node that belongs
// with it, the root of i's set becoming the root of the merged set. Testing
// every pair to find those later nodes grows with the square of the number of
// fields, so instead each visit finds them through two indexes: from
// lower-cased name to nodes, and from value to nodes. The joins that change the
// table are the same, in the same order, so the roots and groups are the same.
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/discover.hpp"

namespace services::discover {
namespace {

using Index = std::uint32_t;

class UnionFind {
 public:
  explicit UnionFind(std::size_t size) : parent_(size) {
    for (std::size_t i = 0; i < size; ++i) parent_[i] = static_cast<Index>(i);
  }

  // The root of x, halving the path on the way.
  Index find(Index x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }

  // The root of i's set becomes the root of the merged set.
  void join(Index i, Index j) {
    const Index ri = find(i), rj = find(j);
    if (ri != rj) parent_[rj] = ri;
  }

 private:
  std::vector<Index> parent_;
};

// The nodes that share one lower-cased name, in ascending order, and how far
// the visits have got: while every node visited so far lies in one container,
// the later nodes of other containers are joined with it; once two containers
// have been visited, all nodes of the name are in one set.
struct NameClass {
  std::vector<Index> members;
  bool visited = false, mixed = false;
  std::uint64_t first_container = 0;
};

// Entries of the value index: the nodes holding one value, in ascending order.
struct Occurrence {
  Index value;     // which list of the value index
  Index position;  // where this node stands in it
};

class Joiner {
 public:
  explicit Joiner(const std::vector<Node>& nodes)
      : nodes_(nodes), table_(nodes.size()), class_of_(nodes.size()), class_position_(nodes.size()),
        occurrences_(nodes.size()), shared_(nodes.size(), 0), stamp_(nodes.size(), NONE) {
    std::unordered_map<std::string_view, Index> class_ids;
    std::unordered_map<std::string_view, Index> value_ids;
    for (Index i = 0; i < nodes.size(); ++i) {
      auto [name, added] = class_ids.try_emplace(nodes[i].key, static_cast<Index>(classes_.size()));
      if (added) classes_.emplace_back();
      class_of_[i] = name->second;
      class_position_[i] = static_cast<Index>(classes_[name->second].members.size());
      classes_[name->second].members.push_back(i);
      occurrences_[i].reserve(nodes[i].values.size());
      for (std::string_view value : nodes[i].values) {
        auto [entry, fresh] = value_ids.try_emplace(value, static_cast<Index>(holders_.size()));
        if (fresh) holders_.emplace_back();
        occurrences_[i].push_back({entry->second, static_cast<Index>(holders_[entry->second].size())});
        holders_[entry->second].push_back(i);
      }
    }
  }

  std::vector<std::vector<std::size_t>> groups() {
    for (Index i = 0; i < nodes_.size(); ++i) {
      join_by_name(i);
      join_by_values(i);
    }
    std::vector<std::vector<std::size_t>> by_root(nodes_.size());
    for (Index k = 0; k < nodes_.size(); ++k) by_root[table_.find(k)].push_back(k);
    std::vector<std::vector<std::size_t>> result;
    for (auto& group : by_root) {
      if (!group.empty()) result.push_back(std::move(group));
    }
    return result;
  }

 private:
  static constexpr Index NONE = std::numeric_limits<Index>::max();

  std::uint64_t container(Index i) const { return nodes_[i].container_index; }

  // Joins i with the later nodes of its name in other containers, skipping
  // those that earlier visits have already put into one set.
  void join_by_name(Index i) {
    NameClass& name = classes_[class_of_[i]];
    const auto& members = name.members;
    const std::size_t next = class_position_[i] + 1;
    const std::uint64_t own = container(i);
    if (name.mixed) return;
    if (!name.visited) {
      // The first visit: every later node of another container.
      name.visited = true;
      name.first_container = own;
      for (std::size_t p = next; p < members.size(); ++p) {
        if (container(members[p]) != own) table_.join(i, members[p]);
      }
    } else if (own == name.first_container) {
      // Still the first container: the later nodes of other containers already
      // share one set, so one of them stands for all.
      for (std::size_t p = next; p < members.size(); ++p) {
        if (container(members[p]) != own) {
          table_.join(i, members[p]);
          break;
        }
      }
    } else {
      // A second container: it already shares a set with every later node but
      // those of the first container.
      for (std::size_t p = next; p < members.size(); ++p) {
        if (container(members[p]) == name.first_container) table_.join(i, members[p]);
      }
      name.mixed = true;
    }
  }

  // Joins i with every later node of another container that holds two or more
  // of its values.
  void join_by_values(Index i) {
    const std::uint64_t own = container(i);
    for (const Occurrence& occurrence : occurrences_[i]) {
      const auto& holders = holders_[occurrence.value];
      for (std::size_t p = occurrence.position + 1; p < holders.size(); ++p) {
        const Index j = holders[p];
        if (container(j) == own) continue;
        if (stamp_[j] != i) {
          stamp_[j] = i;
          shared_[j] = 0;
        }
        if (++shared_[j] == 2) table_.join(i, j);
      }
    }
  }

  const std::vector<Node>& nodes_;
  UnionFind table_;
  std::vector<NameClass> classes_;
  std::vector<Index> class_of_, class_position_;
  std::vector<std::vector<Index>> holders_;
  std::vector<std::vector<Occurrence>> occurrences_;
  std::vector<Index> shared_, stamp_;
};

}  // namespace

std::vector<std::vector<std::size_t>> join_nodes(const std::vector<Node>& nodes) {
  return Joiner(nodes).groups();
}

}  // namespace services::discover

// Joining key nodes into groups.
//
// Two nodes of different containers belong together when their lower-cased
// names are equal or when they share two or more values. Nodes are joined in a
// union-find table, and every group is later ordered by the root that the table
// gives it. That root depends on the order of the joins: node i is visited in
// ascending order, and each visit joins i with every later node that belongs
// with it, the root of i's set becoming the root of the merged set. Testing
// every pair to find those later nodes grows with the square of the number of
// fields. Here each visit finds them through indexes instead, and leaves out
// only joins that cannot change the table (both nodes already in one set), so
// the roots and the groups come out the same.
//
// - Names: an index from lower-cased name to its nodes. Once two containers of
//   one name have been visited, all its nodes are in one set.
// - Values: an index from value to the nodes that hold it. Values are ranked
//   by how many nodes hold them (fewest first), and a node is listed under all
//   of its values but its most common one. Two nodes sharing two or more values
//   then always meet under a listed value: the lower-ranked of any two values
//   they share is listed for both. A pair that meets under a single listed
//   value is checked for the one value not listed on either side.
// - A value whose listed nodes have all come into one set is dropped from
//   later visits; each value keeps how far its list is known to share a set.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "services/discover.hpp"
#include "services/discover_detail.hpp"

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

// The nodes of one lower-cased name, in ascending order, and how far the
// visits have got: while every node visited so far lies in one container, the
// later nodes of other containers are joined with it; once a second container
// has been visited, all nodes of the name are in one set.
struct NameClass {
  std::vector<Index> members;
  bool visited = false, mixed = false;
  std::uint64_t first_container = 0;
};

// One listed value of a node: which value and where the node stands in its list.
struct Listing {
  Index value;
  Index position;
};

class Joiner {
 public:
  Joiner(const std::vector<Node>& nodes, const detail::ValueIds& values, std::size_t workers)
      : nodes_(nodes), table_(nodes.size()), holders_of_(values.holders) {
    index_values(values, workers);
    shared_.assign(nodes.size(), 0);
    stamp_.assign(nodes.size(), NONE);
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

  void index_names() {
    detail::TextIds names(nodes_.size() / 8);
    class_of_.resize(nodes_.size());
    class_position_.resize(nodes_.size());
    for (Index i = 0; i < nodes_.size(); ++i) {
      bool added = false;
      const Index id = names.intern(nodes_[i].key, &added);
      if (added) classes_.emplace_back();
      class_of_[i] = id;
      class_position_[i] = static_cast<Index>(classes_[id].members.size());
      classes_[id].members.push_back(i);
    }
  }

  void index_values(const detail::ValueIds& values, std::size_t workers) {
    // Each node's value ids, ranked most common last. Each value is sorted by
    // its rank as one number, holders above id, so that the sort reads every
    // value's holders once. Nodes are ranked in runs, one thread to a run.
    value_start_.assign(values.start.begin(), values.start.end());
    ranked_.resize(values.ids.size());
    const std::size_t distinct = values.distinct;
    // With threads to spare, one more files the nodes under their names meanwhile.
    const std::size_t runs = std::min<std::size_t>(workers, nodes_.size() / 256 + 1);
    const bool names_beside = workers > 1;
    if (!names_beside) index_names();
    detail::run_parts(runs + (names_beside ? 1 : 0), [&](std::size_t run) {
      if (run == runs) {
        index_names();
        return;
      }
      std::vector<std::uint64_t> by_rank;
      const std::size_t first = nodes_.size() * run / runs, last = nodes_.size() * (run + 1) / runs;
      for (std::size_t i = first; i < last; ++i) {
        by_rank.clear();
        for (Index k = value_start_[i]; k < value_start_[i + 1]; ++k) {
          by_rank.push_back(std::uint64_t{holders_of_[values.ids[k]]} << 32 | values.ids[k]);
        }
        std::sort(by_rank.begin(), by_rank.end());
        for (Index k = value_start_[i]; k < value_start_[i + 1]; ++k) {
          ranked_[k] = static_cast<Index>(by_rank[k - value_start_[i]]);
        }
      }
    });
    // List every value of a node but its most common one.
    std::vector<Index> listed(distinct, 0);
    for (Index i = 0; i < nodes_.size(); ++i) {
      for (Index k = value_start_[i]; k + 1 < value_start_[i + 1]; ++k) ++listed[ranked_[k]];
    }
    list_start_.assign(distinct + 1, 0);
    for (std::size_t v = 0; v < distinct; ++v) list_start_[v + 1] = list_start_[v] + listed[v];
    lists_.resize(list_start_.back());
    listings_.resize(ranked_.size());
    std::vector<Index> filled(distinct, 0);
    for (Index i = 0; i < nodes_.size(); ++i) {
      for (Index k = value_start_[i]; k + 1 < value_start_[i + 1]; ++k) {
        const Index v = ranked_[k];
        listings_[k] = {v, filled[v]};
        lists_[list_start_[v] + filled[v]++] = i;
      }
    }
    settled_.assign(distinct, 0);
  }

  // The ranking of values: fewer holders first, then first seen first.
  bool before(Index a, Index b) const {
    return holders_of_[a] != holders_of_[b] ? holders_of_[a] < holders_of_[b] : a < b;
  }

  bool holds(Index node, Index value) const {
    auto first = ranked_.begin() + value_start_[node], last = ranked_.begin() + value_start_[node + 1];
    auto it = std::lower_bound(first, last, value, [this](Index a, Index b) { return before(a, b); });
    return it != last && *it == value;
  }

  // Joins i with the later nodes of its name in other containers, leaving out
  // those that earlier visits have already put into one set.
  void join_by_name(Index i) {
    NameClass& name = classes_[class_of_[i]];
    if (name.mixed) return;
    const auto& members = name.members;
    const std::size_t next = class_position_[i] + 1;
    const std::uint64_t own = container(i);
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
    const Index first = value_start_[i], end = value_start_[i + 1];
    if (end - first < 2) return;
    touched_.clear();
    for (Index k = first; k + 1 < end; ++k) {
      const Listing listing = listings_[k];
      const Index* list = lists_.data() + list_start_[listing.value];
      const Index size = list_start_[listing.value + 1] - list_start_[listing.value];
      // How far the list shares the set of its first node.
      Index& settled = settled_[listing.value];
      if (settled < size) {
        const Index root = table_.find(list[0]);
        while (settled < size && table_.find(list[settled]) == root) ++settled;
      }
      if (settled == size) continue;  // i's set holds every listed node
      Index from = listing.position + 1;
      if (listing.position < settled) from = std::max(from, settled);
      for (Index p = from; p < size; ++p) {
        const Index j = list[p];
        if (container(j) == own) continue;
        if (stamp_[j] != i) {
          stamp_[j] = i;
          shared_[j] = 0;
          touched_.push_back(j);
        }
        if (++shared_[j] == 2) table_.join(i, j);
      }
    }
    // Met under one listed value: a second shared value must be the unlisted
    // one of either node.
    const Index unlisted = ranked_[end - 1];
    for (Index j : touched_) {
      if (shared_[j] != 1) continue;
      if (holds(j, unlisted) || holds(i, ranked_[value_start_[j + 1] - 1])) table_.join(i, j);
    }
  }

  const std::vector<Node>& nodes_;
  UnionFind table_;
  std::vector<NameClass> classes_;
  std::vector<Index> class_of_, class_position_;
  // ranked_[value_start_[i] .. value_start_[i + 1]): node i's value ids, ranked.
  std::vector<Index> value_start_, ranked_;
  const std::vector<Index>& holders_of_;
  // lists_[list_start_[v] .. list_start_[v + 1]): the nodes listed under v, ascending;
  // listings_[k]: where ranked_[k] is listed (not for the last value of a node).
  std::vector<Index> list_start_, lists_, settled_;
  std::vector<Listing> listings_;
  std::vector<Index> shared_, stamp_, touched_;
};

}  // namespace

namespace detail {

std::vector<std::vector<std::size_t>> join(const std::vector<Node>& nodes, const ValueIds& values, std::size_t workers) {
  return Joiner(nodes, values, workers).groups();
}

}  // namespace detail

std::vector<std::vector<std::size_t>> join_nodes(const std::vector<Node>& nodes) {
  return detail::join(nodes, detail::number_values(nodes));
}

}  // namespace services::discover

#pragma once
// The key join written the plain way, as a yardstick for the indexed join of
// services::discover: every pair of nodes is tested, each pair once, in
// ascending order, and joined in a union-find table with path halving.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "services/discover.hpp"

namespace test_support::discover_reference {

using services::discover::Node;

// Number of members of the smaller set found in the other (the first set is
// walked when both are the same size).
inline std::size_t common_values(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  const auto& walked = b.size() < a.size() ? b : a;
  const auto& other = b.size() < a.size() ? a : b;
  std::size_t found = 0;
  for (std::string_view value : walked) {
    if (std::binary_search(other.begin(), other.end(), value)) ++found;
  }
  return found;
}

inline std::vector<std::vector<std::size_t>> pairwise_groups(const std::vector<Node>& nodes) {
  std::vector<std::size_t> parent(nodes.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  auto find = [&](std::size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  auto join = [&](std::size_t i, std::size_t j) {
    const std::size_t ri = find(i), rj = find(j);
    if (ri != rj) parent[rj] = ri;
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t j = i + 1; j < nodes.size(); ++j) {
      if (nodes[i].container_index == nodes[j].container_index) continue;
      if (nodes[i].key == nodes[j].key) {
        join(i, j);
      } else if (common_values(nodes[i].values, nodes[j].values) >= 2) {
        join(i, j);
      }
    }
  }
  std::vector<std::vector<std::size_t>> by_root(nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) by_root[find(k)].push_back(k);
  std::vector<std::vector<std::size_t>> groups;
  for (auto& group : by_root) {
    if (!group.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

inline std::vector<services::discover::KeyCandidate> key_candidates(
    const std::vector<services::cosmos::ContainerSchema>& schemas, const std::vector<std::string>& containers) {
  const auto nodes = services::discover::key_nodes(schemas);
  std::vector<services::discover::KeyCandidate> candidates;
  for (const auto& group : pairwise_groups(nodes)) {
    candidates.push_back(services::discover::build_candidate(nodes, group, containers));
  }
  services::discover::rank_candidates(candidates);
  return candidates;
}

// The whole analysis with the pairwise join in place of the indexed one.
inline services::discover::Insights analyze(const std::vector<services::cosmos::ContainerSchema>& schemas) {
  services::discover::Insights insights;
  for (const auto& schema : schemas) insights.containers.push_back(schema.path());
  insights.keys = key_candidates(schemas, insights.containers);
  insights.times = services::discover::time_candidates(schemas, insights.containers);
  insights.labels = services::discover::label_candidates(schemas);
  return insights;
}

}  // namespace test_support::discover_reference

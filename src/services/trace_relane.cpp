// Regrouping a fetched trace into one lane per value of a chosen field, in
// memory and without a query.
#include <algorithm>
#include <set>

#include "services/trace.hpp"

namespace services::trace {
namespace {

// The text after the last `sep`, or all of `s` when there is none: "meta.region" with '.' gives
// "region".
std::string_view after_last(std::string_view s, char sep) {
  auto at = s.rfind(sep);
  return at == std::string_view::npos ? s : s.substr(at + 1);
}

}  // namespace

// Takes the blocks of the group `name` by moving them, so each group is used once. A name that has
// no group, one that only `known_values` brought, gives an empty lane that is Awaiting and has no
// detail. The detail lists the lane's distinct containers in the set's sorted order, joined by ",
// ".
Lane regroup(std::string_view name, Groups& groups) {
  Lane lane;
  lane.name = std::string(name);
  if (auto it = groups.find(name); it != groups.end()) lane.blocks = std::move(it->second);
  sort_blocks(lane.blocks);
  if (!lane.blocks.empty()) {
    std::set<std::string> containers;
    for (const auto& b : lane.blocks) containers.insert(b.container);
    std::string detail;
    for (const auto& c : containers) {
      if (!detail.empty()) detail += ", ";
      detail += c;
    }
    lane.detail = std::move(detail);
  }
  lane.status = lane.blocks.empty() ? LaneStatus::Awaiting : LaneStatus::Reached;
  return lane;
}

// An empty field keeps the trace as it is. Failed lanes keep their place apart from the groups,
// and every block of the other lanes goes to the group its field's scalar text names.
Trace relane(const Trace& trace, std::string_view lane_field, const std::vector<std::string>& known_values) {
  if (lane_field.empty()) return trace;
  // The group for blocks where the lookup or scalar_text gives nothing: "meta.region" gives "(no
  // region)".
  const std::string missing = "(no " + std::string(after_last(lane_field, '.')) + ")";

  Groups groups;
  std::vector<Lane> failed;
  for (const auto& lane : trace.lanes) {
    if (lane.status == LaneStatus::Failed) {
      // A failed lane keeps its name, detail, status and error, but not its blocks.
      failed.push_back(Lane{lane.name, lane.detail, {}, lane.status, lane.error});
      continue;
    }
    for (const auto& block : lane.blocks) {
      const nlohmann::json* v = lookup(block.doc, lane_field);
      auto text = v ? scalar_text(*v) : std::nullopt;
      groups[text ? *text : missing].push_back(block);
    }
  }

  // The set merges a known value with a found one of the same text, so each lane name appears
  // once.
  std::set<std::string> names(known_values.begin(), known_values.end());
  for (const auto& [name, blocks] : groups) names.insert(name);

  Trace out;
  out.value = trace.value;
  out.key = trace.key;
  out.span = trace.span;
  out.total = trace.total;
  out.matches = trace.matches;
  out.fragment = trace.fragment;
  out.lanes.reserve(names.size() + failed.size());
  for (const auto& name : names) out.lanes.push_back(regroup(name, groups));
  for (auto& lane : failed) out.lanes.push_back(std::move(lane));
  sort_lanes(out.lanes);
  return out;
}

}  // namespace services::trace

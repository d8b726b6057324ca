// Candidates for the other roles of a trace: time fields, step-label fields and
// rule fields, and the sampled values of one field.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/text.hpp"
#include "services/discover.hpp"
#include "services/discover_detail.hpp"
#include "services/discover_shapes.hpp"

namespace services::discover {
namespace {

// Qualifying fields filed under their lower-cased path: the first spelling met
// and one container entry per qualifying field.
struct Group {
  // The spelling of the first qualifying field met under this lowered name; later spellings, such
  // as "Created" after "created", do not replace it.
  std::string field;
  // One path per qualifying field, so a container holding two fields that lower to the same key is
  // listed twice. Its size later becomes the candidate's score.
  std::vector<std::string> containers;
  // The largest `distinct` count among the grouped fields, which `labels_from` shows in its detail
  // text.
  std::uint64_t most_distinct = 0;
};
using Groups = std::map<std::string, Group>;

// `qualifies(schema, field, position of the schema, position of the field)`.
template <class Qualifies>
Groups group_fields(const std::vector<cosmos::ContainerSchema>& schemas, detail::Lowerer& lower, Qualifies qualifies) {
  Groups groups;
  for (std::size_t s = 0; s < schemas.size(); ++s) {
    const auto& schema = schemas[s];
    std::string path;
    for (std::size_t f = 0; f < schema.fields.size(); ++f) {
      const auto& field = schema.fields[f];
      if (!qualifies(schema, field, s, f)) continue;
      // The schema's path is built once per schema, and only when one of its fields qualifies.
      if (path.empty()) path = schema.path();
      // Keying by the lowered name merges fields that differ only in case. `opened` is true only
      // the first time a key is seen.
      auto [it, opened] = groups.try_emplace(lower(field.name));
      if (opened) it->second.field = field.name;
      it->second.containers.push_back(path);
      it->second.most_distinct = std::max(it->second.most_distinct, field.distinct);
    }
  }
  return groups;
}

std::string in_containers(std::size_t count) { return "in " + std::to_string(count) + " container(s)"; }

// Higher score first, then field in byte order; equal entries keep their order.
void rank_roles(std::vector<RoleCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const RoleCandidate& a, const RoleCandidate& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    // Equal scores fall back to byte order, so upper-case names come before lower-case ones:
    // "Time" ranks before "date".
    return a.field < b.field;
  });
}

template <class Detail>
std::vector<RoleCandidate> candidates_of(Groups& groups, Detail detail) {
  std::vector<RoleCandidate> candidates;
  candidates.reserve(groups.size());
  for (auto& [key, group] : groups) {
    RoleCandidate candidate;
    candidate.key = key;
    // Moves out of `groups`, leaving its groups emptied, so the map must not be read again after
    // this call.
    candidate.field = std::move(group.field);
    // `detail` runs before the containers are moved at the next lines, so it can still read their
    // count.
    candidate.detail = detail(group);
    // The score is the number of container entries: a field found in 3 containers scores 3.0.
    candidate.score = static_cast<float>(group.containers.size());
    candidate.containers = std::move(group.containers);
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace

bool timestamp_shaped(std::string_view text) { return detail::looks_like_timestamp(text); }

namespace detail {

std::vector<RoleCandidate> times_from(const std::vector<cosmos::ContainerSchema>& schemas,
                                      const std::vector<std::string>& containers,
                                      const std::vector<std::vector<FieldRoles>>& roles, Lowerer& lower) {
  Groups groups =
      group_fields(schemas, lower, [&](const auto&, const auto&, auto s, auto f) { return roles[s][f].time; });
  auto candidates = candidates_of(groups, [](const Group& group) {
    return "timestamp-shaped, " + in_containers(group.containers.size());
  });
  // Appended after grouping, with 0.5 as its score, so every grouped field (score 1 or more) ranks
  // above it. It lists all the given containers.
  candidates.push_back(RoleCandidate{"_ts", "_ts", containers,
                                     "Cosmos write time — always present, but not your domain timestamp", 0.5f});
  rank_roles(candidates);
  return candidates;
}

std::vector<RoleCandidate> labels_from(const std::vector<cosmos::ContainerSchema>& schemas,
                                       const std::vector<std::vector<FieldRoles>>& roles, Lowerer& lower) {
  Groups groups =
      group_fields(schemas, lower, [&](const auto&, const auto&, auto s, auto f) { return roles[s][f].label; });
  auto candidates = candidates_of(groups, [](const Group& group) {
    return std::to_string(group.most_distinct) + " distinct values, " + in_containers(group.containers.size());
  });
  rank_roles(candidates);
  return candidates;
}

}  // namespace detail

std::vector<RoleCandidate> time_candidates(const std::vector<cosmos::ContainerSchema>& schemas,
                                           const std::vector<std::string>& containers) {
  detail::Lowerer lower;
  // Each call runs its own survey over all values, asking only for the roles.
  return detail::times_from(schemas, containers, detail::survey(schemas, {.roles = true}).roles, lower);
}

std::vector<RoleCandidate> label_candidates(const std::vector<cosmos::ContainerSchema>& schemas) {
  detail::Lowerer lower;
  return detail::labels_from(schemas, detail::survey(schemas, {.roles = true}).roles, lower);
}

std::vector<RoleCandidate> scalar_fields(const std::vector<cosmos::ContainerSchema>& schemas) {
  detail::Lowerer lower;
  Groups groups = group_fields(schemas, lower, [](const auto&, const cosmos::FieldInfo& field, auto, auto) {
    return !is_system_field(field.name) && is_string_or_number(field);
  });
  // Scalar fields are not ranked; they stay in the map's order of lowered keys.
  return candidates_of(groups, [](const Group& group) { return in_containers(group.containers.size()); });
}

std::vector<std::string> field_values(const std::vector<cosmos::ContainerSchema>& schemas, std::string_view name) {
  // An empty name matches nothing.
  if (name.empty()) return {};
  std::set<std::string> values;
  detail::Lowerer lower;
  for (const auto& schema : schemas) {
    for (const auto& field : schema.fields) {
      // Only the stored name is lowered, so `name` must already be lower case: "Status" matches no
      // field. The set merges repeats and sorts the values in byte order.
      if (lower(field.name) == name) values.insert(field.values.begin(), field.values.end());
    }
  }
  return {values.begin(), values.end()};
}

}  // namespace services::discover

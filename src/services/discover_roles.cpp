// Candidates for the other roles of a trace: time fields, step-label fields and
// rule fields, and the sampled values of one field.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "platform/text.hpp"
#include "services/discover.hpp"
#include "services/discover_detail.hpp"

namespace services::discover {
namespace {

constexpr std::uint64_t MIN_LABEL_DISTINCT = 2, MAX_LABEL_DISTINCT = 25, MAX_UNRATED_SEEN_IN = 7;
constexpr std::size_t MAX_LABEL_BYTES = 60;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whole text an optional sign and decimal digits that fit a signed 64-bit
// integer, as seconds or milliseconds of a plausible epoch time.
bool epoch_shaped(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_ascii_digit)) return false;
  // Accumulate towards the sign so that the most negative value still fits.
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = c - '0';
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return false;
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
    }
  }
  return (value >= 1'000'000'000 && value <= 4'000'000'000) ||
         (value >= 1'000'000'000'000 && value <= 4'000'000'000'000);
}

bool date_shaped(std::string_view text) {
  return text.size() >= 10 && is_ascii_digit(text[0]) && is_ascii_digit(text[1]) && is_ascii_digit(text[2]) &&
         is_ascii_digit(text[3]) && text[4] == '-' && is_ascii_digit(text[5]) && is_ascii_digit(text[6]) &&
         text[7] == '-';
}

// Qualifying fields filed under their lower-cased path: the first spelling met
// and one container entry per qualifying field.
struct Group {
  std::string field;
  std::vector<std::string> containers;
  std::uint64_t most_distinct = 0;
};
using Groups = std::map<std::string, Group>;

Groups group_fields(const std::vector<cosmos::ContainerSchema>& schemas,
                    const std::function<bool(const cosmos::ContainerSchema&, const cosmos::FieldInfo&)>& qualifies) {
  Groups groups;
  for (const auto& schema : schemas) {
    std::string path;
    for (const auto& field : schema.fields) {
      if (!qualifies(schema, field)) continue;
      if (path.empty()) path = detail::container_path(schema);
      auto [it, opened] = groups.try_emplace(platform::text::lower(field.name));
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
    candidate.field = std::move(group.field);
    candidate.detail = detail(group);
    candidate.score = static_cast<float>(group.containers.size());
    candidate.containers = std::move(group.containers);
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace

bool timestamp_shaped(std::string_view text) { return date_shaped(text) || epoch_shaped(text); }

std::vector<RoleCandidate> time_candidates(const std::vector<cosmos::ContainerSchema>& schemas,
                                           const std::vector<std::string>& containers) {
  Groups groups = group_fields(schemas, [](const cosmos::ContainerSchema&, const cosmos::FieldInfo& field) {
    if (is_system_field(field.name) || field.values.empty()) return false;
    const auto shaped = std::count_if(field.values.begin(), field.values.end(),
                                      [](const std::string& value) { return timestamp_shaped(value); });
    return 5 * static_cast<std::uint64_t>(shaped) >= 3 * field.values.size();
  });
  auto candidates = candidates_of(groups, [](const Group& group) {
    return "timestamp-shaped, " + in_containers(group.containers.size());
  });
  candidates.push_back(RoleCandidate{"_ts", "_ts", containers,
                                     "Cosmos write time — always present, but not your domain timestamp", 0.5f});
  rank_roles(candidates);
  return candidates;
}

std::vector<RoleCandidate> label_candidates(const std::vector<cosmos::ContainerSchema>& schemas) {
  Groups groups = group_fields(schemas, [](const cosmos::ContainerSchema& schema, const cosmos::FieldInfo& field) {
    if (is_system_field(field.name)) return false;
    if (std::find(field.types.begin(), field.types.end(), "string") == field.types.end()) return false;
    if (schema.sampled_docs == 0) return false;
    if (detail::ratio(field.seen_in, schema.sampled_docs) < 0.5f) return false;
    if (field.distinct < MIN_LABEL_DISTINCT || field.distinct > MAX_LABEL_DISTINCT) return false;
    if (field.seen_in > MAX_UNRATED_SEEN_IN && detail::ratio(field.distinct, field.seen_in) > 0.8f) return false;
    std::uint64_t id_like = 0;
    for (const auto& value : field.values) {
      if (value.size() > MAX_LABEL_BYTES) return false;
      if (id_shaped(value)) ++id_like;
    }
    return 2 * id_like <= field.values.size();
  });
  auto candidates = candidates_of(groups, [](const Group& group) {
    return std::to_string(group.most_distinct) + " distinct values, " + in_containers(group.containers.size());
  });
  rank_roles(candidates);
  return candidates;
}

std::vector<RoleCandidate> scalar_fields(const std::vector<cosmos::ContainerSchema>& schemas) {
  Groups groups = group_fields(schemas, [](const cosmos::ContainerSchema&, const cosmos::FieldInfo& field) {
    return !is_system_field(field.name) && is_string_or_number(field);
  });
  return candidates_of(groups, [](const Group& group) { return in_containers(group.containers.size()); });
}

std::vector<std::string> field_values(const std::vector<cosmos::ContainerSchema>& schemas, std::string_view name) {
  if (name.empty()) return {};
  std::set<std::string> values;
  for (const auto& schema : schemas) {
    for (const auto& field : schema.fields) {
      if (platform::text::lower(field.name) == name) values.insert(field.values.begin(), field.values.end());
    }
  }
  return {values.begin(), values.end()};
}

}  // namespace services::discover

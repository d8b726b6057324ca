#pragma once
// Discovery of correlation keys and of the time, label and rule fields, from
// sampled container schemas. Pure: no input or output. What it finds is
// written in the records of services/discover_records.hpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/cosmos.hpp"
#include "services/discover_records.hpp"

namespace services::discover {

inline constexpr std::array<std::string_view, 6> SYSTEM_FIELDS{"_ts", "_rid", "_lsn", "_self", "_etag", "_attachments"};

// One string-or-number field of one container that may carry a key. Lives only
// while the schemas it was made from do: `field` and `values` borrow from them.
struct Node {
  std::string container;            // container path of its schema
  std::string key;                  // `field`, lower-cased
  std::string_view field;           // the field's name as spelled
  std::uint64_t container_index = 0;  // position of its schema
  std::uint64_t seen_in = 0, sampled_docs = 0, distinct = 0;
  std::vector<std::string_view> values;  // the field's values of 8 bytes or more, ascending
  float presence = 0, uniqueness = 0;
  bool id_like = false;
  bool operator==(const Node&) const = default;
};

// A field name that the database service adds to every document ("_ts", ...).
bool is_system_field(std::string_view name);
// The field has been seen holding a string or a number.
bool is_string_or_number(const cosmos::FieldInfo&);

Insights analyze(const std::vector<cosmos::ContainerSchema>&);
std::vector<KeyCandidate> key_candidates(const std::vector<cosmos::ContainerSchema>&,
                                         const std::vector<std::string>& containers);
// The key search in its steps: the nodes of all schemas, their groups (each a
// list of node positions, groups ordered by their union-find root), one
// candidate per group, and the ranking of the candidates.
std::vector<Node> key_nodes(const std::vector<cosmos::ContainerSchema>&);
std::vector<std::vector<std::size_t>> join_nodes(const std::vector<Node>&);
KeyCandidate build_candidate(const std::vector<Node>& nodes, const std::vector<std::size_t>& members,
                             const std::vector<std::string>& containers);
void rank_candidates(std::vector<KeyCandidate>&);
bool id_shaped(std::string_view);
bool timestamp_shaped(std::string_view);
std::vector<RoleCandidate> time_candidates(const std::vector<cosmos::ContainerSchema>&,
                                           const std::vector<std::string>& containers);
std::vector<RoleCandidate> label_candidates(const std::vector<cosmos::ContainerSchema>&);
std::vector<RoleCandidate> scalar_fields(const std::vector<cosmos::ContainerSchema>&);
std::vector<std::string> field_values(const std::vector<cosmos::ContainerSchema>&, std::string_view name);

}  // namespace services::discover

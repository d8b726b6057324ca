#pragma once
// What the discovery finds, as plain records: the key candidates with their
// bindings and evidence, the candidates for the other roles of a field, and
// the whole result (Insights). Apart from the discovery itself, so that code
// that only holds its results (a follow's TraceSpec) needs nothing more.
#include <cstdint>
#include <string>
#include <vector>

namespace services::discover {

struct Binding {
  std::string container, field;
  std::uint64_t seen_in = 0, sampled_docs = 0, distinct = 0;
  bool operator==(const Binding&) const = default;
};
struct Evidence {
  std::string text;
  bool positive = false;
  bool operator==(const Evidence&) const = default;
};
struct KeyCandidate {
  std::string id, name;
  std::vector<Binding> bindings;
  std::vector<std::string> missing;
  std::vector<Evidence> evidence;
  std::uint64_t shared_values = 0;
  float presence = 0, uniqueness = 0, score = 0;
  bool renamed = false, id_like = false;
  bool operator==(const KeyCandidate&) const = default;
};
struct RoleCandidate {
  std::string key, field;
  std::vector<std::string> containers;
  std::string detail;
  float score = 0;
  bool operator==(const RoleCandidate&) const = default;
};
struct Insights {
  std::vector<std::string> containers;
  std::vector<KeyCandidate> keys;
  std::vector<RoleCandidate> times, labels;
  bool operator==(const Insights&) const = default;
};

}  // namespace services::discover

// Correlation-key candidates: the nodes, one candidate per joined group, its
// evidence and score, and the ranking. The join itself is in discover_join.cpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/text.hpp"
#include "services/discover.hpp"
#include "services/discover_detail.hpp"

namespace services::discover {
namespace {

// Texts in a lower-cased field name that hint at a correlation id.
constexpr std::array<std::string_view, 6> KEY_NAME_HINTS{"correlation", "trace",   "requestid",
                                                         "conversation", "session", "flowid"};
constexpr std::size_t MIN_VALUE_BYTES = 8;
constexpr std::uint64_t MAX_SCORED_CONTAINERS = 6, MAX_SCORED_SHARED = 10;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_or_dash(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// A mean ratio as a whole percentage, an exact half rounded to the even neighbour.
std::string percent(float mean) {
  const float scaled = mean * 100.0f;
  return std::to_string(static_cast<long long>(std::nearbyint(scaled)));
}

bool has_name_hint(std::string_view key) {
  return std::any_of(KEY_NAME_HINTS.begin(), KEY_NAME_HINTS.end(),
                     [&](std::string_view hint) { return key.find(hint) != std::string_view::npos; });
}

// The display name: the spelling most kept nodes use; then the shorter; then the
// last in byte order.
std::string_view pick_name(const std::map<std::string_view, std::uint64_t>& spellings) {
  std::string_view best;
  std::uint64_t best_count = 0;
  for (const auto& [spelling, count] : spellings) {
    if (count > best_count || (count == best_count && spelling.size() <= best.size())) {
      best = spelling;
      best_count = count;
    }
  }
  return best;
}

// Lower-cases field names, each distinct name once per run.
class Lowerer {
 public:
  const std::string& operator()(std::string_view name) {
    auto it = cache_.find(name);
    if (it == cache_.end()) it = cache_.emplace(name, platform::text::lower(name)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string_view, std::string> cache_;
};

}  // namespace

bool id_shaped(std::string_view text) {
  if (text.size() < MIN_VALUE_BYTES) return false;
  if (std::none_of(text.begin(), text.end(), is_ascii_digit)) return false;
  if (text.size() >= 12 && std::all_of(text.begin(), text.end(), is_ascii_alnum)) return true;
  if (text.size() >= 16 && std::all_of(text.begin(), text.end(), is_hex_or_dash)) return true;
  return false;
}

std::vector<Node> key_nodes(const std::vector<cosmos::ContainerSchema>& schemas) {
  std::vector<Node> nodes;
  Lowerer lower;
  for (std::size_t index = 0; index < schemas.size(); ++index) {
    const auto& schema = schemas[index];
    const std::string path = detail::container_path(schema);
    for (const auto& field : schema.fields) {
      if (is_system_field(field.name) || !is_string_or_number(field)) continue;
      Node node;
      node.container = path;
      node.key = lower(field.name);
      node.field = field.name;
      node.container_index = index;
      node.seen_in = field.seen_in;
      node.sampled_docs = schema.sampled_docs;
      node.distinct = field.distinct;
      std::size_t id_shaped_values = 0;
      for (const auto& value : field.values) {
        if (value.size() >= MIN_VALUE_BYTES) node.values.push_back(value);
        if (id_shaped(value)) ++id_shaped_values;
      }
      node.presence = detail::ratio(field.seen_in, schema.sampled_docs);
      node.uniqueness = detail::ratio(field.distinct, field.seen_in);
      node.id_like = !field.values.empty() && 2 * id_shaped_values > field.values.size();
      nodes.push_back(std::move(node));
    }
  }
  return nodes;
}

KeyCandidate build_candidate(const std::vector<Node>& nodes, const std::vector<std::size_t>& members,
                             const std::vector<std::string>& containers) {
  // One node per container: the one with more distinct values, then seen in more
  // documents, else the first met. The map orders them by container path.
  std::map<std::string_view, const Node*> kept_by_container;
  for (std::size_t member : members) {
    const Node& node = nodes[member];
    auto [it, inserted] = kept_by_container.emplace(node.container, &node);
    if (inserted) continue;
    const Node& held = *it->second;
    if (node.distinct > held.distinct || (node.distinct == held.distinct && node.seen_in > held.seen_in)) {
      it->second = &node;
    }
  }
  std::vector<const Node*> kept;
  kept.reserve(kept_by_container.size());
  for (const auto& entry : kept_by_container) kept.push_back(entry.second);
  const std::uint64_t n = kept.size();

  KeyCandidate candidate;
  std::map<std::string_view, std::uint64_t> spellings;
  float presence_sum = 0, uniqueness_sum = 0;
  std::uint64_t id_like_count = 0;
  bool name_hint = false;
  std::unordered_map<std::string_view, std::uint64_t> containers_per_value;
  for (const Node* node : kept) {
    candidate.bindings.push_back(
        Binding{node->container, std::string(node->field), node->seen_in, node->sampled_docs, node->distinct});
    ++spellings[node->field];
    presence_sum += node->presence;
    uniqueness_sum += node->uniqueness;
    if (node->id_like) ++id_like_count;
    if (has_name_hint(node->key)) name_hint = true;
    for (std::string_view value : node->values) ++containers_per_value[value];
  }
  const auto divisor = static_cast<float>(std::max<std::uint64_t>(n, 1));
  candidate.presence = presence_sum / divisor;
  candidate.uniqueness = uniqueness_sum / divisor;
  candidate.renamed = spellings.size() >= 2;
  candidate.id_like = 2 * id_like_count > n;
  candidate.shared_values = static_cast<std::uint64_t>(std::count_if(
      containers_per_value.begin(), containers_per_value.end(), [](const auto& entry) { return entry.second >= 2; }));
  candidate.name = std::string(pick_name(spellings));
  for (const Node* node : kept) {
    std::string id = node->container + '\x01' + std::string(node->field);
    if (candidate.id.empty() || id < candidate.id) candidate.id = std::move(id);
  }

  auto& evidence = candidate.evidence;
  float score = static_cast<float>((std::min(n, MAX_SCORED_CONTAINERS) - 1) * 3);
  if (n < 2) {
    evidence.push_back({"only in one container — nothing to trace across", false});
  } else {
    evidence.push_back({"present in " + std::to_string(n) + " containers", true});
    if (candidate.shared_values == 0) {
      evidence.push_back({"no shared values in the sample — the link is unproven", false});
    } else {
      evidence.push_back({std::to_string(candidate.shared_values) + " values seen in more than one container", true});
      const float bonus =
          static_cast<float>(std::min(candidate.shared_values, MAX_SCORED_SHARED)) * 0.3f + 4.0f;
      score = score + bonus;
    }
  }
  if (candidate.renamed) {
    std::string names;
    for (const auto& entry : spellings) {
      if (!names.empty()) names += ", ";
      names += entry.first;
    }
    evidence.push_back({"same values under different names: " + names, true});
  }
  if (candidate.id_like) {
    evidence.push_back({"values look like identifiers", true});
    score = score + 1.5f;
  }
  if (candidate.uniqueness < 0.15f) {
    evidence.push_back(
        {"only " + percent(candidate.uniqueness) + "% distinct values — looks like a status, not an id", false});
    score = score - 5.0f;
  }
  if (candidate.presence < 0.5f) {
    evidence.push_back({"set on only " + percent(candidate.presence) + "% of sampled documents", false});
  }
  score = (candidate.presence + candidate.presence) + score;
  if (name_hint) {
    evidence.push_back({"name follows a common id convention", true});
    score = score + 1.0f;
  }
  candidate.score = score;

  for (const auto& container : containers) {
    if (!kept_by_container.contains(container)) candidate.missing.push_back(container);
  }
  return candidate;
}

void rank_candidates(std::vector<KeyCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const KeyCandidate& a, const KeyCandidate& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    return a.name < b.name;
  });
}

std::vector<KeyCandidate> key_candidates(const std::vector<cosmos::ContainerSchema>& schemas,
                                         const std::vector<std::string>& containers) {
  const std::vector<Node> nodes = key_nodes(schemas);
  std::vector<KeyCandidate> candidates;
  for (const auto& group : join_nodes(nodes)) candidates.push_back(build_candidate(nodes, group, containers));
  rank_candidates(candidates);
  return candidates;
}

}  // namespace services::discover

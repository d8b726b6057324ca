// Correlation-key candidates: the nodes, one candidate per joined group, its
// evidence and score, and the ranking. The join itself is in discover_join.cpp.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "platform/text.hpp"
#include "services/discover.hpp"
#include "services/discover_detail.hpp"
#include "services/discover_shapes.hpp"

namespace services::discover {
namespace {

// Texts in a lower-cased field name that hint at a correlation id.
constexpr std::array<std::string_view, 6> KEY_NAME_HINTS{"correlation", "trace",   "requestid",
                                                         "conversation", "session", "flowid"};
constexpr std::uint64_t MAX_SCORED_CONTAINERS = 6, MAX_SCORED_SHARED = 10;

// A mean ratio as a whole percentage, an exact half rounded to the even neighbour.
std::string percent(float mean) {
  const float scaled = mean * 100.0f;
  return std::to_string(static_cast<long long>(std::nearbyint(scaled)));
}

bool has_name_hint(std::string_view key) {
  return std::any_of(KEY_NAME_HINTS.begin(), KEY_NAME_HINTS.end(),
                     [&](std::string_view hint) { return key.find(hint) != std::string_view::npos; });
}

// Whether the id text of `a` (container path, U+0001, field) comes before that
// of `b` in byte order, without making either text.
bool id_before(const Node& a, const Node& b) {
  auto byte = [](const Node& node, std::size_t k) -> unsigned char {
    const std::size_t path = node.container.size();
    return k < path ? node.container[k] : k == path ? '\x01' : node.field[k - path - 1];
  };
  const std::size_t a_size = a.container.size() + 1 + a.field.size(), b_size = b.container.size() + 1 + b.field.size();
  for (std::size_t k = 0; k < a_size && k < b_size; ++k) {
    if (byte(a, k) != byte(b, k)) return byte(a, k) < byte(b, k);
  }
  return a_size < b_size;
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

}  // namespace

bool id_shaped(std::string_view text) { return detail::looks_like_id(text); }

namespace {

// Counts the values that two or more kept nodes hold, value ids being those of
// one numbering; reused from group to group.
class SharedCounter {
 public:
  explicit SharedCounter(std::size_t distinct) : seen_(distinct) {}

  // `kept`: positions in ascending order, so that values numbered together are
  // looked at together.
  template <class IdsOf>
  std::uint64_t count(const std::vector<std::size_t>& kept, IdsOf ids_of) {
    ++round_;
    std::uint64_t shared = 0;
    for (std::size_t k : kept) {
      for (std::uint32_t id : ids_of(k)) {
        Seen& seen = seen_[id];
        if (seen.round != round_) seen = {round_, 0};
        if (++seen.holders == 2) ++shared;
      }
    }
    return shared;
  }

 private:
  struct Seen {
    std::uint32_t round = 0, holders = 0;
  };
  std::uint32_t round_ = 0;
  std::vector<Seen> seen_;
};

// Which container paths the current group binds, and where in `members` its
// kept node for each stands; reused from group to group.
class PathMarks {
 public:
  explicit PathMarks(std::size_t paths) : round_of_(paths, 0), kept_(paths, 0) {}

  void next_group() { ++round_; }
  bool bound(std::uint32_t path) const { return path != detail::TextIds::NONE && round_of_[path] == round_; }
  std::uint32_t& kept(std::uint32_t path) { return kept_[path]; }
  void bind(std::uint32_t path) { round_of_[path] = round_; }

 private:
  std::uint32_t round_ = 0;
  std::vector<std::uint32_t> round_of_, kept_;
};

struct Scratch {
  PathMarks paths;
  SharedCounter shared;
};

// Per path number: where its text stands among `paths` (indexed by number) in
// byte order, so that paths compare as numbers.
std::vector<std::uint32_t> byte_order_ranks(const std::vector<std::string_view>& paths) {
  std::vector<std::uint32_t> order(paths.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return paths[a] < paths[b]; });
  std::vector<std::uint32_t> rank(paths.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) rank[order[k]] = k;
  return rank;
}

// Numbers for the members of one group made on their own: their values and
// their container paths, and the paths of `containers` in the same numbering.
class GroupNumbers {
 public:
  GroupNumbers(const std::vector<Node>& nodes, const std::vector<std::size_t>& members,
               const std::vector<std::string>& containers)
      : values_(detail::number_values(nodes, &members)), paths_(members.size()) {
    std::vector<std::string_view> texts;
    for (std::size_t member : members) {
      bool added = false;
      path_of_.push_back(paths_.intern(nodes[member].container, &added));
      if (added) texts.push_back(nodes[member].container);
    }
    for (const auto& container : containers) container_path_.push_back(paths_.find(container));
    path_rank_ = byte_order_ranks(texts);
  }

  std::span<const std::uint32_t> values(std::size_t position) const { return values_.of(position); }
  std::uint32_t path(std::size_t position) const { return path_of_[position]; }
  std::uint32_t path_rank(std::uint32_t path) const { return path_rank_[path]; }
  std::uint32_t container_path(std::size_t k) const { return container_path_[k]; }
  std::size_t distinct_values() const { return values_.distinct; }
  std::size_t distinct_paths() const { return paths_.size(); }

 private:
  detail::ValueIds values_;
  detail::TextIds paths_;
  std::vector<std::uint32_t> path_of_, container_path_, path_rank_;
};

// Numbers for all nodes of an account, made once: the survey's values, and
// one number per distinct container path.
class AccountNumbers {
 public:
  AccountNumbers(const detail::Survey& survey, const std::vector<std::string>& containers) : survey_(survey) {
    detail::TextIds paths(containers.size());
    std::vector<std::string_view> texts;
    for (const Node& node : survey.nodes) {
      if (node.container_index >= path_of_schema_.size()) {
        path_of_schema_.resize(node.container_index + 1, detail::TextIds::NONE);
      }
      auto& path = path_of_schema_[node.container_index];
      if (path != detail::TextIds::NONE) continue;
      bool added = false;
      path = paths.intern(node.container, &added);
      if (added) texts.push_back(node.container);
    }
    for (const auto& container : containers) container_path_.push_back(paths.find(container));
    distinct_paths_ = paths.size();
    path_rank_ = byte_order_ranks(texts);
  }

  // The view of one group.
  class Group {
   public:
    Group(const AccountNumbers& account, const std::vector<std::size_t>& members)
        : account_(account), members_(members) {}
    std::span<const std::uint32_t> values(std::size_t position) const {
      return account_.survey_.values.of(members_[position]);
    }
    std::uint32_t path(std::size_t position) const {
      return account_.path_of_schema_[account_.survey_.nodes[members_[position]].container_index];
    }
    std::uint32_t path_rank(std::uint32_t path) const { return account_.path_rank_[path]; }
    std::uint32_t container_path(std::size_t k) const { return account_.container_path_[k]; }

   private:
    const AccountNumbers& account_;
    const std::vector<std::size_t>& members_;
  };

  std::size_t distinct_values() const { return survey_.values.distinct; }
  std::size_t distinct_paths() const { return distinct_paths_; }

 private:
  const detail::Survey& survey_;
  std::vector<std::uint32_t> path_of_schema_, container_path_, path_rank_;
  std::size_t distinct_paths_ = 0;
};

// The positions in `members` of one node per container path: the one with more
// distinct values, then seen in more documents, else the first met; in
// ascending order of container path.
template <class Numbers>
std::vector<std::size_t> keep_one_per_container(const std::vector<Node>& nodes, const std::vector<std::size_t>& members,
                                                const Numbers& numbers, PathMarks& paths) {
  std::vector<std::size_t> kept;
  paths.next_group();
  for (std::size_t position = 0; position < members.size(); ++position) {
    const std::uint32_t path = numbers.path(position);
    if (!paths.bound(path)) {
      paths.bind(path);
      paths.kept(path) = static_cast<std::uint32_t>(kept.size());
      kept.push_back(position);
      continue;
    }
    std::size_t& held_position = kept[paths.kept(path)];
    const Node& node = nodes[members[position]];
    const Node& held = nodes[members[held_position]];
    if (node.distinct > held.distinct || (node.distinct == held.distinct && node.seen_in > held.seen_in)) {
      held_position = position;
    }
  }
  // One kept node per path: the order of their paths' ranks is that of the texts.
  std::sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
    return numbers.path_rank(numbers.path(a)) < numbers.path_rank(numbers.path(b));
  });
  return kept;
}

// The candidate of one group, with `numbers` for its members.
template <class Numbers>
KeyCandidate build(const std::vector<Node>& nodes, const std::vector<std::size_t>& members,
                   const std::vector<std::string>& containers, const Numbers& numbers, Scratch& scratch) {
  const std::vector<std::size_t> kept_positions = keep_one_per_container(nodes, members, numbers, scratch.paths);
  std::vector<const Node*> kept;
  kept.reserve(kept_positions.size());
  for (std::size_t position : kept_positions) kept.push_back(&nodes[members[position]]);
  const std::uint64_t n = kept.size();

  KeyCandidate candidate;
  candidate.bindings.reserve(kept.size());
  std::map<std::string_view, std::uint64_t> spellings;
  float presence_sum = 0, uniqueness_sum = 0;
  std::uint64_t id_like_count = 0;
  bool name_hint = false;
  for (const Node* node : kept) {
    candidate.bindings.push_back(
        Binding{node->container, std::string(node->field), node->seen_in, node->sampled_docs, node->distinct});
    ++spellings[node->field];
    presence_sum += node->presence;
    uniqueness_sum += node->uniqueness;
    if (node->id_like) ++id_like_count;
    if (!name_hint) name_hint = has_name_hint(node->key);
  }
  const auto divisor = static_cast<float>(std::max<std::uint64_t>(n, 1));
  candidate.presence = presence_sum / divisor;
  candidate.uniqueness = uniqueness_sum / divisor;
  candidate.renamed = spellings.size() >= 2;
  candidate.id_like = 2 * id_like_count > n;
  std::vector<std::size_t> in_member_order = kept_positions;
  std::sort(in_member_order.begin(), in_member_order.end());
  candidate.shared_values =
      scratch.shared.count(in_member_order, [&](std::size_t position) { return numbers.values(position); });
  candidate.name = std::string(pick_name(spellings));
  const Node* smallest = kept.front();
  for (const Node* node : kept) {
    if (id_before(*node, *smallest)) smallest = node;
  }
  candidate.id = smallest->container + '\x01' + std::string(smallest->field);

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

  for (std::size_t k = 0; k < containers.size(); ++k) {
    if (!scratch.paths.bound(numbers.container_path(k))) candidate.missing.push_back(containers[k]);
  }
  return candidate;
}

}  // namespace

KeyCandidate build_candidate(const std::vector<Node>& nodes, const std::vector<std::size_t>& members,
                             const std::vector<std::string>& containers) {
  if (members.empty()) {  // a group binds at least one node; an empty one binds nothing
    KeyCandidate nothing;
    nothing.missing = containers;
    return nothing;
  }
  const GroupNumbers numbers(nodes, members, containers);
  Scratch scratch{PathMarks(numbers.distinct_paths()), SharedCounter(numbers.distinct_values())};
  return build(nodes, members, containers, numbers, scratch);
}

void rank_candidates(std::vector<KeyCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const KeyCandidate& a, const KeyCandidate& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    return a.name < b.name;
  });
}

namespace detail {

std::vector<KeyCandidate> keys_from(const Survey& survey, const std::vector<std::string>& containers,
                                    std::size_t workers) {
  const AccountNumbers numbers(survey, containers);
  const auto groups = join(survey.nodes, survey.values, workers);
  // The groups are independent: threads build them in turn, each into its place.
  std::vector<KeyCandidate> candidates(groups.size());
  std::atomic<std::size_t> next{0};
  run_parts(std::min(std::max<std::size_t>(workers, 1), groups.size()), [&](std::size_t) {
    Scratch scratch{PathMarks(numbers.distinct_paths()), SharedCounter(numbers.distinct_values())};
    for (std::size_t g = next++; g < groups.size(); g = next++) {
      candidates[g] = build(survey.nodes, groups[g], containers, AccountNumbers::Group(numbers, groups[g]), scratch);
    }
  });
  rank_candidates(candidates);
  return candidates;
}

}  // namespace detail

std::vector<KeyCandidate> key_candidates(const std::vector<cosmos::ContainerSchema>& schemas,
                                         const std::vector<std::string>& containers) {
  return detail::keys_from(detail::survey(schemas, {.nodes = true}), containers, 1);
}

}  // namespace services::discover

#pragma once
// What the discovery sources share: small helpers, a text numbering, and the
// one pass over all sampled values that the whole analysis builds on.
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/text.hpp"
#include "services/cosmos.hpp"
#include "services/discover.hpp"

namespace services::discover::detail {

// `part` / `whole` in single precision; 0 when `whole` is 0.
inline float ratio(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole);
}

// The field's kinds hold exactly `kind`.
inline bool has_kind(const cosmos::FieldInfo& field, std::string_view kind) {
  for (const auto& seen : field.types) {
    if (seen.size() == kind.size() && std::memcmp(seen.data(), kind.data(), kind.size()) == 0) return true;
  }
  return false;
}

// Lower-cases field names, each distinct name once.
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

// Numbers the distinct texts it is given, 0, 1, 2, ... in order of first sight.
// Open addressing with linear probing; the texts are borrowed.
class TextIds {
 public:
  static constexpr std::uint32_t NONE = 0xffffffffu;

  explicit TextIds(std::size_t expected = 0) {
    texts_.reserve(expected);
    hashes_.reserve(expected);
    rehash(capacity_for(expected));
  }

  // The id of `text`, numbering it when it is new; `added` tells which.
  std::uint32_t intern(std::string_view text, bool* added = nullptr) { return intern(text, hash_of(text), added); }

  // The same with the text's hash_of already worked out.
  std::uint32_t intern(std::string_view text, std::uint64_t hash, bool* added = nullptr) {
    if (2 * (texts_.size() + 1) > slots_.size()) rehash(slots_.size() * 2);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      Slot& entry = slots_[slot];
      if (entry.id == NONE) {
        entry = {static_cast<std::uint32_t>(texts_.size()), tag};
        texts_.push_back(text);
        hashes_.push_back(hash);
        if (added) *added = true;
        return entry.id;
      }
      if (entry.tag == tag && texts_[entry.id] == text) {
        if (added) *added = false;
        return entry.id;
      }
    }
  }

  // The id of `text`, or NONE.
  std::uint32_t find(std::string_view text) const {
    const std::uint64_t hash = hash_of(text);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const Slot& entry = slots_[slot];
      if (entry.id == NONE) return NONE;
      if (entry.tag == tag && texts_[entry.id] == text) return entry.id;
    }
  }

  std::size_t size() const { return texts_.size(); }

  // Asks the processor to fetch the first slot that `hash` probes.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

  // Asks the processor to fetch the text that a lookup of `hash` will compare
  // with first, once the slot is at hand (after `prefetch`); tells whether
  // there is one.
  bool prefetch_text(std::uint64_t hash) const {
    const Slot& entry = slots_[hash & mask_];
    if (entry.id == NONE || entry.tag != static_cast<std::uint32_t>(hash >> 32)) return false;
    __builtin_prefetch(texts_[entry.id].data());
    return true;
  }

  // 64-bit MurmurHash2 (variant 64A) with seed 0.
  static std::uint64_t hash_of(std::string_view text) {
    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ull;
    constexpr int r = 47;
    std::uint64_t h = text.size() * m;
    const char* p = text.data();
    std::size_t left = text.size();
    for (; left >= 8; p += 8, left -= 8) {
      std::uint64_t k;
      std::memcpy(&k, p, 8);
      k *= m;
      k ^= k >> r;
      k *= m;
      h ^= k;
      h *= m;
    }
    if (left > 0) {
      std::uint64_t k = 0;
      std::memcpy(&k, p, left);
      h ^= k;
      h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
  }

 private:
  struct Slot {
    std::uint32_t id = NONE, tag = 0;
  };

  static std::size_t capacity_for(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected + 2) capacity *= 2;
    return capacity;
  }

  void rehash(std::size_t capacity) {
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      std::size_t slot = hashes_[id] & mask_;
      while (slots_[slot].id != NONE) slot = (slot + 1) & mask_;
      slots_[slot] = {static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(hashes_[id] >> 32)};
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::string_view> texts_;
  std::vector<std::uint64_t> hashes_;
};

// The roles one field qualifies for, as far as its own sampled values tell.
struct FieldRoles {
  bool time = false, label = false;
};

// The values of each node as numbers: equal texts, equal numbers.
struct ValueIds {
  std::vector<std::uint32_t> start{0};  // node k's ids: ids[start[k] .. start[k + 1])
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> holders;  // per id: how many times it occurs (once in each node holding it)
  std::uint32_t distinct = 0;
  std::span<const std::uint32_t> of(std::size_t node) const {
    return {ids.data() + start[node], ids.data() + start[node + 1]};
  }
};

// Numbers the values of the given nodes (all nodes when `members` is null),
// the result listing them in that order.
ValueIds number_values(const std::vector<Node>& nodes, const std::vector<std::size_t>* members = nullptr);

// How many threads an analysis is worth for `fields` fields in all: one for
// every FIELDS_PER_WORKER, at most as many as the processor runs at once and
// at most MAX_WORKERS.
inline constexpr std::size_t FIELDS_PER_WORKER = 2000, MAX_WORKERS = 8;
std::size_t workers_for(std::size_t fields);

// Runs work(part) for every part in [0, parts), each on a thread of its own
// (part 0 on the calling thread), and returns when all are done. A part whose
// thread cannot be started runs on the calling thread. When parts throw, the
// exception of the lowest-numbered one is thrown again at the end.
template <class Work>
void run_parts(std::size_t parts, const Work& work) {
  if (parts <= 1) {
    if (parts == 1) work(std::size_t{0});
    return;
  }
  std::vector<std::exception_ptr> errors(parts);
  auto run = [&](std::size_t part) {
    try {
      work(part);
    } catch (...) {
      errors[part] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) {
      try {
        threads.emplace_back(run, part);
      } catch (const std::system_error&) {
        run(part);
      }
    }
    run(0);
  }
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

// What the survey is asked to find.
struct SurveyWants {
  bool roles = false;        // the roles of every field
  bool nodes = false;        // the key nodes, with their values numbered
  bool node_values = false;  // the value texts on the nodes too
  std::size_t workers = 1;
};

// The result of one pass over every field and value of the schemas.
struct Survey {
  std::vector<std::vector<FieldRoles>> roles;  // per schema, per field
  std::vector<Node> nodes;
  ValueIds values;  // the values of the nodes, numbered
};
Survey survey(const std::vector<cosmos::ContainerSchema>& schemas, const SurveyWants& wants);

// The steps of the analysis over a survey.
std::vector<std::vector<std::size_t>> join(const std::vector<Node>& nodes, const ValueIds& values,
                                           std::size_t workers = 1);
std::vector<KeyCandidate> keys_from(const Survey& survey, const std::vector<std::string>& containers,
                                    std::size_t workers);
std::vector<RoleCandidate> times_from(const std::vector<cosmos::ContainerSchema>& schemas,
                                      const std::vector<std::string>& containers,
                                      const std::vector<std::vector<FieldRoles>>& roles, Lowerer& lower);
std::vector<RoleCandidate> labels_from(const std::vector<cosmos::ContainerSchema>& schemas,
                                       const std::vector<std::vector<FieldRoles>>& roles, Lowerer& lower);

// The whole analysis on `workers` threads; the result is the same for any number.
Insights analyze(const std::vector<cosmos::ContainerSchema>& schemas, std::size_t workers);

}  // namespace services::discover::detail

// The one pass over every sampled value: the roles each field qualifies for,
// and the key nodes with their values numbered.
//
// The values of a large account do not fit the processor's caches, and every
// value lives in a tree node and often a separate text buffer of its own, so
// the pass is bound by memory fetches. Two things let those fetches overlap.
// Threads take pieces of the account (runs of whole schemas, picked up in
// turn) and number the values they meet in one table that they share, while
// the texts are at hand. And each thread works in stages: it walks the value
// sets of all of a schema's fields side by side, one step in each in turn,
// then hashes the values with their texts asked for a little ahead and the
// table slots they will probe, and only then reads them. The table's numbers
// depend on which thread came first; they are renumbered in order of first
// sight at the end, so the result does not.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "services/discover.hpp"
#include "services/discover_detail.hpp"
#include "services/discover_shapes.hpp"

namespace services::discover {
namespace {

constexpr std::size_t MIN_VALUE_BYTES = 8;  // shorter values never link fields
constexpr std::size_t TEXT_LOOKAHEAD = 12;  // values whose texts are fetched ahead
constexpr std::size_t PIECES_PER_WORKER = 4;

constexpr std::uint64_t MIN_LABEL_DISTINCT = 2, MAX_LABEL_DISTINCT = 25, MAX_UNRATED_SEEN_IN = 7;
constexpr std::size_t MAX_LABEL_BYTES = 60;

// What the role tests need to know of one field's sampled values.
struct ValueFacts {
  std::uint64_t id_shaped = 0, timestamp_shaped = 0;
  std::size_t longest = 0;  // bytes of the longest value
};

// Three in five values or more are timestamp-shaped.
bool time_field(const cosmos::FieldInfo& field, const ValueFacts& facts) {
  if (is_system_field(field.name) || field.values.empty()) return false;
  return 5 * facts.timestamp_shaped >= 3 * field.values.size();
}

// A string on at least half of the documents with a few short values that do
// not look like identifiers, and not nearly all different when seen often.
bool label_field(const cosmos::ContainerSchema& schema, const cosmos::FieldInfo& field, const ValueFacts& facts) {
  if (is_system_field(field.name)) return false;
  if (!detail::has_kind(field, "string")) return false;
  if (schema.sampled_docs == 0) return false;
  if (detail::ratio(field.seen_in, schema.sampled_docs) < 0.5f) return false;
  if (field.distinct < MIN_LABEL_DISTINCT || field.distinct > MAX_LABEL_DISTINCT) return false;
  if (field.seen_in > MAX_UNRATED_SEEN_IN && detail::ratio(field.distinct, field.seen_in) > 0.8f) return false;
  if (facts.longest > MAX_LABEL_BYTES) return false;
  return 2 * facts.id_shaped <= field.values.size();
}

// A run of whole schemas and what one thread found in them.
struct Piece {
  std::size_t first = 0, last = 0;  // its schemas: [first, last)
  std::vector<Node> nodes;
  std::vector<std::uint32_t> value_ends;  // per node: where its values end in `entries`
  std::vector<std::uint32_t> entries;     // the values of 8 bytes or more, as entries of the shared table
};

// A table of distinct texts that threads fill at once, without locks. Its
// size is fixed: it holds at most `most` texts. A slot holds 0 or the top half
// of a text's hash with the text's entry number plus one; a thread writes the
// entry and then publishes the slot, and a thread that loses the race for a
// slot compares with the winner's text. Entry numbers are handed out to each
// thread in blocks, so some numbers stay unused.
class SharedTexts {
 public:
  static constexpr std::uint32_t BLOCK = 1024;

  SharedTexts(std::size_t most, std::size_t threads)
      : mask_(capacity_for(most) - 1),
        slots_(static_cast<std::uint64_t*>(std::calloc(mask_ + 1, sizeof(std::uint64_t)))),
        entries_(std::make_unique_for_overwrite<Text[]>(most + threads * BLOCK)) {
    if (!slots_) throw std::bad_alloc();
  }

  // The numbers handed out so far are all below this.
  std::uint32_t limit() const { return next_.load(); }

  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

  // One thread's hold on the table.
  class Writer {
   public:
    explicit Writer(SharedTexts& table) : table_(table) {}

    // The entry of `text`, whose hash is `hash`, made when it is new.
    std::uint32_t intern(std::string_view text, std::uint64_t hash) {
      const std::uint64_t tag = hash & 0xffffffff00000000ull;
      for (std::size_t slot = hash & table_.mask_;; slot = (slot + 1) & table_.mask_) {
        std::atomic_ref<std::uint64_t> held(table_.slots_[slot]);
        std::uint64_t seen = held.load(std::memory_order_acquire);
        while (seen == 0) {
          if (next_ == end_) {
            next_ = table_.next_.fetch_add(BLOCK);
            end_ = next_ + BLOCK;
          }
          table_.entries_[next_] = {text.data(), text.size()};
          if (held.compare_exchange_strong(seen, tag | (next_ + 1), std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            return next_++;
          }
        }
        if ((seen & 0xffffffff00000000ull) == tag) {
          const auto entry = static_cast<std::uint32_t>(seen) - 1;
          const Text& held_text = table_.entries_[entry];
          if (std::string_view(held_text.data, held_text.size) == text) return entry;
        }
      }
    }

   private:
    SharedTexts& table_;
    std::uint32_t next_ = 0, end_ = 0;
  };

 private:
  struct Text {
    const char* data;
    std::size_t size;
  };
  struct Free {
    void operator()(std::uint64_t* slots) const { std::free(slots); }
  };

  static std::size_t capacity_for(std::size_t most) {
    std::size_t capacity = 16;
    while (capacity < 2 * most + 2) capacity *= 2;
    return capacity;
  }

  std::size_t mask_;
  std::unique_ptr<std::uint64_t[], Free> slots_;
  std::unique_ptr<Text[]> entries_;
  std::atomic<std::uint32_t> next_{0};
};

// The schemas cut into about `count` runs of about equal numbers of fields.
std::vector<Piece> cut(const std::vector<cosmos::ContainerSchema>& schemas, std::size_t count) {
  std::size_t fields = 0;
  for (const auto& schema : schemas) fields += schema.fields.size();
  const std::size_t per_piece = std::max<std::size_t>(1, (fields + count - 1) / std::max<std::size_t>(count, 1));
  std::vector<Piece> pieces;
  std::size_t in_piece = 0;
  for (std::size_t s = 0; s < schemas.size(); ++s) {
    if (pieces.empty() || in_piece >= per_piece) {
      if (!pieces.empty()) pieces.back().last = s;
      pieces.emplace_back().first = s;
      in_piece = 0;
    }
    in_piece += schemas[s].fields.size();
  }
  if (!pieces.empty()) pieces.back().last = schemas.size();
  return pieces;
}

// Room in `piece` for all it may find.
void reserve(const std::vector<cosmos::ContainerSchema>& schemas, Piece& piece) {
  std::size_t fields = 0, values = 0;
  for (std::size_t s = piece.first; s < piece.last; ++s) {
    fields += schemas[s].fields.size();
    for (const auto& field : schemas[s].fields) values += field.values.size();
  }
  piece.nodes.reserve(fields);
  piece.value_ends.reserve(fields);
  piece.entries.reserve(values);
}

// The scratch space of one thread's pass, kept from schema to schema.
struct Walker {
  struct Walk {
    std::set<std::string>::const_iterator at, end;
    std::size_t next;  // where its next value goes in `values`
  };
  std::vector<std::string_view> values;  // the schema's values, field after field
  std::vector<std::size_t> field_end;    // where each field's values end in `values`
  std::vector<char> node_field;          // per field: it makes a key node
  std::vector<Walk> walks;
  std::vector<std::uint64_t> hashes;     // per value: its hash when it is numbered
  detail::Lowerer lower;
};

// Surveys one schema into `piece`, and its fields' roles into `roles`.
void survey_schema(const cosmos::ContainerSchema& schema, std::size_t index, const detail::SurveyWants& wants,
                   Walker& walker, SharedTexts& table, SharedTexts::Writer& numbering, Piece& piece,
                   std::vector<detail::FieldRoles>* roles) {
  const auto& fields = schema.fields;
  // 1. Collect, all fields' walks side by side.
  auto& values = walker.values;
  walker.field_end.clear();
  walker.node_field.clear();
  walker.walks.clear();
  std::size_t total = 0;
  for (const auto& field : fields) {
    walker.node_field.push_back(wants.nodes && !is_system_field(field.name) && is_string_or_number(field));
    if (wants.roles || walker.node_field.back()) {
      walker.walks.push_back({field.values.begin(), field.values.end(), total});
      total += field.values.size();
    }
    walker.field_end.push_back(total);
  }
  values.resize(total);
  auto& walks = walker.walks;
  while (!walks.empty()) {
    for (std::size_t w = 0; w < walks.size();) {
      auto& walk = walks[w];
      if (walk.at == walk.end) {
        walk = walks.back();
        walks.pop_back();
        continue;
      }
      values[walk.next++] = *walk.at;
      ++walk.at;
      ++w;
    }
  }
  // 2. Hash the values that will be numbered, asking for texts a little ahead
  //    and for the slots they will probe.
  auto& hashes = walker.hashes;
  hashes.assign(values.size(), 0);
  for (std::size_t v = 0; v < values.size() && v < TEXT_LOOKAHEAD; ++v) __builtin_prefetch(values[v].data());
  for (std::size_t f = 0, v = 0; f < fields.size(); ++f) {
    for (; v < walker.field_end[f]; ++v) {
      if (v + TEXT_LOOKAHEAD < values.size()) __builtin_prefetch(values[v + TEXT_LOOKAHEAD].data());
      if (walker.node_field[f] && values[v].size() >= MIN_VALUE_BYTES) {
        hashes[v] = detail::TextIds::hash_of(values[v]);
        table.prefetch(hashes[v]);
      }
    }
  }
  // 3. Read them: roles, nodes, numbers.
  if (roles) roles->resize(fields.size());
  std::string path;
  for (std::size_t f = 0, v = 0; f < fields.size(); ++f) {
    const auto& field = fields[f];
    const bool is_node = walker.node_field[f];
    ValueFacts facts;
    Node node;
    for (; v < walker.field_end[f]; ++v) {
      const std::string_view value = values[v];
      if (detail::looks_like_id(value)) ++facts.id_shaped;
      if (wants.roles) {
        if (detail::looks_like_timestamp(value)) ++facts.timestamp_shaped;
        facts.longest = std::max(facts.longest, value.size());
      }
      if (is_node && value.size() >= MIN_VALUE_BYTES) {
        if (wants.node_values) node.values.push_back(value);
        piece.entries.push_back(numbering.intern(value, hashes[v]));
      }
    }
    if (roles) (*roles)[f] = {time_field(field, facts), label_field(schema, field, facts)};
    if (!is_node) continue;
    if (path.empty()) path = schema.path();
    node.container = path;
    node.key = walker.lower(field.name);
    node.field = field.name;
    node.container_index = index;
    node.seen_in = field.seen_in;
    node.sampled_docs = schema.sampled_docs;
    node.distinct = field.distinct;
    node.presence = detail::ratio(field.seen_in, schema.sampled_docs);
    node.uniqueness = detail::ratio(field.distinct, field.seen_in);
    node.id_like = !field.values.empty() && 2 * facts.id_shaped > field.values.size();
    piece.nodes.push_back(std::move(node));
    piece.value_ends.push_back(static_cast<std::uint32_t>(piece.entries.size()));
  }
}

// The values of all pieces numbered 0, 1, 2, ... in order of first sight,
// from their entries in the table. The values of one node, and of nodes close
// together, get numbers close together, which keeps the join's lookups near
// each other.
detail::ValueIds number_pieces(const std::vector<Piece>& pieces, const SharedTexts& table) {
  detail::ValueIds result;
  std::size_t total = 0;
  for (const Piece& piece : pieces) total += piece.entries.size();
  result.ids.reserve(total);
  std::vector<std::uint32_t> number_of(table.limit(), detail::TextIds::NONE);
  for (const Piece& piece : pieces) {
    const auto first = static_cast<std::uint32_t>(result.ids.size());
    for (std::uint32_t entry : piece.entries) {
      std::uint32_t& number = number_of[entry];
      if (number == detail::TextIds::NONE) {
        number = static_cast<std::uint32_t>(result.holders.size());
        result.holders.push_back(0);
      }
      ++result.holders[number];
      result.ids.push_back(number);
    }
    for (std::uint32_t end : piece.value_ends) result.start.push_back(first + end);
  }
  result.distinct = static_cast<std::uint32_t>(result.holders.size());
  return result;
}

}  // namespace

namespace detail {

std::size_t workers_for(std::size_t fields) {
  const std::size_t threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(fields / FIELDS_PER_WORKER, 1, std::min(threads, MAX_WORKERS));
}

Survey survey(const std::vector<cosmos::ContainerSchema>& schemas, const SurveyWants& wants) {
  Survey result;
  const std::size_t workers = std::max<std::size_t>(wants.workers, 1);
  std::vector<Piece> pieces = cut(schemas, workers == 1 ? 1 : workers * PIECES_PER_WORKER);
  if (wants.roles) result.roles.resize(schemas.size());
  // The table has room for every value the schemas hold.
  std::size_t values = 0;
  if (wants.nodes) {
    for (const auto& schema : schemas) {
      for (const auto& field : schema.fields) values += field.values.size();
    }
  }
  const std::size_t threads = std::min(workers, pieces.size());
  SharedTexts table(values, threads);
  std::atomic<std::size_t> next{0};
  run_parts(threads, [&](std::size_t) {
    Walker walker;
    SharedTexts::Writer numbering(table);
    for (std::size_t p = next++; p < pieces.size(); p = next++) {
      Piece& piece = pieces[p];
      reserve(schemas, piece);
      for (std::size_t s = piece.first; s < piece.last; ++s) {
        survey_schema(schemas[s], s, wants, walker, table, numbering, piece, wants.roles ? &result.roles[s] : nullptr);
      }
    }
  });
  if (!wants.nodes) return result;
  result.values = number_pieces(pieces, table);
  std::vector<std::size_t> first_node;
  std::size_t nodes = 0;
  for (const Piece& piece : pieces) {
    first_node.push_back(nodes);
    nodes += piece.nodes.size();
  }
  result.nodes.resize(nodes);
  const std::size_t movers = std::min(workers, pieces.size());
  run_parts(movers, [&](std::size_t mover) {
    for (std::size_t p = mover; p < pieces.size(); p += movers) {
      std::move(pieces[p].nodes.begin(), pieces[p].nodes.end(), result.nodes.begin() + first_node[p]);
    }
  });
  return result;
}

ValueIds number_values(const std::vector<Node>& nodes, const std::vector<std::size_t>* members) {
  const std::size_t count = members ? members->size() : nodes.size();
  auto node_at = [&](std::size_t k) -> const Node& { return nodes[members ? (*members)[k] : k]; };
  std::size_t total = 0;
  for (std::size_t k = 0; k < count; ++k) total += node_at(k).values.size();
  TextIds numbering(total / 2);
  ValueIds result;
  result.ids.reserve(total);
  for (std::size_t k = 0; k < count; ++k) {
    for (std::string_view value : node_at(k).values) {
      const std::uint32_t id = numbering.intern(value);
      if (id == result.holders.size()) result.holders.push_back(0);
      ++result.holders[id];
      result.ids.push_back(id);
    }
    result.start.push_back(static_cast<std::uint32_t>(result.ids.size()));
  }
  result.distinct = static_cast<std::uint32_t>(numbering.size());
  return result;
}

}  // namespace detail

std::vector<Node> key_nodes(const std::vector<cosmos::ContainerSchema>& schemas) {
  return detail::survey(schemas, {.nodes = true, .node_values = true}).nodes;
}

}  // namespace services::discover

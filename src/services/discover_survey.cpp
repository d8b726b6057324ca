// The one pass over every sampled value: the roles each field qualifies for,
// and the key nodes with their values numbered.
//
// The values of a large account do not fit the processor's caches, and every
// value lives in a tree node and often a separate text buffer of its own, so
// the pass is bound by memory fetches. Two things let those fetches overlap.
// Threads take pieces of the account (runs of whole schemas, picked up in
// turn) and then number the values, each thread the values whose hashes fall
// in its share. And each thread works in stages: it walks the value sets of
// all of a schema's fields side by side, one step in each in turn, then hashes
// the values with their texts asked for a little ahead, and only then reads
// them for the role tests; numbering asks for the slots a little ahead, and
// for texts only where it will compare them.
#include <algorithm>
#include <atomic>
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
  std::vector<std::uint32_t> value_ends;  // per node: where its values end in `texts`
  std::vector<std::string_view> texts;    // the values of 8 bytes or more, node after node
  std::vector<std::uint64_t> hashes;      // their hashes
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
  piece.texts.reserve(values);
  piece.hashes.reserve(values);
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
  std::vector<std::uint32_t> text_end;   // per field: where its values end in the piece's texts
  detail::Lowerer lower;
};

// Surveys one schema into `piece`, and its fields' roles into `roles`.
void survey_schema(const cosmos::ContainerSchema& schema, std::size_t index, const detail::SurveyWants& wants,
                   Walker& walker, Piece& piece, std::vector<detail::FieldRoles>* roles) {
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
  // 2. Hash the values that will be numbered, asking for texts a little ahead.
  auto& text_end = walker.text_end;
  text_end.assign(fields.size(), 0);
  for (std::size_t v = 0; v < values.size() && v < TEXT_LOOKAHEAD; ++v) __builtin_prefetch(values[v].data());
  for (std::size_t f = 0, v = 0; f < fields.size(); ++f) {
    for (; v < walker.field_end[f]; ++v) {
      if (v + TEXT_LOOKAHEAD < values.size()) __builtin_prefetch(values[v + TEXT_LOOKAHEAD].data());
      if (walker.node_field[f] && values[v].size() >= MIN_VALUE_BYTES) {
        piece.texts.push_back(values[v]);
        piece.hashes.push_back(detail::TextIds::hash_of(values[v]));
      }
    }
    text_end[f] = static_cast<std::uint32_t>(piece.texts.size());
  }
  // 3. Read them: roles and nodes.
  if (roles) roles->resize(fields.size());
  std::string path;
  for (std::size_t f = 0, v = 0; f < fields.size(); ++f) {
    const auto& field = fields[f];
    ValueFacts facts;
    for (; v < walker.field_end[f]; ++v) {
      const std::string_view value = values[v];
      if (detail::looks_like_id(value)) ++facts.id_shaped;
      if (wants.roles) {
        if (detail::looks_like_timestamp(value)) ++facts.timestamp_shaped;
        facts.longest = std::max(facts.longest, value.size());
      }
    }
    if (roles) (*roles)[f] = {time_field(field, facts), label_field(schema, field, facts)};
    if (!walker.node_field[f]) continue;
    Node node;
    if (wants.node_values) {
      const std::uint32_t begin = piece.value_ends.empty() ? 0 : piece.value_ends.back();
      node.values.assign(piece.texts.begin() + begin, piece.texts.begin() + text_end[f]);
    }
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
    piece.value_ends.push_back(text_end[f]);
  }
}

// Where a hash falls among `shares` equal shares of all hashes.
std::size_t share_of(std::uint64_t hash, std::size_t shares) { return ((hash >> 32) * shares) >> 32; }

// Numbers the values of all pieces, 0, 1, 2, ... in order of first sight. The
// hashes are cut into `workers` shares and each worker numbers the values of
// its share on its own: equal texts have equal hashes, so they fall into one
// share and get one number there.
detail::ValueIds number_pieces(const std::vector<Piece>& pieces, std::size_t workers) {
  detail::ValueIds result;
  std::vector<std::size_t> offset;
  std::size_t total = 0;
  for (const Piece& piece : pieces) {
    offset.push_back(total);
    for (std::uint32_t end : piece.value_ends) result.start.push_back(static_cast<std::uint32_t>(total + end));
    total += piece.texts.size();
  }
  result.ids.resize(total);
  struct At {
    std::uint32_t piece, position;
  };
  std::vector<std::uint32_t> counts(workers, 0);
  detail::run_parts(workers, [&](std::size_t share) {
    std::vector<At> at;
    at.reserve(total / workers + total / (4 * workers) + 16);
    for (std::uint32_t p = 0; p < pieces.size(); ++p) {
      const auto& hashes = pieces[p].hashes;
      for (std::uint32_t k = 0; k < hashes.size(); ++k) {
        if (share_of(hashes[k], workers) == share) at.push_back({p, k});
      }
    }
    detail::TextIds numbering(at.size());
    // Three steps in flight: the slot is asked for first; then, when the slot
    // holds a text that the lookup will compare with, both texts; and the
    // lookup comes last. A new value that meets an empty slot is numbered
    // without its text being read again.
    auto hash_at = [&](std::size_t k) { return pieces[at[k].piece].hashes[at[k].position]; };
    auto text_at = [&](std::size_t k) { return pieces[at[k].piece].texts[at[k].position]; };
    for (std::size_t k = 0; k < at.size() + 2 * TEXT_LOOKAHEAD; ++k) {
      if (k < at.size()) numbering.prefetch(hash_at(k));
      if (k >= TEXT_LOOKAHEAD && k - TEXT_LOOKAHEAD < at.size()) {
        const std::size_t ahead = k - TEXT_LOOKAHEAD;
        if (numbering.prefetch_text(hash_at(ahead))) __builtin_prefetch(text_at(ahead).data());
      }
      if (k >= 2 * TEXT_LOOKAHEAD) {
        const std::size_t now = k - 2 * TEXT_LOOKAHEAD;
        result.ids[offset[at[now].piece] + at[now].position] = numbering.intern(text_at(now), hash_at(now));
      }
    }
    counts[share] = static_cast<std::uint32_t>(numbering.size());
  });
  // Every share's numbers after those of the shares before it, and then all
  // renumbered in order of first sight: the values of one node, and of nodes
  // close together, get numbers close together, which keeps the join's
  // lookups near each other.
  std::vector<std::uint32_t> base(workers + 1, 0);
  for (std::size_t share = 0; share < workers; ++share) base[share + 1] = base[share] + counts[share];
  std::vector<std::uint32_t> renumbered(base.back(), detail::TextIds::NONE);
  result.holders.reserve(base.back());
  std::uint32_t next = 0;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const auto& hashes = pieces[p].hashes;
    for (std::size_t k = 0; k < hashes.size(); ++k) {
      std::uint32_t& id = result.ids[offset[p] + k];
      std::uint32_t& renumber = renumbered[base[share_of(hashes[k], workers)] + id];
      if (renumber == detail::TextIds::NONE) {
        renumber = next++;
        result.holders.push_back(0);
      }
      id = renumber;
      ++result.holders[id];
    }
  }
  result.distinct = next;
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
  std::atomic<std::size_t> next{0};
  run_parts(std::min(workers, pieces.size()), [&](std::size_t) {
    Walker walker;
    for (std::size_t p = next++; p < pieces.size(); p = next++) {
      Piece& piece = pieces[p];
      reserve(schemas, piece);
      for (std::size_t s = piece.first; s < piece.last; ++s) {
        survey_schema(schemas[s], s, wants, walker, piece, wants.roles ? &result.roles[s] : nullptr);
      }
    }
  });
  if (!wants.nodes) return result;
  result.values = number_pieces(pieces, workers);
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

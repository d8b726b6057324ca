// The one pass over every sampled value: the facts the role tests need, and
// the key nodes with their values numbered.
//
// The values of a large account do not fit the processor's caches, and every
// value lives in a tree node and often a separate text buffer of its own, so
// the pass is bound by memory fetches. It takes one schema at a time in stages
// that let those fetches overlap: it walks the value sets of all the schema's
// fields side by side, one step in each in turn, then asks for the texts and
// for the numbering slots they will probe, and only then reads them.
#include <algorithm>
#include <set>
#include <string>

#include "services/discover.hpp"
#include "services/discover_detail.hpp"
#include "services/discover_shapes.hpp"

namespace services::discover {
namespace {

constexpr std::size_t MIN_VALUE_BYTES = 8;  // shorter values never link fields
constexpr std::size_t TEXT_LOOKAHEAD = 12;  // values whose texts are fetched ahead

}  // namespace

namespace detail {

Survey survey(const std::vector<cosmos::ContainerSchema>& schemas, Lowerer& lower, bool facts, bool nodes,
              bool node_values) {
  Survey result;
  std::size_t value_count = 0, node_count = 0;
  if (nodes) {
    for (const auto& schema : schemas) {
      for (const auto& field : schema.fields) {
        if (is_system_field(field.name) || !is_string_or_number(field)) continue;
        value_count += field.values.size();
        ++node_count;
      }
    }
  }
  result.nodes.reserve(node_count);
  result.values.start.reserve(node_count + 1);
  result.values.ids.reserve(value_count);
  TextIds numbering(nodes ? value_count / 2 : 0);
  if (facts) result.facts.resize(schemas.size());
  std::vector<std::string_view> values;  // the schema's values, field after field
  std::vector<std::size_t> field_end;    // where each field's values end in `values`
  std::vector<char> node_field;          // per field: it makes a key node
  std::vector<std::uint64_t> hashes;     // per value: its hash when it takes part in the key search
  struct Walk {
    std::set<std::string>::const_iterator at, end;
    std::size_t next;  // where its next value goes in `values`
  };
  std::vector<Walk> walks;
  for (std::size_t index = 0; index < schemas.size(); ++index) {
    const auto& schema = schemas[index];
    const auto& fields = schema.fields;
    // 1. Collect, all fields' walks side by side.
    field_end.clear();
    node_field.clear();
    walks.clear();
    std::size_t total = 0;
    for (const auto& field : fields) {
      node_field.push_back(nodes && !is_system_field(field.name) && is_string_or_number(field));
      if (facts || node_field.back()) {
        walks.push_back({field.values.begin(), field.values.end(), total});
        total += field.values.size();
      }
      field_end.push_back(total);
    }
    values.resize(total);
    while (!walks.empty()) {
      for (std::size_t w = 0; w < walks.size();) {
        Walk& walk = walks[w];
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
    hashes.assign(values.size(), 0);
    for (std::size_t v = 0; v < values.size() && v < TEXT_LOOKAHEAD; ++v) __builtin_prefetch(values[v].data());
    for (std::size_t f = 0, v = 0; f < fields.size(); ++f) {
      for (; v < field_end[f]; ++v) {
        if (v + TEXT_LOOKAHEAD < values.size()) __builtin_prefetch(values[v + TEXT_LOOKAHEAD].data());
        if (node_field[f] && values[v].size() >= MIN_VALUE_BYTES) {
          hashes[v] = TextIds::hash_of(values[v]);
          numbering.prefetch(hashes[v]);
        }
      }
    }
    // 3. Read them: facts, nodes, numbers.
    if (facts) result.facts[index].resize(fields.size());
    std::string path;
    for (std::size_t f = 0, v = 0; f < fields.size(); ++f) {
      const auto& field = fields[f];
      const bool is_node = node_field[f];
      FieldFacts seen;
      Node node;
      if (is_node && node_values) node.values.reserve(field_end[f] - v);
      for (; v < field_end[f]; ++v) {
        const std::string_view value = values[v];
        if (looks_like_id(value)) ++seen.id_shaped;
        if (facts) {
          if (looks_like_timestamp(value)) ++seen.timestamp_shaped;
          seen.longest = std::max(seen.longest, value.size());
        }
        if (is_node && value.size() >= MIN_VALUE_BYTES) {
          if (node_values) node.values.push_back(value);
          result.values.ids.push_back(numbering.intern(value, hashes[v]));
        }
      }
      if (facts) result.facts[index][f] = seen;
      if (!is_node) continue;
      if (path.empty()) path = schema.path();
      node.container = path;
      node.key = lower(field.name);
      node.field = field.name;
      node.container_index = index;
      node.seen_in = field.seen_in;
      node.sampled_docs = schema.sampled_docs;
      node.distinct = field.distinct;
      node.presence = ratio(field.seen_in, schema.sampled_docs);
      node.uniqueness = ratio(field.distinct, field.seen_in);
      node.id_like = !field.values.empty() && 2 * seen.id_shaped > field.values.size();
      result.nodes.push_back(std::move(node));
      result.values.start.push_back(static_cast<std::uint32_t>(result.values.ids.size()));
    }
  }
  result.values.distinct = static_cast<std::uint32_t>(numbering.size());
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
    for (std::string_view value : node_at(k).values) result.ids.push_back(numbering.intern(value));
    result.start.push_back(static_cast<std::uint32_t>(result.ids.size()));
  }
  result.distinct = static_cast<std::uint32_t>(numbering.size());
  return result;
}

}  // namespace detail

std::vector<Node> key_nodes(const std::vector<cosmos::ContainerSchema>& schemas) {
  detail::Lowerer lower;
  return detail::survey(schemas, lower, false, true).nodes;
}

}  // namespace services::discover

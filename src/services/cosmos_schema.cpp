// Sampling a container and reducing the sample to per-field statistics.
#include <algorithm>
#include <functional>
#include <map>

#include "services/cosmos.hpp"
#include "services/cosmos_client.hpp"

namespace services::cosmos {
namespace {

// Objects at these depths (1 = members of the document) are entered; deeper
// objects are values of their own path.
constexpr std::uint64_t MAX_OBJECT_DEPTH = 2;

// The three numeric JSON types fold into one "number" kind, so 1, 1u and 1.5 count as the same
// kind.
std::string_view kind_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "null";  // binary and discarded values do not come from the service's JSON
  }
}

// Adds one (path, value) occurrence to the field map.
void record(std::map<std::string, FieldInfo>& fields, const std::string& path, const nlohmann::json& value) {
  auto [it, inserted] = fields.try_emplace(path);
  FieldInfo& info = it->second;
  if (inserted) info.name = path;
  const std::string_view kind = kind_name(value);
  // A field's kinds are kept once each, in order of first sight.
  if (std::find(info.types.begin(), info.types.end(), kind) == info.types.end()) info.types.emplace_back(kind);
  // Object keys are unique and flatten emits each path once per document, so seen_in counts the
  // documents holding the path.
  ++info.seen_in;
  // Once MAX_FIELD_VALUES texts are held no new ones are kept, so `distinct` stops growing there.
  // A number 5 and a string "5" both give "5" and count as one value.
  if (auto text = scalar_repr(value); text && info.values.size() < MAX_FIELD_VALUES) {
    if (info.values.insert(std::move(*text)).second) ++info.distinct;
  }
}

}  // namespace

// Walks the members of an object, `depth` being the depth of `value`: {"a":{"b":{"c":{}}}} from
// depth 0 yields ("a", {}) at 1 and ("a.b", {}) at 2, then "a.b.c" at 3 with its whole object as
// value, since 3 exceeds MAX_OBJECT_DEPTH.
void flatten(std::string_view prefix, const nlohmann::json& value, std::uint64_t depth,
             std::vector<std::pair<std::string, nlohmann::json>>& output) {
  // Scalars, arrays and empty objects add no paths, so a document that is not an object
  // contributes nothing.
  if (!value.is_object() || value.empty()) return;
  const std::uint64_t d = depth + 1;
  for (const auto& [name, child] : value.items()) {
    std::string path = prefix.empty() ? std::string(name) : std::string(prefix) + "." + name;
    if (child.is_object() && d <= MAX_OBJECT_DEPTH) {
      // An entered object is recorded as an empty object, so its path gets the kind "object" but
      // no value text.
      output.emplace_back(path, nlohmann::json::object());
      flatten(path, child, d, output);
    } else {
      output.emplace_back(std::move(path), child);
    }
  }
}

std::optional<std::string> scalar_repr(const nlohmann::json& value) {
  // Numbers keep their JSON spelling, e.g. 1.5 as "1.5"; booleans, null, arrays and objects get no
  // text.
  if (value.is_number()) return value.dump();
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

rt::Task<std::expected<ContainerSchema, std::string>> infer_container_schema(const CosmosConnection& connection,
                                                                            std::string database,
                                                                            std::string container) {
  std::uint64_t sampled = 0;
  std::map<std::string, FieldInfo> fields;
  std::vector<std::pair<std::string, nlohmann::json>> flat;
  // `flat` is reused for every document, cleared before each flatten.
  std::function<void(nlohmann::json&&)> add = [&](nlohmann::json&& doc) {
    ++sampled;
    flat.clear();
    flatten("", doc, 0, flat);
    for (const auto& [path, value] : flat) record(fields, path, value);
  };
  // Named, not temporaries in the co_await: g++ 12 destroys those twice.
  Query sample{"SELECT * FROM c", {}};
  auto done = co_await detail::take_documents(connection.impl(), database, container, std::move(sample),
                                              SCHEMA_SAMPLE_SIZE, std::move(add));
  // On failure the statistics gathered so far are dropped.
  if (!done) co_return std::unexpected(done.error());

  ContainerSchema schema{std::move(database), std::move(container), sampled, {}};
  schema.fields.reserve(fields.size());
  for (auto& [path, info] : fields) schema.fields.push_back(std::move(info));
  // Most widely seen fields come first; equal counts fall back to ascending name.
  std::stable_sort(schema.fields.begin(), schema.fields.end(), [](const FieldInfo& a, const FieldInfo& b) {
    if (a.seen_in != b.seen_in) return a.seen_in > b.seen_in;
    return a.name < b.name;
  });
  co_return schema;
}

}  // namespace services::cosmos

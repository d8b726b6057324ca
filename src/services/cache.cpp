// The scan cache: the last successful scan of each account, one compact JSON
// file per account, named after the account's endpoint.
#include "services/cache.hpp"

#include <chrono>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/dirs.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace services::cache {
namespace {

namespace fs = std::filesystem;
using cosmos::ContainerSchema;
using cosmos::FieldInfo;
using nlohmann::json;
using nlohmann::ordered_json;

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ---- writing --------------------------------------------------------------

ordered_json field_to_json(const FieldInfo& f) {
  ordered_json out = ordered_json::object();
  out["name"] = f.name;
  out["types"] = f.types;
  out["seen_in"] = f.seen_in;
  out["distinct"] = f.distinct;
  ordered_json values = ordered_json::array();
  for (const std::string& v : f.values) values.push_back(v);  // std::set: ascending byte order
  out["values"] = std::move(values);
  return out;
}

ordered_json schema_to_json(const ContainerSchema& s) {
  ordered_json out = ordered_json::object();
  out["database"] = s.database;
  out["container"] = s.container;
  out["sampled_docs"] = s.sampled_docs;
  ordered_json fields = ordered_json::array();
  for (const FieldInfo& f : s.fields) fields.push_back(field_to_json(f));
  out["fields"] = std::move(fields);
  return out;
}

// ---- reading: every reader gives none when its part breaks the format -----

// A required member: none when it is missing or written twice.
const json* required(const json& object, std::string_view key) {
  auto m = platform::json::member(object, key);
  return m ? *m : nullptr;
}

std::optional<std::string> read_string(const json* j) {
  if (j == nullptr || !j->is_string()) return std::nullopt;
  return j->get<std::string>();
}

// A count: an integer from 0 to 2^64 - 1 (a number with a fraction or an exponent is no integer).
std::optional<std::uint64_t> read_count(const json* j) {
  if (j == nullptr) return std::nullopt;
  if (j->is_number_unsigned()) return j->get<std::uint64_t>();
  if (j->is_number_integer() && j->get<std::int64_t>() >= 0)  // "-0"
    return static_cast<std::uint64_t>(j->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> read_seconds(const json* j) {
  if (j == nullptr) return std::nullopt;
  if (j->is_number_unsigned()) {
    const auto v = j->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (j->is_number_integer()) return j->get<std::int64_t>();
  return std::nullopt;
}

// The record that a reader of one item gives (the reader returns it as an optional).
template <class Read>
using item_t = typename std::invoke_result_t<Read, const json&>::value_type;

template <class Read>
std::optional<std::vector<item_t<Read>>> read_array(const json* j, Read read_one) {
  if (j == nullptr || !j->is_array()) return std::nullopt;
  std::vector<item_t<Read>> out;
  out.reserve(j->size());
  for (const json& item : *j) {
    auto one = read_one(item);
    if (!one) return std::nullopt;
    out.push_back(std::move(*one));
  }
  return out;
}

std::optional<std::string> string_item(const json& j) { return read_string(&j); }

std::optional<FieldInfo> field_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto name = read_string(required(j, "name"));
  auto types = read_array(required(j, "types"), string_item);
  auto seen_in = read_count(required(j, "seen_in"));
  auto distinct = read_count(required(j, "distinct"));
  auto values = read_array(required(j, "values"), string_item);
  if (!name || !types || !seen_in || !distinct || !values) return std::nullopt;
  // Read as a set: repeated texts collapse and the order of the file does not matter.
  std::set<std::string> set(std::make_move_iterator(values->begin()), std::make_move_iterator(values->end()));
  return FieldInfo{std::move(*name), std::move(*types), *seen_in, *distinct, std::move(set)};
}

std::optional<ContainerSchema> schema_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto database = read_string(required(j, "database"));
  auto container = read_string(required(j, "container"));
  auto sampled_docs = read_count(required(j, "sampled_docs"));
  auto fields = read_array(required(j, "fields"), field_from_json);
  if (!database || !container || !sampled_docs || !fields) return std::nullopt;
  return ContainerSchema{std::move(*database), std::move(*container), *sampled_docs, std::move(*fields)};
}

}  // namespace

std::string slug(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  while (!key.empty()) {
    const auto c = static_cast<unsigned char>(key.front());
    const std::size_t n = platform::text::first_char(key).length;
    out.push_back(ascii_alnum(c) ? static_cast<char>(c) : '-');
    key.remove_prefix(n);
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

fs::path path(std::string_view key) {
  return platform::dirs::config().value_or(fs::path(".")) / "qor-tracing" / "scans" / (slug(key) + ".json");
}

std::optional<std::string> encode(const CachedScan& scan) {
  ordered_json root = ordered_json::object();
  root["scanned_at"] = scan.scanned_at;
  ordered_json schemas = ordered_json::array();
  for (const ContainerSchema& s : scan.schemas) schemas.push_back(schema_to_json(s));
  root["schemas"] = std::move(schemas);
  try {
    return platform::json::dump(root, /*pretty=*/false);
  } catch (const ordered_json::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

std::optional<CachedScan> decode(std::string_view text) {
  auto doc = platform::json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto scanned_at = read_seconds(required(*doc, "scanned_at"));
  auto schemas = read_array(required(*doc, "schemas"), schema_from_json);
  if (!scanned_at || !schemas) return std::nullopt;
  return CachedScan{*scanned_at, std::move(*schemas)};
}

void save(std::string_view key, const std::vector<ContainerSchema>& schemas) {
  if (schemas.empty()) return;  // an older cache of the account stays as it was
  const fs::path file = path(key);
  platform::files::create_private_folders(file.parent_path());
  auto bytes = encode(CachedScan{now_seconds(), schemas});
  if (!bytes) return;
  // Another window or process saving the same account goes first; one that
  // keeps the lock too long costs this save, as a failed write does.
  const auto held = platform::files::lock(file);
  if (!held) return;
  platform::files::replace(file, *bytes);  // a failed write is not reported
}

std::optional<CachedScan> load(std::string_view key) {
  auto text = platform::files::read(path(key));
  if (!text) return std::nullopt;
  return decode(*text);
}

std::string age(std::int64_t scanned_at) { return age(scanned_at, now_seconds()); }

std::string age(std::int64_t scanned_at, std::int64_t now) {
  std::int64_t d;
  // A save time far in the past cannot overflow the difference; it is simply very old.
  if (__builtin_sub_overflow(now, scanned_at, &d))
    d = scanned_at < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  if (d < 60) return "just now";
  if (d < 3600) return std::to_string(d / 60) + "m ago";
  if (d < 86400) return std::to_string(d / 3600) + "h ago";
  return std::to_string(d / 86400) + "d ago";
}

}  // namespace services::cache

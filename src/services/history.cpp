// The history file: recent accounts, the values followed in each account and
// each account's error rules, kept whole in one pretty-printed JSON file.
#include "services/history.hpp"

#include <algorithm>
#include <array>
#include <expected>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/dirs.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"

namespace services::history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using Unsaved = std::optional<std::string>;

// The order in which the file shows the members of an account and of a rule.
constexpr std::array<std::string_view, 4> ACCOUNT_KEYS{"name", "resourceGroup", "documentEndpoint",
                                                       "subscription_id"};
constexpr std::array<std::string_view, 3> RULE_KEYS{"field", "display", "value"};

// ---- writing --------------------------------------------------------------

// `object` with the members named in `order` first, in that order, then any others.
ordered_json in_order(const json& object, std::span<const std::string_view> order) {
  ordered_json out = ordered_json::object();
  for (std::string_view key : order) {
    if (auto it = object.find(key); it != object.end()) out[std::string(key)] = ordered_json(*it);
  }
  for (const auto& [key, value] : object.items()) {
    if (!out.contains(key)) out[key] = ordered_json(value);
  }
  return out;
}

ordered_json entry_to_json(const Entry& e) {
  ordered_json out = ordered_json::object();
  out["value"] = e.value;
  out["key"] = e.key;
  return out;
}

template <class T, class ToJson>
ordered_json map_to_json(const std::map<std::string, std::vector<T>>& map, ToJson to_json) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, list] : map) {  // std::map: ascending byte order of the keys
    ordered_json items = ordered_json::array();
    for (const T& item : list) items.push_back(to_json(item));
    out[key] = std::move(items);
  }
  return out;
}

// ---- reading --------------------------------------------------------------

std::optional<Entry> entry_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto value = platform::json::string_member(j, "value", true);
  auto key = platform::json::string_member(j, "key", true);
  if (!value || !key) return std::nullopt;
  return Entry{**value, **key};
}

// The record that a reader of one item gives (the reader returns it as an optional).
template <class Read>
using item_t = typename std::invoke_result_t<Read, const json&>::value_type;

template <class Read>
std::optional<std::vector<item_t<Read>>> list_from_json(const json& j, Read read_one) {
  if (!j.is_array()) return std::nullopt;
  std::vector<item_t<Read>> out;
  out.reserve(j.size());
  for (const json& item : j) {
    auto one = read_one(item);
    if (!one) return std::nullopt;
    out.push_back(std::move(*one));
  }
  return out;
}

template <class Read>
std::optional<std::map<std::string, std::vector<item_t<Read>>>> map_from_json(const json& j, Read read_one) {
  if (!j.is_object()) return std::nullopt;
  std::map<std::string, std::vector<item_t<Read>>> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it->is_discarded()) return std::nullopt;  // an account key written twice
    auto list = list_from_json(*it, read_one);
    if (!list) return std::nullopt;
    out.emplace(it.key(), std::move(*list));
  }
  return out;
}

// Reads one optional top-level section into `target`; false when the file is unreadable.
template <class T, class Read>
bool read_section(const json& root, std::string_view key, T& target, Read read) {
  auto member = platform::json::member(root, key);
  if (!member) return false;  // written twice
  if (*member == nullptr) return true;
  auto section = read(**member);
  if (!section) return false;
  target = std::move(*section);
  return true;
}

// ---- the file -------------------------------------------------------------

struct Loaded {
  Store store;
  bool unreadable = false;  // a file is there but holds no history that can be read
};

Loaded load() {
  auto text = platform::files::read(path());
  if (!text) return {Store{}, !platform::files::is_missing(text.error())};
  auto store = decode(*text);
  if (!store) return {Store{}, true};
  return {std::move(*store), false};
}

// Why a change was not stored, in a few words for the interface.
std::string why_not_stored(const std::error_code& error) {
  if (platform::files::is_held(error)) return "another copy of qor-tracing holds the history file";
  if (platform::files::is_not_a_file(error)) return "history.json.lock is not a regular file";
  return error.message();  // "Permission denied", "No space left on device"
}

// The lock that every change of the file holds, in this process and in any
// other one of the program; the folder is made first.
std::expected<platform::files::Lock, std::error_code> lock_file() {
  const fs::path file = path();
  platform::files::create_private_folders(file.parent_path());
  return platform::files::lock(file);
}

// Writes the whole store over the file; the caller holds the lock. The result
// says why nothing was written; none when the store was.
Unsaved store(const Store& store) {
  auto bytes = encode(store);
  if (!bytes) return "a text of the history is not valid UTF-8";
  auto written = platform::files::replace(path(), *bytes);
  if (!written) return why_not_stored(written.error());
  return std::nullopt;
}

// Runs one change on the stored history and writes the whole store back, all
// under the lock, so that what another window or process stored in the meantime
// stays. When the lock cannot be had, the change is made on what the file holds
// but not stored. A file that could not be read is moved aside first, so that
// what it held can still be recovered; when that fails, nothing is written. The
// result says why the change was not stored; none when it was.
template <class Change>
Unsaved mutate(Change change) {
  const auto held = lock_file();
  Loaded loaded = load();
  change(loaded.store);
  if (!held) return why_not_stored(held.error());
  if (loaded.unreadable) {
    if (auto aside = platform::files::move_aside(path(), "unreadable"); !aside) return why_not_stored(aside.error());
  }
  return store(loaded.store);
}

// A change that the interface shows but does not mark as unsaved is logged.
void log_unsaved(std::string_view what, const Unsaved& unsaved) {
  if (unsaved) spdlog::warn("history: {} was not stored: {}", what, *unsaved);
}

void insert(std::vector<Entry>& list, Entry entry) {
  std::erase_if(list, [&](const Entry& e) { return e.value == entry.value; });
  list.insert(list.begin(), std::move(entry));
  if (list.size() > MAX_RECENT) list.resize(MAX_RECENT);
}

void insert_account(std::vector<az::CosmosAccount>& list, const az::CosmosAccount& account) {
  std::erase_if(list, [&](const az::CosmosAccount& a) { return a.document_endpoint == account.document_endpoint; });
  list.insert(list.begin(), account);
  if (list.size() > MAX_RECENT) list.resize(MAX_RECENT);
}

}  // namespace

std::optional<std::string> encode(const Store& store) {
  ordered_json root = ordered_json::object();
  root["accounts"] = map_to_json(store.accounts, entry_to_json);
  ordered_json recent = ordered_json::array();
  for (const az::CosmosAccount& a : store.recent_accounts) recent.push_back(in_order(az::to_json(a), ACCOUNT_KEYS));
  root["recent_accounts"] = std::move(recent);
  root["error_rules"] =
      map_to_json(store.error_rules, [](const trace::ErrorRule& r) { return in_order(trace::to_json(r), RULE_KEYS); });
  try {
    return platform::json::dump(root, /*pretty=*/true);
  } catch (const ordered_json::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

std::optional<Store> decode(std::string_view text) {
  auto doc = platform::json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Store store;
  auto accounts = [](const json& j) { return map_from_json(j, entry_from_json); };
  auto recent = [](const json& j) { return list_from_json(j, az::account_from_json); };
  auto rules = [](const json& j) { return map_from_json(j, trace::rule_from_json); };
  if (!read_section(*doc, "accounts", store.accounts, accounts) ||
      !read_section(*doc, "recent_accounts", store.recent_accounts, recent) ||
      !read_section(*doc, "error_rules", store.error_rules, rules))
    return std::nullopt;
  return store;
}

fs::path path() { return platform::dirs::config().value_or(fs::path(".")) / "qor-tracing" / "history.json"; }

Store read() { return load().store; }

void write(const Store& s) {
  if (const auto held = lock_file()) store(s);
}

std::vector<az::CosmosAccount> load_accounts() { return read().recent_accounts; }

std::vector<Entry> record(std::string_view key, Entry entry) {
  std::vector<Entry> result;
  log_unsaved("the followed value", mutate([&](Store& store) {
                auto& list = store.accounts[std::string(key)];
                insert(list, std::move(entry));
                result = list;
              }));
  return result;
}

std::vector<az::CosmosAccount> record_account(const az::CosmosAccount& account) {
  std::vector<az::CosmosAccount> result;
  log_unsaved("the opened account", mutate([&](Store& store) {
                insert_account(store.recent_accounts, account);
                result = store.recent_accounts;
              }));
  return result;
}

std::vector<az::CosmosAccount> forget_account(std::string_view endpoint) {
  std::vector<az::CosmosAccount> result;
  log_unsaved("the forgotten account", mutate([&](Store& store) {
                std::erase_if(store.recent_accounts,
                              [&](const az::CosmosAccount& a) { return a.document_endpoint == endpoint; });
                result = store.recent_accounts;
              }));
  return result;
}

std::vector<Entry> clear(std::string_view key) {
  log_unsaved("clearing the recent values", mutate([&](Store& store) { store.accounts.erase(std::string(key)); }));
  return {};
}

RuleChange change_rules(std::string_view key, const std::vector<trace::ErrorRule>& removed,
                        const std::vector<trace::ErrorRule>& added) {
  RuleChange result;
  result.unsaved = mutate([&](Store& store) {
    auto& rules = store.error_rules[std::string(key)];
    for (const trace::ErrorRule& rule : removed) std::erase(rules, rule);
    for (const trace::ErrorRule& rule : added) {
      if (std::ranges::find(rules, rule) == rules.end()) rules.push_back(rule);
    }
    result.rules = rules;
    if (rules.empty()) store.error_rules.erase(std::string(key));
  });
  return result;
}

void save_rules(std::string_view key, const std::vector<trace::ErrorRule>& rules) {
  log_unsaved("the error rules", mutate([&](Store& store) {
                if (rules.empty())
                  store.error_rules.erase(std::string(key));
                else
                  store.error_rules[std::string(key)] = rules;
              }));
}

}  // namespace services::history

#pragma once
// The history store: recent accounts, followed values and error rules.
//
// Every change reads the file, changes one section and writes the file back
// under the file's lock (platform::files::lock), so that windows and processes
// of the program that share the file lose nothing of each other's changes. A
// change that cannot have the lock in time is shown but not stored, as after a
// failed write.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/az.hpp"
#include "services/trace.hpp"

namespace services::history {

inline constexpr std::size_t MAX_RECENT = 5;

struct Entry {
  std::string value, key;
  bool operator==(const Entry&) const = default;
};
struct Store {
  std::map<std::string, std::vector<Entry>> accounts;
  std::vector<az::CosmosAccount> recent_accounts;
  std::map<std::string, std::vector<trace::ErrorRule>> error_rules;
  bool operator==(const Store&) const = default;
};

std::filesystem::path path();
Store read();
void write(const Store&);
std::vector<az::CosmosAccount> load_accounts();
std::vector<Entry> record(std::string_view key, Entry);
std::vector<az::CosmosAccount> record_account(const az::CosmosAccount&);
std::vector<az::CosmosAccount> forget_account(std::string_view endpoint);
std::vector<Entry> clear(std::string_view key);
void save_rules(std::string_view key, const std::vector<trace::ErrorRule>&);

// One rule change of one account, made on the stored list, so that rules that
// another window or process stored stay. Each returns the account's stored
// list after the change. `add_rule` appends the rule unless an equal one is
// stored already; `remove_rule` removes every stored rule equal to it (the
// account's section goes when none is left).
std::vector<trace::ErrorRule> add_rule(std::string_view key, const trace::ErrorRule&);
std::vector<trace::ErrorRule> remove_rule(std::string_view key, const trace::ErrorRule&);

// The file format on its own, without the file: `decode` gives none for any text
// that breaks the format; `encode` gives none when a text in the store is not
// UTF-8 (the file is then left as it was).
std::optional<Store> decode(std::string_view text);
std::optional<std::string> encode(const Store&);

}  // namespace services::history

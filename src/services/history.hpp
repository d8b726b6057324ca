#pragma once
// The history store: recent accounts, followed values and error rules.
//
// Every change reads the file, changes one section and writes the file back
// under the file's lock (platform::files::lock), so that windows and processes
// of the program that share the file lose nothing of each other's changes. A
// change that cannot have the lock in time, or whose write fails, is not
// stored, and the file stays as it was: a rule change tells the caller why
// (change_rules), every other change is shown all the same and logged as a
// warning.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/az.hpp"
#include "services/trace_records.hpp"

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

// One change of one account's rules, made on the stored list, so that rules
// that another window or process stored stay: every stored rule equal to one
// of `removed` goes, then each of `added` is appended unless an equal one is
// stored already (the account's section goes when no rule is left).
struct RuleChange {
  std::vector<trace::ErrorRule> rules;  // the account's list after the change
  // Why the change was not stored, in a few words ("another copy of qor-tracing
  // holds the history file", "Permission denied"); none when it was stored.
  std::optional<std::string> unsaved;
};
RuleChange change_rules(std::string_view key, const std::vector<trace::ErrorRule>& removed,
                        const std::vector<trace::ErrorRule>& added);

// The file format on its own, without the file: `decode` gives none for any text
// that breaks the format; `encode` gives none when a text in the store is not
// UTF-8 (the file is then left as it was).
std::optional<Store> decode(std::string_view text);
std::optional<std::string> encode(const Store&);

}  // namespace services::history

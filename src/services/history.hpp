#pragma once
// The history store: recent accounts, followed values and error rules.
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

// The file format on its own, without the file: `decode` gives none for any text
// that breaks the format; `encode` gives none when a text in the store is not
// UTF-8 (the file is then left as it was).
std::optional<Store> decode(std::string_view text);
std::optional<std::string> encode(const Store&);

}  // namespace services::history

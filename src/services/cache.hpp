#pragma once
// The scan cache: one file of container schemas per account.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/cosmos.hpp"

namespace services::cache {

struct CachedScan {
  std::int64_t scanned_at = 0;
  std::vector<cosmos::ContainerSchema> schemas;
  bool operator==(const CachedScan&) const = default;
};

std::filesystem::path path(std::string_view key);
std::string slug(std::string_view key);
void save(std::string_view key, const std::vector<cosmos::ContainerSchema>&);
std::optional<CachedScan> load(std::string_view key);
std::string age(std::int64_t scanned_at);
// `age` against a given current time in Unix seconds.
std::string age(std::int64_t scanned_at, std::int64_t now);

// The file format on its own, without the file: `decode` gives none for any text
// that breaks the format; `encode` gives none when a text is not UTF-8.
std::optional<CachedScan> decode(std::string_view text);
std::optional<std::string> encode(const CachedScan&);

}  // namespace services::cache

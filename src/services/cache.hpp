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

}  // namespace services::cache

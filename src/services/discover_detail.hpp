#pragma once
// Small helpers shared by the discovery sources.
#include <string>

#include "services/cosmos.hpp"

namespace services::discover::detail {

// "{database}/{container}": the identity of a container.
inline std::string container_path(const cosmos::ContainerSchema& schema) {
  std::string path;
  path.reserve(schema.database.size() + 1 + schema.container.size());
  path += schema.database;
  path += '/';
  path += schema.container;
  return path;
}

// `part` / `whole` in single precision; 0 when `whole` is 0.
inline float ratio(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole);
}

}  // namespace services::discover::detail

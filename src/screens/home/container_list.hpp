#pragma once
// The set-up tab's list of scanned containers: one collapsible row per
// container with its name, whether the chosen key is bound in it, its field
// count and sample size, and, when expanded, its field schema as a table.
#include <optional>
#include <string>
#include <vector>

#include "services/cosmos.hpp"
#include "services/discover.hpp"
#include "ui/ui.hpp"

namespace screens::home {

struct ContainerListProps {
  std::vector<services::cosmos::ContainerSchema> schemas;  // in scan order
  std::optional<services::discover::KeyCandidate> key;    // absent: no key chosen
  bool operator==(const ContainerListProps&) const = default;
};

struct ContainerRowProps {
  services::cosmos::ContainerSchema schema;
  std::optional<services::discover::KeyCandidate> key;
  bool open = false;
  ui::Callback<void(std::string)> on_toggle;  // receives the container's path
  bool operator==(const ContainerRowProps&) const = default;
};

// Owns which rows are expanded; empty (all closed) when mounted.
ui::Element ContainerList(ui::Scope& cx, const ContainerListProps& props);

// One container of the list.
ui::Element ContainerRow(ui::Scope& cx, const ContainerRowProps& props);

}  // namespace screens::home

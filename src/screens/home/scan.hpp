#pragma once
// The account scan: every container of an account, sampled and reduced to a schema.
#include <expected>
#include <string>
#include <vector>

#include "rt/task.hpp"
#include "services/cosmos.hpp"

namespace screens::home {

// Connects to `endpoint`, lists its databases and their containers, and infers
// each container's schema, one request at a time. Databases and containers
// keep the service's order. The first failure ends the scan with its text.
rt::Task<std::expected<std::vector<services::cosmos::ContainerSchema>, std::string>> scan_account(
    std::string endpoint);

}  // namespace screens::home

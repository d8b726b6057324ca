#pragma once
// The account scan: every container of an account, sampled and reduced to a schema.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "rt/semaphore.hpp"
#include "rt/task.hpp"
#include "services/cosmos.hpp"

namespace screens::home {

// Connects to `endpoint`, lists its databases and their containers, and infers
// each container's schema. Databases and containers keep the service's order.
// The listings follow their pages one after another; the containers are
// sampled side by side, as many as `gate` (the window's, or one of the
// connection's own) lets requests be in flight. The first failure in the
// order of a scan made one request at a time ends the scan with its text.
rt::Task<std::expected<std::vector<services::cosmos::ContainerSchema>, std::string>> scan_account(
    std::string endpoint, std::shared_ptr<rt::Semaphore> gate = nullptr);

}  // namespace screens::home

#pragma once
// The latency proxy for tests and benchmarks (tests/harness/latency/proxy.js):
// it stands in front of the local Cosmos DB test server and holds every
// request for a while, as the network to an Azure region would, and counts
// how many requests were in flight at once.
//
//   auto& server = test_support::CosmosServer::shared();
//   test_support::LatencyProxy proxy(server);
//   proxy.configure(20, {{"/dbs/shop/colls/orders", 300}});   // one slow container
//   ... services::cosmos::connect(proxy.endpoint()) ...
//   EXPECT_LE(proxy.max_in_flight(), 8u);
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/cosmos_server.hpp"
#include "support/node_harness.hpp"

namespace test_support {

class LatencyProxy {
 public:
  explicit LatencyProxy(const CosmosServer& upstream);
  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;

  std::string endpoint() const;  // "http://127.0.0.1:PORT/"

  // Every request waits `delay_ms`, those whose path starts with a prefix
  // of `by_path` that prefix's time instead (the longest prefix wins).
  // Forgets the counts.
  void configure(int delay_ms, const std::vector<std::pair<std::string, int>>& by_path = {});
  std::size_t requests() const;       // passed on since the last configure
  std::size_t max_in_flight() const;  // the most in flight at once since then

 private:
  NodeHarness process_;
  int port_ = 0;
};

}  // namespace test_support

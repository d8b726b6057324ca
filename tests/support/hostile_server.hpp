#pragma once
// The hostile Cosmos DB endpoint for tests (tests/harness/hostile/server.js):
// a small account of its own on loopback, answering in one hostile mode at a
// time (throttling, 449, splits and merges, 410, an out-of-range number,
// empty pages that repeat their continuation, an endless listing, slowness),
// both to queries that its gateway runs over a whole container (no range id)
// and to queries on one partition key range.
//
//   test_support::HostileServer hostile;
//   hostile.setup(test_support::HostileServer::one_container("app", "orders", docs),
//                 {{"throttle", {{"status", 429}, {"times", 3}, {"retry_after_ms", 7}}}});
//   ... services::cosmos::connect(hostile.endpoint()) ...
//   EXPECT_EQ(hostile.requests().size(), ...);
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/node_harness.hpp"

namespace test_support {

// A request as the hostile server received it.
struct HostileRequest {
  std::string method;
  std::string path;                        // as sent, percent-encoding and all
  std::optional<std::string> range;        // x-ms-documentdb-partitionkeyrangeid
  std::optional<std::string> continuation;
  std::optional<std::string> start_epk, end_epk;
  int status = 0;
};

class HostileServer {
 public:
  HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string endpoint() const;  // "http://127.0.0.1:PORT/"

  // Replaces the account ({"databases": [...]}, "page_cap" when pages are to
  // be smaller than asked for, "refuse_cross_partition" when the gateway is to
  // refuse every query without a range id; see the server) and the mode;
  // forgets the logged requests.
  void setup(const nlohmann::json& account, const nlohmann::json& mode = nlohmann::json::object());
  std::vector<HostileRequest> requests() const;

  // An account of one container with these documents, each at the effective
  // partition key of its "_epk" member, over the ranges given (one whole
  // range "0" when none).
  static nlohmann::json one_container(const std::string& db, const std::string& coll, nlohmann::json documents,
                                      nlohmann::json ranges = nlohmann::json::array());

 private:
  NodeHarness process_;
  int port_ = 0;
};

}  // namespace test_support

#pragma once
// The local Cosmos DB server for tests (tests/harness/cosmos/launcher.js): one
// account served on loopback over HTTP and over HTTPS (with a certificate from a
// test CA made for this process), seeded and faulted by the test.
//
//   auto& server = test_support::CosmosServer::shared();   // started once, reset
//   server.add_container("app", {.id = "orders", .partition_key = "/tenant", .ranges = 3,
//                                .documents = {{{"id", "1"}, {"tenant", "a"}}}});
//   server.set_faults({test_support::CosmosFault::status_on("app", "orders", 403)});
//   ... services::cosmos::connect(server.http_endpoint()) ...
//
// Connecting also needs a developer sign-in that answers the token command
// (`az account get-access-token ...`) on PATH; the server ignores the token.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/node_harness.hpp"

namespace test_support {

struct CosmosContainer {
  std::string id;
  std::string partition_key = "/id";
  int ranges = 1;  // partition key ranges; documents spread over them by key hash
  std::vector<nlohmann::json> documents{};
};

// One injected fault; see the launcher for how it is matched.
struct CosmosFault {
  std::string path;                   // decoded request path prefix; "" matches every request
  std::optional<std::string> method;  // "GET", "POST"
  std::optional<bool> query;          // only query requests (true) or only others (false)
  std::optional<int> nth;             // only the nth matching request (from 1)
  int status = 0;                     // answer this status with {"code", "message"}
  std::string message;
  std::optional<std::string> body;    // answer this text (text/html) instead
  int delay_ms = 0;                   // wait before answering (or passing through)

  // Every request addressed to the container answers `status`.
  static CosmosFault status_on(std::string_view db, std::string_view coll, int status, std::string message = "");
  // The nth document query page request on the container answers `status`.
  static CosmosFault status_on_page(std::string_view db, std::string_view coll, int page, int status,
                                    std::string message = "");
};

// A data-plane request as the server logged it.
struct CosmosRequest {
  std::string method, path;
  bool query = false;
  std::optional<std::string> range;  // x-ms-documentdb-partitionkeyrangeid
  bool continuation = false;
  std::optional<std::string> max_item_count;
  std::optional<std::string> authorization;
  int status = 0;
  std::optional<std::int64_t> count;  // items in the answer
};

class CosmosServer {
 public:
  // One server per test program, started on first use; reset on every call.
  static CosmosServer& shared();

  CosmosServer();  // starts the launcher; fails the test program when it cannot
  ~CosmosServer();
  CosmosServer(const CosmosServer&) = delete;
  CosmosServer& operator=(const CosmosServer&) = delete;

  std::string http_endpoint() const;   // "http://127.0.0.1:PORT/"
  std::string https_endpoint() const;  // "https://localhost:PORT/"
  const std::string& ca_file() const { return ca_file_; }  // the CA that signed the HTTPS certificate
  int http_port() const { return http_port_; }

  // Drops every database, fault and logged request; page size and cap back to 100 and none.
  void reset();
  void add_database(std::string_view id);
  void add_container(std::string_view database, const CosmosContainer& container);
  // {"databases": [{"id", "containers": [{"id", "partitionKey", "ranges", "documents"}]}]}
  void seed(const nlohmann::json& account);
  // The same from a JSON text, sent as it is (a document may hold a lone
  // surrogate escape, which the service keeps and returns as written).
  void seed_text(const std::string& account);

  void set_faults(const std::vector<CosmosFault>& faults);
  void clear_faults() { set_faults({}); }
  // Page size of requests that name none (the real service's default is 100).
  void set_default_page_size(int n);
  // No page holds more than `n` items, whatever the request asks for (0: no limit);
  // the real service, too, may answer with smaller pages than asked for.
  void set_page_cap(int n);

  std::vector<CosmosRequest> requests() const;
  void clear_requests();

  // The request path of a container: "/dbs/{db}/colls/{coll}".
  static std::string container_path(std::string_view db, std::string_view coll);

 private:
  nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body) const;

  std::unique_ptr<NodeHarness> launcher_;
  int http_port_ = 0, https_port_ = 0;
  std::string dir_, ca_file_;
};

}  // namespace test_support

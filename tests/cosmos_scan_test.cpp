// The account scan and its listings against the local server.
#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "screens/home/scan.hpp"
#include "services/cosmos.hpp"
#include "services/cosmos_credential.hpp"
#include "support/cosmos_server.hpp"
#include "support/fake_sign_in.hpp"

namespace cosmos = services::cosmos;
using nlohmann::json;
using test_support::CosmosFault;
using test_support::CosmosServer;

namespace {

// Builds n documents with ids prefix plus 0..n-1 and one numeric field named prefix plus "_field".
// For example, docs("o", 2) gives {"id":"o0","o_field":0} and {"id":"o1","o_field":1}.
std::vector<json> docs(const std::string& prefix, int n) {
  std::vector<json> out;
  for (int i = 0; i < n; ++i) out.push_back({{"id", prefix + std::to_string(i)}, {prefix + "_field", i}});
  return out;
}

// Reduces a scan result to its path() texts, in result order, so a whole scan can be compared with
// one expected list.
std::vector<std::string> paths(const std::vector<cosmos::ContainerSchema>& schemas) {
  std::vector<std::string> out;
  for (const auto& s : schemas) out.push_back(s.path());
  return out;
}

class ScanTest : public ::testing::Test {
 protected:
  // Clears the developer credential cache so each test starts without a credential cached by an
  // earlier one.
  void SetUp() override { cosmos::DeveloperCredential::clear_cache(); }
  // Undoes the set_ca_file call made by OverHttpsWithTheTestCa, so later tests do not keep that
  // setting.
  void TearDown() override { platform::http::set_ca_file(""); }

  // An empty endpoint means the shared server's plain HTTP endpoint. Any other text, valid or not,
  // goes to scan_account unchanged, with no explicit request gate.
  std::expected<std::vector<cosmos::ContainerSchema>, std::string> scan(std::string endpoint = "") {
    auto result = rt::block_on(screens::home::scan_account(endpoint.empty() ? server.http_endpoint() : endpoint));
    return result;
  }
  // Databases "zeta" (containers "orders", "audit") and "alpha" ("events"), in that order.
  void seed_account() {
    // orders has two ranges and 30 documents, more than the sample's page of 20. audit has 3
    // documents and events has none.
    server.add_container("zeta", {.id = "orders", .partition_key = "/id", .ranges = 2, .documents = docs("o", 30)});
    server.add_container("zeta", {.id = "audit", .documents = docs("a", 3)});
    server.add_container("alpha", {.id = "events", .documents = {}});
  }
  // For tests that call the listing functions directly instead of going through scan_account.
  cosmos::CosmosConnection connection() {
    auto c = rt::block_on(cosmos::connect(server.http_endpoint()));
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }

  // A reference to the shared server rather than a per-test object. Members are built in
  // declaration order, so executor exists before scope installs it and outlives it.
  CosmosServer& server = CosmosServer::shared();
  test_support::FakeSignIn sign_in;
  rt::TestExecutor executor;
  rt::ExecutorScope scope{executor};
};

// The database with no containers adds no schema. Results keep the listing order, zeta before
// alpha, with no sorting. orders gives 20 of its 30 documents, one page. events, which holds no
// documents, gives 0 sampled and no fields.
TEST_F(ScanTest, EveryContainerInTheServicesOrder) {
  seed_account();
  server.add_database("empty-db");
  auto schemas = scan();
  ASSERT_TRUE(schemas) << schemas.error();
  EXPECT_EQ(paths(*schemas), (std::vector<std::string>{"zeta/orders", "zeta/audit", "alpha/events"}));
  EXPECT_EQ((*schemas)[0].sampled_docs, 20u);
  EXPECT_EQ((*schemas)[1].sampled_docs, 3u);
  EXPECT_EQ((*schemas)[2].sampled_docs, 0u);
  EXPECT_TRUE((*schemas)[2].fields.empty());
}

// With a gate of one, requests go one at a time, so the log order is fixed. Every step is a POST
// query. orders needs a second request with a continuation, because its first range returns fewer
// than the 20 asked for.
TEST_F(ScanTest, OneRequestAtATimeInTheSpecifiedOrder) {
  seed_account();
  server.clear_requests();
  ASSERT_TRUE(rt::block_on(screens::home::scan_account(server.http_endpoint(), cosmos::request_gate(1))));
  std::vector<std::string> seen;
  for (const auto& r : server.requests()) {
    seen.push_back(r.method + " " + r.path + (r.range ? "#" + *r.range : "") + (r.continuation ? " (more)" : ""));
  }
  // The gateway runs each sample over the container's partitions.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "POST /dbs",
                      "POST /dbs/zeta/colls",
                      "POST /dbs/zeta/colls/orders/docs",
                      "POST /dbs/zeta/colls/orders/docs (more)",
                      "POST /dbs/zeta/colls/audit/docs",
                      "POST /dbs/alpha/colls",
                      "POST /dbs/alpha/colls/events/docs",
                  }))
      << "orders has two ranges; the first holds fewer than 20 of its 30 documents";
}

// Containers c0..c3 in each database hold 5, 15, 25 and 35 documents, so index 3 (shop/c3) has 35
// and samples one page of 20. Both gate sizes give 11 requests: 1 + 2 + 8. Each sample asks for 20
// items, has no range and has no continuation.
TEST_F(ScanTest, OneRequestPerContainerBesideTheListings) {
  for (const char* db : {"shop", "ops"}) {
    for (int c = 0; c < 4; ++c) {
      server.add_container(db, {.id = "c" + std::to_string(c), .documents = docs("d", 5 + 10 * c)});
    }
  }
  for (std::size_t n : {1, 8}) {
    SCOPED_TRACE(n);
    server.clear_requests();
    auto schemas = rt::block_on(screens::home::scan_account(server.http_endpoint(), cosmos::request_gate(n)));
    ASSERT_TRUE(schemas) << schemas.error();
    ASSERT_EQ(schemas->size(), 8u);
    EXPECT_EQ((*schemas)[3].sampled_docs, 20u) << "35 documents, one page of 20";
    auto log = server.requests();
    EXPECT_EQ(log.size(), 1u + 2u + 8u) << "the database listing, two container listings, eight samples";
    std::size_t samples = 0;
    for (const auto& r : log) {
      if (!r.path.ends_with("/docs")) continue;
      ++samples;
      EXPECT_EQ(r.range, std::nullopt) << r.path;
      EXPECT_FALSE(r.continuation) << r.path;
      EXPECT_EQ(r.max_item_count, "20") << r.path;
    }
    EXPECT_EQ(samples, 8u);
  }
}

// An account with no databases and one whose only database has no containers both succeed with an
// empty list, not an error.
TEST_F(ScanTest, EmptyAccountGivesAnEmptyList) {
  auto schemas = scan();
  ASSERT_TRUE(schemas) << schemas.error();
  EXPECT_TRUE(schemas->empty());
  server.add_database("only-db");
  schemas = scan();
  ASSERT_TRUE(schemas) << schemas.error();
  EXPECT_TRUE(schemas->empty());
}

// With a default page size of 2, five databases need 3 pages (2, 2, 1) and seven containers need 4
// (2, 2, 2, 1). That makes the 7 logged requests. Only the first request of the database listing
// lacks a continuation.
TEST_F(ScanTest, ListingsAreReadToTheEnd) {
  for (int i = 0; i < 5; ++i) server.add_database("db" + std::to_string(i));
  for (int i = 0; i < 7; ++i) server.add_container("db2", {.id = "c" + std::to_string(i)});
  server.set_default_page_size(2);
  auto c = connection();
  server.clear_requests();
  auto dbs = rt::block_on(cosmos::list_databases(c));
  ASSERT_TRUE(dbs) << dbs.error();
  EXPECT_EQ(*dbs, (std::vector<std::string>{"db0", "db1", "db2", "db3", "db4"}));
  auto containers = rt::block_on(cosmos::list_containers(c, "db2"));
  ASSERT_TRUE(containers) << containers.error();
  EXPECT_EQ(*containers, (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5", "c6"}));

  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u + 4u) << "pages of two";
  for (const auto& r : log) EXPECT_FALSE(r.max_item_count) << "listings ask for no page size of their own";
  EXPECT_EQ(log[0].continuation, false);
  EXPECT_EQ(log[1].continuation, true);
}

// The error text is the step prefix "query_containers item: ", then the status, then the server's
// message.
TEST_F(ScanTest, ContainersOfAnUnknownDatabase) {
  auto c = connection();
  auto containers = rt::block_on(cosmos::list_containers(c, "nope"));
  ASSERT_FALSE(containers);
  EXPECT_EQ(containers.error(), "query_containers item: 404 Not Found: Resource Not Found");
}

TEST_F(ScanTest, EachStepEndsTheScanWithItsText) {
  seed_account();
  // Builds a fault for POST queries on one path. nth picks the nth matching request, counting from
  // 1.
  auto on = [](std::string path, int nth, int status, std::string message) {
    CosmosFault f;
    f.path = std::move(path);
    f.method = "POST";
    f.query = true;
    if (nth > 0) f.nth = nth;  // 0: every such request
    f.status = status;
    f.message = std::move(message);
    return f;
  };
  struct Case {
    std::vector<CosmosFault> faults;
    int page_size;
    std::string expected;
  };
  // A page size of 1 puts zeta and alpha on separate /dbs pages and orders and audit on separate
  // zeta pages, so nth 2 hits a second page. The prefix names the failing step: query_databases,
  // query_containers, container_client or query_items.
  const Case cases[] = {
      {{on("/dbs", 1, 403, "blocked")}, 100, "query_databases item: 403 Forbidden: blocked"},
      {{on("/dbs", 2, 500, "second page")}, 1, "query_databases item: 500 Internal Server Error: second page"},
      // Throttled on every try: the client's own retries run out.
      {{on("/dbs/zeta/colls", 0, 429, "slow down")}, 100, "query_containers item: 429 Too Many Requests: slow down"},
      {{on("/dbs/zeta/colls", 2, 500, "later page")}, 1,
       "query_containers item: 500 Internal Server Error: later page"},
      {{CosmosFault::status_on("zeta", "audit", 403, "Request blocked by Auth zeta")}, 100,
       "container_client: 403 Forbidden: Request blocked by Auth zeta"},
      {{CosmosFault::status_on_page("zeta", "orders", 2, 500, "range 1 broke")}, 100,
       "query_items item: 500 Internal Server Error: range 1 broke"},
  };
  // The same seeded account is scanned once per case, with the page size and faults set again each
  // time.
  for (const auto& c : cases) {
    server.set_default_page_size(c.page_size);
    server.set_faults(c.faults);
    auto schemas = scan();
    ASSERT_FALSE(schemas) << c.expected;
    EXPECT_EQ(schemas.error(), c.expected);
  }
}

// alpha/events is scanned last, after both zeta containers are sampled. Its 403 still fails the
// whole scan, and no partial list comes back.
TEST_F(ScanTest, RefusalOnTheThirdContainerKeepsNothing) {
  seed_account();
  server.set_faults({CosmosFault::status_on("alpha", "events", 403, "Request blocked by Auth alpha")});
  auto schemas = scan();
  ASSERT_FALSE(schemas);
  EXPECT_EQ(schemas.error(), "container_client: 403 Forbidden: Request blocked by Auth alpha");
  EXPECT_NE(schemas.error().find("403"), std::string::npos) << "the workspace offers the role grant on 403";
}

// Connection errors reach the caller with their own text. Only the first 34 characters are
// compared, which is exactly "invalid Cosmos endpoint not a url:". With az and azd removed from
// the isolated sign-in, building the credential fails.
TEST_F(ScanTest, ConnectionFailuresAreUnchanged) {
  auto bad = scan("not a url");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().substr(0, 34), "invalid Cosmos endpoint not a url:");

  sign_in.isolate();
  sign_in.remove("az");
  sign_in.remove("azd");
  auto none = scan();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "failed to build credential: neither az nor azd is on the search path");
}

TEST_F(ScanTest, OverHttpsWithTheTestCa) {
  seed_account();
  auto untrusted = scan(server.https_endpoint());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().substr(0, 43), "query_databases item: SSL certificate probl");

  platform::http::set_ca_file(server.ca_file());
  auto schemas = scan(server.https_endpoint());
  ASSERT_TRUE(schemas) << schemas.error();
  EXPECT_EQ(schemas->size(), 3u);
  EXPECT_EQ(sign_in.calls("az").back(), "account get-access-token --output json --scope https://localhost/.default");
}

}  // namespace

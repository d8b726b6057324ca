// query_documents against the local server, on both paths (the gateway runs
// the query over every partition, or the client walks the partition key
// ranges): sampling, pages and ranges, a query that the gateway refuses,
// parameters, and every failure ending with its step prefix.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "platform/http.hpp"
#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "services/cosmos.hpp"
#include "services/cosmos_credential.hpp"
#include "support/cosmos_server.hpp"
#include "support/fake_sign_in.hpp"

namespace cosmos = services::cosmos;
using nlohmann::json;
using test_support::CosmosContainer;
using test_support::CosmosFault;
using test_support::CosmosRequest;
using test_support::CosmosServer;

namespace {

// Each document has pk "p" plus i % 7 and kind even or odd; doc-5 has pk "p5", n 5 and kind "odd".
std::vector<json> numbered_docs(int n) {
  std::vector<json> docs;
  for (int i = 0; i < n; ++i) {
    docs.push_back({{"id", "doc-" + std::to_string(i)}, {"pk", "p" + std::to_string(i % 7)}, {"n", i},
                    {"kind", i % 2 == 0 ? "even" : "odd"}});
  }
  return docs;
}

std::vector<std::string> ids(const std::vector<json>& docs) {
  std::vector<std::string> out;
  // at throws if a document has no id.
  for (const auto& d : docs) out.push_back(d.at("id"));
  return out;
}

// Keeps only query requests and drops range listings and other calls.
std::vector<CosmosRequest> queries(const std::vector<CosmosRequest>& log) {
  std::vector<CosmosRequest> out;
  for (const auto& r : log) {
    if (r.query) out.push_back(r);
  }
  return out;
}

// Binding to port 0 on loopback lets the system pick a free port. The socket is closed after
// reading the port, so nothing listens there and a connection is refused.
int closed_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { cosmos::DeveloperCredential::clear_cache(); }
  // Resets the CA file that TlsIsVerified sets, so trust does not carry into later tests.
  void TearDown() override { platform::http::set_ca_file(""); }

  // Puts the container in database "app", partitioned by /pk.
  void seed(int docs, int ranges = 1, std::string container = "orders") {
    server.add_container("app", {.id = container, .partition_key = "/pk", .ranges = ranges,
                                 .documents = numbered_docs(docs)});
  }

  std::expected<std::vector<json>, std::string> query(std::string container, cosmos::Query q, std::uint64_t max,
                                                      std::string endpoint = "",
                                                      cosmos::Fanout fanout = cosmos::Fanout::Gateway) {
    // Connects to the local server unless an endpoint is given; a failed connect is returned as
    // is.
    auto c = rt::block_on(cosmos::connect(endpoint.empty() ? server.http_endpoint() : endpoint));
    if (!c) return std::unexpected(c.error());
    // Clears the log after connecting, so it holds only the query's own requests.
    server.clear_requests();
    return rt::block_on(cosmos::query_documents(*c, "app", std::move(container), std::move(q), max, fanout));
  }
  std::expected<std::vector<json>, std::string> select_all(std::uint64_t max, std::string container = "orders",
                                                           cosmos::Fanout fanout = cosmos::Fanout::Gateway) {
    return query(std::move(container), {"SELECT * FROM c", {}}, max, "", fanout);
  }

  static constexpr cosmos::Fanout BOTH[] = {cosmos::Fanout::Gateway, cosmos::Fanout::Ranges};
  static std::string name(cosmos::Fanout f) { return f == cosmos::Fanout::Gateway ? "gateway" : "ranges"; }

  CosmosServer& server = CosmosServer::shared();
  test_support::FakeSignIn sign_in;
  rt::TestExecutor executor;
  rt::ExecutorScope scope{executor};
};

TEST_F(QueryTest, SamplesTwentyOfFiftyInOnePage) {
  seed(50);
  // Each fanout path must pass every check below.
  for (auto fanout : BOTH) {
    SCOPED_TRACE(name(fanout));
    auto all = select_all(100, "orders", fanout);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 50u);

    auto docs = select_all(20, "orders", fanout);
    ASSERT_TRUE(docs) << docs.error();
    ASSERT_EQ(docs->size(), 20u);
    auto all_ids = ids(*all);
    // The first page of 20 is the first 20 of the full result, in the service's order.
    EXPECT_EQ(ids(*docs), std::vector<std::string>(all_ids.begin(), all_ids.begin() + 20))
        << "the order the service delivered";
    EXPECT_TRUE(docs->front().contains("_rid")) << "whole documents, system properties included";

    auto log = server.requests();
    auto q = queries(log);
    ASSERT_EQ(q.size(), 1u);
    // The page size asked for is the sample size, 20.
    EXPECT_EQ(q[0].max_item_count, "20");
    if (fanout == cosmos::Fanout::Gateway) {
      EXPECT_EQ(q[0].range, std::nullopt) << "the gateway runs it over every partition";
      EXPECT_EQ(log.size(), 1u) << "one round trip";
    } else {
      EXPECT_EQ(q[0].range, "0");
      // On the ranges path the range list is read first, then a single query is sent to range "0".
      EXPECT_EQ(log.size(), 2u) << "the ranges first";
    }
  }
}

TEST_F(QueryTest, FollowsContinuationsWhenPagesAreSmallerAndStopsAtMax) {
  seed(50);
  // Each page now carries at most 7 documents, so the client must follow continuation tokens.
  server.set_page_cap(7);
  for (auto fanout : BOTH) {
    SCOPED_TRACE(name(fanout));
    auto docs = select_all(20, "orders", fanout);
    ASSERT_TRUE(docs) << docs.error();
    ASSERT_EQ(docs->size(), 20u);
    EXPECT_EQ(docs->front()["id"], "doc-0");
    EXPECT_EQ(docs->back()["id"], "doc-19");

    auto q = queries(server.requests());
    ASSERT_EQ(q.size(), 3u) << "7 + 7 + 7 covers 20; no fourth page";
    // Only the first page goes without a continuation token.
    EXPECT_FALSE(q[0].continuation);
    EXPECT_TRUE(q[1].continuation);
    EXPECT_TRUE(q[2].continuation);
  }
}

TEST_F(QueryTest, FansOutOverEveryPartitionKeyRange) {
  // Spreads the 50 documents over three ranges, with pages of at most 4.
  seed(50, 3);
  server.set_page_cap(4);
  auto docs = select_all(1000, "orders", cosmos::Fanout::Ranges);
  ASSERT_TRUE(docs) << docs.error();
  auto got = ids(*docs);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 50u);

  auto q = queries(server.requests());
  std::set<std::string> ranges;
  for (const auto& r : q) ranges.insert(r.range.value_or("none"));
  EXPECT_EQ(ranges, (std::set<std::string>{"0", "1", "2"}));
  // 50 documents in pages of 4 need at least 13 pages, even before any range's page comes up
  // short.
  EXPECT_GT(q.size(), 12u) << "pages of at most 4 in every range";

  // The gateway walks the same ranges in the same order itself.
  auto through_gateway = select_all(1000, "orders", cosmos::Fanout::Gateway);
  ASSERT_TRUE(through_gateway) << through_gateway.error();
  EXPECT_EQ(ids(*through_gateway), got);
  auto log = server.requests();
  // No range listing is sent, and no request names a range.
  EXPECT_EQ(log.size(), queries(log).size()) << "no range listing";
  for (const auto& r : log) EXPECT_EQ(r.range, std::nullopt);
}

TEST_F(QueryTest, NoPageBeyondTheOneThatSuppliesTheLastDocument) {
  seed(50, 3);
  server.set_page_cap(5);
  for (auto fanout : BOTH) {
    SCOPED_TRACE(name(fanout));
    // 23 is not a multiple of the page cap of 5, so the last page overshoots.
    auto docs = select_all(23, "orders", fanout);
    ASSERT_TRUE(docs) << docs.error();
    ASSERT_EQ(docs->size(), 23u);

    auto q = queries(server.requests());
    ASSERT_FALSE(q.empty());
    std::int64_t before_last = 0;
    // Sums the documents of every page but the last; that must fall short of 23, and adding the
    // last page must reach it.
    for (std::size_t i = 0; i + 1 < q.size(); ++i) before_last += q[i].count.value_or(0);
    EXPECT_LT(before_last, 23) << "every page but the last was needed";
    EXPECT_GE(before_last + q.back().count.value_or(0), 23);
    for (const auto& r : q) EXPECT_EQ(r.max_item_count, "23") << "the page size asked for is max";
  }
}

// What the gateway cannot run over every partition itself it refuses (400,
// sub-status 1004); the client then asks each range, as it always did.
TEST_F(QueryTest, AQueryTheGatewayRefusesGoesOverTheRangesWithTheSameResult) {
  seed(40, 3);
  server.set_page_cap(6);
  // A TOP, an ORDER BY, a DISTINCT and an aggregate, the last one with a parameter.
  const cosmos::Query refused[] = {
      {"SELECT TOP 4 * FROM c", {}},
      {"SELECT * FROM c ORDER BY c.n DESC", {}},
      {"SELECT DISTINCT VALUE c.kind FROM c", {}},
      {"SELECT VALUE COUNT(1) FROM c WHERE c.kind = @k", {{"@k", "odd"}}},
  };
  for (const auto& q : refused) {
    SCOPED_TRACE(q.text);
    // The ranges path runs first, so its requests serve as the reference sequence.
    auto ranges = query("orders", q, 100, "", cosmos::Fanout::Ranges);
    ASSERT_TRUE(ranges) << ranges.error();
    const auto ranges_log = server.requests();
    auto gateway = query("orders", q, 100);
    ASSERT_TRUE(gateway) << gateway.error();
    EXPECT_EQ(*gateway, *ranges);
    auto log = server.requests();
    // The gateway path makes one refused request more than the ranges path, then repeats that
    // path's requests in order.
    ASSERT_EQ(log.size(), 1 + ranges_log.size());
    EXPECT_EQ(log[0].range, std::nullopt);
    EXPECT_EQ(log[0].status, 400);
    // After the refusal the client lists the ranges first, like the ranges path.
    EXPECT_EQ(log[1].path, "/dbs/app/colls/orders/pkranges");
    for (std::size_t i = 1; i < log.size(); ++i) {
      EXPECT_EQ(log[i].path, ranges_log[i - 1].path);
      EXPECT_EQ(log[i].range, ranges_log[i - 1].range);
    }
  }
  // Such words inside a text are no such query.
  auto literal = query("orders", {"SELECT * FROM c WHERE c.kind = 'ORDER BY' OR c.kind = @k", {{"@k", "odd"}}}, 100);
  ASSERT_TRUE(literal) << literal.error();
  EXPECT_EQ(literal->size(), 20u);
  for (const auto& r : server.requests()) EXPECT_EQ(r.range, std::nullopt);
}

TEST_F(QueryTest, PageSizeIsCappedAtTheLargest32BitValue) {
  seed(5);
  // 2^33 is larger than 32 bits; the page size sent is 4294967295, which is 2^32 − 1.
  auto docs = select_all(std::uint64_t{1} << 33);
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_EQ(docs->size(), 5u);
  auto q = queries(server.requests());
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].max_item_count, "4294967295");
}

TEST_F(QueryTest, EmptyContainerGivesAnEmptyList) {
  // Two ranges and no documents; the gateway path returns an empty list, not an error.
  seed(0, 2);
  auto docs = select_all(20);
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_TRUE(docs->empty());
}

TEST_F(QueryTest, NamedParameters) {
  seed(10);
  // Of doc-0..doc-9, the odd ones with n at least 4 are doc-5, doc-7 and doc-9.
  auto docs = query("orders", {"SELECT * FROM c WHERE c.kind = @k AND c.n >= @min", {{"@k", "odd"}, {"@min", 4}}}, 20);
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_EQ(ids(*docs), (std::vector<std::string>{"doc-5", "doc-7", "doc-9"}));
}

TEST_F(QueryTest, IgnoreCaseContainsAndDistinctValueAcrossRanges) {
  // Two ranges, one document with a numeric step.
  server.add_container("app", {.id = "events", .partition_key = "/pk", .ranges = 2,
                               .documents = {{{"id", "1"}, {"pk", "a"}, {"step", "Order Placed"}},
                                             {{"id", "2"}, {"pk", "a"}, {"step", "order placed"}},
                                             {{"id", "3"}, {"pk", "b"}, {"step", "Order Shipped"}},
                                             {{"id", "4"}, {"pk", "c"}, {"step", 7}}}});
  // The third argument true makes CONTAINS ignore case, and IS_STRING drops the numeric 7.
  auto docs = query("events",
                    {"SELECT DISTINCT VALUE c.step FROM c WHERE IS_STRING(c.step) AND CONTAINS(c.step, @v, true)",
                     {{"@v", "ORDER"}}},
                    25);
  ASSERT_TRUE(docs) << docs.error();
  std::multiset<std::string> values;
  // get<std::string> would throw on a number, so every value returned must be a string.
  for (const auto& v : *docs) values.insert(v.get<std::string>());
  EXPECT_EQ(values.count("Order Shipped"), 1u);
  // The two "Order Placed" spellings are checked with at least one each, since DISTINCT across
  // ranges may repeat them.
  EXPECT_GE(values.count("Order Placed"), 1u);
  EXPECT_GE(values.count("order placed"), 1u);
  EXPECT_EQ(values.count("7"), 0u);
}

TEST_F(QueryTest, QueryThatCannotBeEncodedIsRefusedBeforeSending) {
  seed(3);
  struct Case {
    cosmos::Query q;
    std::string expected;
  };
  const Case cases[] = {
      {{"SELECT * FROM c WHERE c.k = @k", {{"k", "x"}}}, "query_items: parameter name k does not start with @"},
      {{"SELECT * FROM c WHERE c.k = @k", {{"@k", "\xff\xfe"}}}, "query_items: the query cannot be encoded: "},
  };
  for (const auto& c : cases) {
    auto docs = query("orders", c.q, 20);
    ASSERT_FALSE(docs);
    EXPECT_EQ(docs.error().substr(0, c.expected.size()), c.expected) << docs.error();
    // Both refusals come before any query request is sent.
    EXPECT_TRUE(queries(server.requests()).empty());
  }
}

TEST_F(QueryTest, UnknownContainerOrDatabaseFailsAtTheContainerClient) {
  seed(3);
  for (auto fanout : BOTH) {
    SCOPED_TRACE(name(fanout));
    auto docs = select_all(20, "no-such-container", fanout);
    ASSERT_FALSE(docs);
    EXPECT_EQ(docs.error(), "container_client: 404 Not Found: Resource Not Found");
    auto log = server.requests();
    // The 404 stops the query; no request follows it.
    ASSERT_EQ(log.size(), 1u) << "nothing after the refusal";
    // Through the gateway the query itself finds that the container is not there.
    EXPECT_EQ(log[0].query, fanout == cosmos::Fanout::Gateway);

    // An unknown database fails with the same message as an unknown container.
    auto c = rt::block_on(cosmos::connect(server.http_endpoint()));
    ASSERT_TRUE(c);
    auto other =
        rt::block_on(cosmos::query_documents(*c, "no-such-db", "orders", {"SELECT * FROM c", {}}, 20, fanout));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "container_client: 404 Not Found: Resource Not Found");
  }
}

TEST_F(QueryTest, RefusalsCarryTheStatusAndTheServicesMessage) {
  seed(30);
  struct Case {
    CosmosFault fault;
    std::string gateway, ranges;  // the error on each path
  };
  // This fault applies only to query requests, so on the ranges path the range listing still
  // succeeds.
  CosmosFault on_query = CosmosFault::status_on("app", "orders", 429, "Request rate is large");
  on_query.query = true;
  const Case cases[] = {
      {CosmosFault::status_on("app", "orders", 403, "Request blocked by Auth app"),
       "container_client: 403 Forbidden: Request blocked by Auth app",
       "container_client: 403 Forbidden: Request blocked by Auth app"},
      // Through the gateway the first request is the query: a failure that
      // says nothing of the container is one of reading items.
      {CosmosFault::status_on("app", "orders", 500, "boom"), "query_items item: 500 Internal Server Error: boom",
       "container_client: 500 Internal Server Error: boom"},
      {on_query, "query_items item: 429 Too Many Requests: Request rate is large",
       "query_items item: 429 Too Many Requests: Request rate is large"},
  };
  for (const auto& c : cases) {
    for (auto fanout : BOTH) {
      SCOPED_TRACE(name(fanout));
      server.set_faults({c.fault});
      auto docs = select_all(20, "orders", fanout);
      ASSERT_FALSE(docs);
      EXPECT_EQ(docs.error(), fanout == cosmos::Fanout::Gateway ? c.gateway : c.ranges);
    }
  }
}

TEST_F(QueryTest, ErrorOnTheSecondPageDiscardsTheFirst) {
  seed(30);
  server.set_page_cap(10);
  for (auto fanout : BOTH) {
    SCOPED_TRACE(name(fanout));
    // The fault is set again for each fanout; only the second page fails.
    server.set_faults({CosmosFault::status_on_page("app", "orders", 2, 500, "the second page broke")});
    auto docs = select_all(20, "orders", fanout);
    ASSERT_FALSE(docs);
    EXPECT_EQ(docs.error(), "query_items item: 500 Internal Server Error: the second page broke");
    auto q = queries(server.requests());
    // The first page arrived with 10 documents, but they are discarded and only the error is
    // returned.
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].count, 10);
  }
}

TEST_F(QueryTest, AnswerThatIsNotJson) {
  seed(3);
  // A 200 answer on the query path whose body is HTML.
  CosmosFault html;
  html.path = "/dbs/app/colls/orders/docs";
  html.query = true;
  html.status = 200;
  html.body = "<html><body>Service Unavailable</body></html>";
  server.set_faults({html});
  for (auto fanout : BOTH) {
    SCOPED_TRACE(name(fanout));
    auto docs = select_all(20, "orders", fanout);
    ASSERT_FALSE(docs);
    const std::string prefix = "query_items item: the service's answer is not JSON: ";
    EXPECT_EQ(docs.error().substr(0, prefix.size()), prefix) << docs.error();
  }
}

TEST_F(QueryTest, AnswerNestedTooDeeplyIsRefused) {
  json deep = 1;
  // Each pass wraps the value in one more array, so the document nests 600 arrays deep, beyond the
  // 512 levels allowed.
  for (int i = 0; i < 600; ++i) deep = json::array({deep});
  server.add_container("app", {.id = "deep", .documents = {{{"id", "d"}, {"v", deep}}}});
  for (auto fanout : BOTH) {
    SCOPED_TRACE(name(fanout));
    auto docs = select_all(20, "deep", fanout);
    ASSERT_FALSE(docs);
    EXPECT_EQ(docs.error(), "query_items item: the service's answer is nested more than 512 levels deep");
  }
}

TEST_F(QueryTest, RefusedConnection) {
  // Nothing listens on that port, so the connection is refused.
  auto docs = query("orders", {"SELECT * FROM c", {}}, 20, "http://127.0.0.1:" + std::to_string(closed_port()) + "/");
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().substr(0, 18), "container_client: ");
  // "onnect" matches the failure whether it is written "Connect" or "connect".
  EXPECT_NE(docs.error().find("onnect"), std::string::npos) << docs.error();
}

TEST_F(QueryTest, TlsIsVerified) {
  seed(3);
  // The test server's certificate is not trusted until its CA file is set.
  auto untrusted = query("orders", {"SELECT * FROM c", {}}, 20, server.https_endpoint());
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("container_client: SSL certificate problem"), std::string::npos)
      << untrusted.error();

  // TearDown resets this setting.
  platform::http::set_ca_file(server.ca_file());
  auto trusted = query("orders", {"SELECT * FROM c", {}}, 20, server.https_endpoint());
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->size(), 3u);
}

TEST_F(QueryTest, SlowAnswerIsWaitedFor) {
  seed(3);
  CosmosFault slow;
  slow.path = "/dbs/app/colls/orders/docs";
  // The query page is held back 400 ms; the client must still wait for it and return all three
  // documents.
  slow.delay_ms = 400;
  server.set_faults({slow});
  auto docs = select_all(20);
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_EQ(docs->size(), 3u);
}

TEST_F(QueryTest, DroppingAQueryMidwayIsSafe) {
  seed(3);
  CosmosFault slow;
  slow.path = "/dbs/app/colls/orders/docs";
  // Holds the query page 3 s, long enough for it to be dropped while pending.
  slow.delay_ms = 3000;
  server.set_faults({slow});
  auto c = rt::block_on(cosmos::connect(server.http_endpoint()));
  ASSERT_TRUE(c);
  bool finished = false;
  auto run = [&]() -> rt::Task<void> {
    cosmos::Query q{"SELECT * FROM c", {}};
    auto docs = co_await cosmos::query_documents(*c, "app", "orders", std::move(q), 20);
    finished = true;
  };
  {
    rt::Spawned task = rt::spawn(run());
    // Until the query page is on its way (the token, then the slow page).
    for (int i = 0; i < 200 && queries(server.requests()).empty(); ++i) {
      executor.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  executor.run_until_idle();
  // The dropped task never resumed, and the executor counts no external work left over.
  EXPECT_FALSE(finished);
  EXPECT_EQ(executor.external(), 0);
}

TEST_F(QueryTest, IdsWithSpacesAndNonAsciiTextAreAddressedExactly) {
  // The database and container names hold a space and non-ASCII text; they must be addressed
  // exactly to find the document.
  server.add_container("my db", {.id = "коллекция 1", .documents = {{{"id", "x"}}}});
  auto c = rt::block_on(cosmos::connect(server.http_endpoint()));
  ASSERT_TRUE(c);
  auto docs = rt::block_on(cosmos::query_documents(*c, "my db", "коллекция 1", {"SELECT * FROM c", {}}, 20));
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_EQ(docs->size(), 1u);
}

}  // namespace

// Following values and looking up suggestions against the local Cosmos DB server.
#include <gtest/gtest.h>

#include <algorithm>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "services/trace.hpp"
#include "support/cosmos_server.hpp"
#include "support/fake_sign_in.hpp"

namespace {

namespace cosmos = services::cosmos;
using nlohmann::json;
using namespace services::trace;
using services::discover::Binding;
using services::discover::KeyCandidate;
using test_support::CosmosContainer;
using test_support::CosmosFault;
using test_support::CosmosServer;

// The prefix and the number as one text.
std::string numbered(std::string_view prefix, int n) {
  // Builds the text by appending the decimal form of n to a copy of the prefix, so numbered("d",
  // 3) gives "d3" and numbered("ABCD-", 100) gives "ABCD-100".
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

// Five scanned containers in schema order; the key is bound in two of them.
const std::vector<std::string> FIVE{"shop/audit", "shop/orders", "shop/users", "shop/payments", "shop/logs"};

// The order key is bound under different field names in two of the FIVE containers: "orderId" in
// shop/orders and "order_id" in shop/payments. The other three containers are unbound, so follow
// never queries them.
KeyCandidate order_key() {
  KeyCandidate k;
  k.id = "orderid";
  k.name = "orderId";
  k.bindings = {Binding{"shop/orders", "orderId"}, Binding{"shop/payments", "order_id"}};
  return k;
}

// Ordering is by "createdat", blocks are labelled from "step", and "status" is the one extra fact.
// The key defaults to order_key(), and a test can pass its own key to change which containers are
// bound.
TraceSpec follow_spec(std::string value, KeyCandidate key = order_key()) {
  TraceSpec s;
  s.key = std::move(key);
  s.value = std::move(value);
  s.time_field = "createdat";
  s.label_field = "step";
  s.fact_fields = {"status"};
  return s;
}

// Lane names in the order the trace holds them, so a whole ordering can be compared in one
// assertion.
std::vector<std::string> lane_names(const Trace& t) {
  std::vector<std::string> out;
  for (const auto& l : t.lanes) out.push_back(l.name);
  return out;
}

// The ids of the lane's blocks in order. Ids take the form "container#index", as in
// "shop/orders#0".
std::vector<std::string> block_ids(const Lane& l) {
  std::vector<std::string> out;
  for (const auto& b : l.blocks) out.push_back(b.id);
  return out;
}

// Finds the first lane with this exact name, for tests where lane order varies. A missing lane
// throws, so the test fails instead of reading a bad reference.
const Lane& lane_named(const Trace& t, std::string_view name) {
  for (const auto& l : t.lanes)
    if (l.name == name) return l;
  throw std::runtime_error("no lane " + std::string(name));
}

// The containers ("db/coll") that received any request since the last reset, in
// the order of their first request.
std::vector<std::string> contacted(const CosmosServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    // "/dbs/{db}/colls/{coll}/..."
    std::vector<std::string> parts;
    // Splitting starts after the leading '/'. For "/dbs/shop/colls/orders/docs" the parts are dbs,
    // shop, colls, orders and docs, which gives "shop/orders".
    std::size_t start = 1;
    // The loop runs up to i == size so that the last segment, which no '/' follows, is still
    // pushed.
    for (std::size_t i = 1; i <= r.path.size(); ++i) {
      if (i == r.path.size() || r.path[i] == '/') {
        parts.push_back(r.path.substr(start, i - start));
        start = i + 1;
      }
    }
    // Requests whose path lacks the dbs/{db}/colls/{coll} shape belong to no container and are
    // skipped.
    if (parts.size() < 4 || parts[0] != "dbs" || parts[2] != "colls") continue;
    std::string container = parts[1] + "/" + parts[3];
    // Each container is kept once, at the position of its first request, so a container queried
    // twice still appears once.
    if (std::find(out.begin(), out.end(), container) == out.end()) out.push_back(container);
  }
  return out;
}

// The number of document query requests since the last reset.
std::size_t query_count(const CosmosServer& server) {
  std::size_t n = 0;
  // The query flag adds 1 for a document query and 0 for any other request, such as a range
  // listing.
  for (const auto& r : server.requests()) n += r.query;
  return n;
}

// A loopback port that nothing listens on.
int closed_port() {
  // The socket gets an ephemeral loopback port, which is read back and then closed. Connecting to
  // that port afterwards finds no listener.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // getsockname wrote the port the kernel chose, in network byte order. ntohs converts it for use
  // in an endpoint text.
  return ntohs(addr.sin_port);
}

// The fixture shares one Cosmos test server across tests. Each test adds the containers it needs,
// and follow runs a trace against that server and blocks until the trace completes.
class TraceServer : public ::testing::Test {
 protected:
  // These three containers are never bound. audit and users hold the order value "A-1", and a
  // trace must still leave them unqueried as off-path lanes. logs is empty.
  void SetUp() override {
    server.add_container("shop", {.id = "audit", .documents = {{{"id", "a1"}, {"orderId", "A-1"}}}});
    server.add_container("shop", {.id = "users", .documents = {{{"id", "u1"}, {"orderId", "A-1"}}}});
    server.add_container("shop", {.id = "logs", .documents = {}});
  }

  // Drives the task to completion on the executor installed by scope and returns its result.
  template <class T>
  T wait(rt::Task<T> task) {
    return rt::block_on(std::move(task));
  }

  // Runs the trace against the shared server's HTTP endpoint. The container list defaults to FIVE,
  // which is the schema order.
  Trace follow(TraceSpec spec, std::vector<std::string> containers = FIVE) {
    return wait(run(server.http_endpoint(), std::move(containers), std::move(spec)));
  }

  // The executor is declared before scope, and members initialise in declaration order, so scope
  // always receives a constructed executor.
  rt::TestExecutor executor;
  rt::ExecutorScope scope{executor};
  test_support::FakeSignIn sign_in;
  // A reference to one shared server. Its containers, faults and request log carry between calls,
  // which is why several tests clear the requests before counting them.
  CosmosServer& server = CosmosServer::shared();
};

// Reached lanes come first in the order of the key's bindings, and the off-path lanes follow by
// name. Blocks within a lane are sorted by time.
TEST_F(TraceServer, FollowAcrossFiveContainersWithTwoBound) {
  server.add_container("shop", {.id = "orders",
                                .partition_key = "/orderId",
                                .ranges = 2,
                                .documents = {
                                    {{"id", "o1"}, {"orderId", "A-1"}, {"createdAt", "2024-01-15T10:00:00Z"},
                                     {"step", "placed"}, {"status", "ok"}},
                                    {{"id", "o2"}, {"orderId", "B-2"}, {"createdAt", "2024-01-15T08:00:00Z"}},
                                    {{"id", "o3"}, {"orderId", "A-1"}, {"createdAt", "2024-01-15T09:00:00Z"},
                                     {"step", "created"}},
                                }});
  server.add_container("shop", {.id = "payments",
                                .documents = {{{"id", "p1"}, {"order_id", "A-1"},
                                               {"createdAt", "2024-01-15T09:30:00Z"}}}});

  // "A-1" sits in o1 and o3 in orders and in p1 in payments. That makes three documents, and B-2's
  // o2 is not among them.
  const Trace t = follow(follow_spec("A-1"));
  ASSERT_EQ(t.lanes.size(), 5u);
  EXPECT_EQ(t.value, "A-1");
  EXPECT_EQ(t.key, "orderId");
  EXPECT_FALSE(t.fragment);
  // Reached orders and payments come first, then audit, logs and users, which is not the FIVE
  // order. The lane's detail is the field bound in that container.
  EXPECT_EQ(lane_names(t), (std::vector<std::string>{"shop/orders", "shop/payments", "shop/audit", "shop/logs",
                                                     "shop/users"}));
  const Lane& orders = t.lanes[0];
  EXPECT_EQ(orders.status, LaneStatus::Reached);
  EXPECT_EQ(orders.detail, "orderId");
  ASSERT_EQ(orders.blocks.size(), 2u);
  EXPECT_EQ(orders.blocks[0].label, "created");
  EXPECT_EQ(orders.blocks[1].label, "placed");
  // The configured fact "status" comes first, then the document id. o3 carries no status and o1
  // does.
  EXPECT_EQ(orders.blocks[1].facts, (std::vector<std::pair<std::string, std::string>>{{"status", "ok"}, {"id", "o1"}}));
  EXPECT_EQ(orders.blocks[0].time_text, "01-15 09:00:00.000");
  EXPECT_EQ(t.lanes[1].detail, "order_id");
  // p1 has no "step" field, so its block falls back to the container's short name as its label.
  EXPECT_EQ(t.lanes[1].blocks.at(0).id, "shop/payments#0");
  EXPECT_EQ(t.lanes[1].blocks.at(0).label, "payments");
  // audit and users also hold "A-1", yet as unbound containers they stay OffPath, with no detail
  // and no blocks.
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(t.lanes[i].status, LaneStatus::OffPath) << t.lanes[i].name;
    EXPECT_EQ(t.lanes[i].detail, std::nullopt);
    EXPECT_TRUE(t.lanes[i].blocks.empty());
  }
  // The span runs from the earliest block time (o3) to the latest (o1), 3,600,000 ms apart.
  // matches counts the documents for each matched value, here all three under "A-1".
  EXPECT_EQ(t.total, 3u);
  EXPECT_EQ(t.span, (std::pair<std::int64_t, std::int64_t>{1705309200000, 1705312800000}));
  EXPECT_EQ(t.matches, (std::vector<std::pair<std::string, std::uint64_t>>{{"A-1", 3}}));
  // Only the bound containers were queried (side by side, in either order); the
  // off-path ones hold the value but were never asked.
  auto queried = contacted(server);
  // The two bound containers are queried side by side, so their first-request order is not fixed
  // and the list is sorted before comparing.
  std::sort(queried.begin(), queried.end());
  EXPECT_EQ(queried, (std::vector<std::string>{"shop/orders", "shop/payments"}));

  // A value only the orders hold: payments is queried and awaiting.
  const Trace b = follow(follow_spec("B-2"));
  // Only o2 holds B-2. Payments is queried, finds nothing and is marked Awaiting. It still comes
  // second, after the reached orders lane.
  ASSERT_EQ(b.lanes.size(), 5u);
  EXPECT_EQ(lane_names(b)[0], "shop/orders");
  EXPECT_EQ(b.lanes[1].name, "shop/payments");
  EXPECT_EQ(b.lanes[1].status, LaneStatus::Awaiting);
  EXPECT_EQ(b.lanes[1].detail, "order_id");
  EXPECT_EQ(b.total, 1u);
}

// In the common case (a container of one partition) the gateway answers each
// bound container's lookup in one request; the fragment round is one more.
TEST_F(TraceServer, EachBoundContainerIsAskedOnceThroughTheGateway) {
  server.add_container("shop", {.id = "orders", .documents = {{{"id", "o1"}, {"orderId", "A-1"}},
                                                              {{"id", "o2"}, {"orderId", "xA-1x"}}}});
  server.add_container("shop", {.id = "payments", .documents = {{{"id", "p1"}, {"order_id", "A-1"}}}});
  // Each case gives the traced value, whether the fragment round was used, the expected document
  // total and the exact number of requests logged.
  struct Case {
    std::string value;
    bool fragment;
    std::size_t total, requests;
  };
  // "A-1" matches exactly in both containers, one request each. "a-1x" matches nothing exactly, so
  // a second round of two requests runs, and it finds only o2's "xA-1x" regardless of case.
  const Case cases[] = {{"A-1", false, 2, 2}, {"a-1x", true, 1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    server.clear_requests();
    const Trace t = follow(follow_spec(c.value));
    EXPECT_EQ(t.fragment, c.fragment);
    EXPECT_EQ(t.total, c.total);
    auto log = server.requests();
    // Single-partition containers need no pkranges listing, so every logged request is a document
    // query.
    EXPECT_EQ(log.size(), c.requests) << "no range listing, one page each";
    for (const auto& r : log) {
      EXPECT_TRUE(r.query) << r.path;
      // No partition key range is named, and every page asks for up to 200 items.
      EXPECT_EQ(r.range, std::nullopt) << r.path;
      EXPECT_EQ(r.max_item_count, "200");
    }
  }
}

// A 403 on orders turns that lane Failed with the error text kept. Payments still reaches its
// document and moves ahead of the failed lane.
TEST_F(TraceServer, RefusedContainerBecomesAFailedLane) {
  server.add_container("shop", {.id = "orders", .documents = {{{"id", "o1"}, {"orderId", "A-1"}}}});
  server.add_container("shop", {.id = "payments", .documents = {{{"id", "p1"}, {"order_id", "A-1"}}}});
  // The fault applies only to requests for shop/orders. Payments keeps answering normally.
  server.set_faults({CosmosFault::status_on("shop", "orders", 403, "Request blocked by Auth")});

  const Trace t = follow(follow_spec("A-1"));
  EXPECT_EQ(lane_names(t), (std::vector<std::string>{"shop/payments", "shop/orders", "shop/audit", "shop/logs",
                                                     "shop/users"}));
  const Lane& orders = lane_named(t, "shop/orders");
  EXPECT_EQ(orders.status, LaneStatus::Failed);
  // A failed lane still reports its bound field as detail, unlike the invalid-endpoint case
  // further down.
  EXPECT_EQ(orders.detail, "orderId");
  ASSERT_TRUE(orders.error);
  // The error message carries the HTTP status code.
  EXPECT_NE(orders.error->find("403"), std::string::npos) << *orders.error;
  EXPECT_EQ(lane_named(t, "shop/payments").status, LaneStatus::Reached);
  EXPECT_EQ(t.total, 1u);
}

// When no server listens on the port, each bound lane fails with a non-empty error and no blocks.
// The fragment round is skipped.
TEST_F(TraceServer, RefusedConnectionFailsEveryQueriedLane) {
  KeyCandidate key = order_key();
  // Audit is bound here as well, so all three given containers are queried and all three fail.
  key.bindings.push_back(Binding{"shop/audit", "orderId"});
  const std::vector<std::string> paths{"shop/payments", "shop/audit", "shop/orders"};
  // closed_port gives a port with no listener, so every connection attempt is refused.
  const std::string endpoint = numbered("http://127.0.0.1:", closed_port()) + "/";
  const Trace t = wait(run(endpoint, paths, follow_spec("A-1", key)));
  ASSERT_EQ(t.lanes.size(), 3u);
  for (const auto& l : t.lanes) {
    EXPECT_EQ(l.status, LaneStatus::Failed) << l.name;
    EXPECT_TRUE(l.error && !l.error->empty()) << l.name;
    EXPECT_TRUE(l.blocks.empty());
  }
  EXPECT_EQ(t.total, 0u);
  EXPECT_FALSE(t.fragment);
}

// An endpoint text that cannot be parsed fails every lane before any request. The lanes keep the
// given order.
TEST_F(TraceServer, FailedConnectGivesFailedLanesInSchemaOrder) {
  const std::vector<std::string> paths{"shop/payments", "shop/audit", "shop/orders"};
  // Payments, audit and orders are given out of name order to show that no sorting happens in this
  // path.
  const Trace t = wait(run("not an endpoint", paths, follow_spec("A-1")));
  EXPECT_EQ(lane_names(t), paths);  // not sorted
  for (const auto& l : t.lanes) {
    EXPECT_EQ(l.status, LaneStatus::Failed);
    // No detail is set, even for the bound containers, because the failure comes before any lane
    // is queried.
    EXPECT_EQ(l.detail, std::nullopt);
    ASSERT_TRUE(l.error);
    // rfind at position 0 checks that the error starts with this prefix.
    EXPECT_EQ(l.error->rfind("invalid Cosmos endpoint not an endpoint: ", 0), 0u) << *l.error;
  }
  EXPECT_EQ(t.total, 0u);
  EXPECT_EQ(t.key, "orderId");
  EXPECT_TRUE(t.matches.empty());
}

// When nothing matches exactly, a second round searches the bound fields for the value as a
// case-insensitive substring.
TEST_F(TraceServer, FragmentRetryWhenNothingMatchesExactly) {
  server.add_container("shop", {.id = "orders",
                                .documents = {{{"id", "o1"}, {"orderId", "ORD-XYZ-1"}},
                                              {{"id", "o2"}, {"orderId", "ord-xyz-2"}},
                                              {{"id", "o3"}, {"orderId", 12345}},
                                              {{"id", "o4"}, {"orderId", "other"}}}});
  server.add_container("shop", {.id = "payments", .documents = {}});

  // "xyz" matches no value exactly. The fragment round finds ORD-XYZ-1 and ord-xyz-2, but neither
  // the number 12345 nor "other".
  const Trace t = follow(follow_spec("xyz"));
  EXPECT_TRUE(t.fragment);
  EXPECT_EQ(t.total, 2u);
  EXPECT_EQ(t.matches, (std::vector<std::pair<std::string, std::uint64_t>>{{"ORD-XYZ-1", 1}, {"ord-xyz-2", 1}}));
  // Empty payments answered without finding anything, so its lane is Awaiting, not Failed.
  EXPECT_EQ(lane_named(t, "shop/payments").status, LaneStatus::Awaiting);

  // An exact match means no fragment search.
  server.clear_requests();
  // "other" matches o4 exactly, so only the exact round runs: one query per bound container, two
  // in all.
  const Trace exact = follow(follow_spec("other"));
  EXPECT_FALSE(exact.fragment);
  EXPECT_EQ(exact.total, 1u);
  EXPECT_EQ(query_count(server), 2u);

  // Nothing either way: the exact trace stands. Numbers never match as fragments.
  const Trace none = follow(follow_spec("234"));
  // "234" appears only inside the number 12345. Numbers are not searched as fragments, so the
  // fragment round finds nothing and the empty exact trace is returned.
  EXPECT_FALSE(none.fragment);
  EXPECT_EQ(none.total, 0u);

  // Blanks only: searched exactly, never as a fragment.
  server.clear_requests();
  // A value of only blanks gets the exact round of two queries and no fragment round.
  const Trace blanks = follow(follow_spec("  \t "));
  EXPECT_FALSE(blanks.fragment);
  EXPECT_EQ(blanks.total, 0u);
  EXPECT_EQ(query_count(server), 2u);
}

// The fragment round runs only if at least one lane answered in the exact round.
TEST_F(TraceServer, NoFragmentRoundAfterARoundInWhichEveryLaneFailed) {
  server.add_container("shop", {.id = "orders", .documents = {{{"id", "o1"}, {"orderId", "ORD-XYZ-1"}}}});
  server.add_container("shop", {.id = "payments", .documents = {}});
  // A failed lane is no evidence that the value is not there; an answered one is.
  struct Case {
    std::string name;
    std::vector<CosmosFault> faults;
    std::size_t rounds;
  };
  // With every lane failed, orders sees one request. With payments answering, a fragment round
  // follows and orders is asked, and refuses, a second time.
  const Case cases[] = {
      {"every lane failed",
       {CosmosFault::status_on("shop", "orders", 500, "down"), CosmosFault::status_on("shop", "payments", 503, "busy")},
       1},
      {"one lane answered", {CosmosFault::status_on("shop", "orders", 500, "down")}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_faults(c.faults);
    server.clear_requests();
    const Trace t = follow(follow_spec("xyz"));
    EXPECT_FALSE(t.fragment);
    EXPECT_EQ(t.total, 0u);
    EXPECT_EQ(lane_named(t, "shop/orders").status, LaneStatus::Failed);
    std::size_t to_orders = 0;
    // The server's request log is filtered by path prefix to count only the requests sent to
    // orders.
    for (const auto& r : server.requests()) to_orders += r.path.starts_with("/dbs/shop/colls/orders/") ? 1 : 0;
    EXPECT_EQ(to_orders, c.rounds) << "one refused request a round";
  }
}

// Each container contributes at most 200 documents to the trace, even when more match and the
// container has several ranges.
TEST_F(TraceServer, AtMost200DocumentsPerContainer) {
  std::vector<json> docs;
  for (int i = 0; i < 250; ++i) docs.push_back({{"id", numbered("d", i)}, {"orderId", "A-1"}});
  // 250 matching documents are spread over three partition key ranges.
  server.add_container("shop", {.id = "orders", .ranges = 3, .documents = docs});
  server.add_container("shop", {.id = "payments", .documents = {}});

  const Trace t = follow(follow_spec("A-1"));
  const Lane& orders = lane_named(t, "shop/orders");
  // The blocks stop at 200, numbered #0 to #199. The total and the count in matches stop at 200 as
  // well.
  ASSERT_EQ(orders.blocks.size(), 200u);
  EXPECT_EQ(t.total, 200u);
  EXPECT_EQ(orders.blocks.front().id, "shop/orders#0");
  EXPECT_EQ(orders.blocks.back().id, "shop/orders#199");
  EXPECT_EQ(t.matches, (std::vector<std::pair<std::string, std::uint64_t>>{{"A-1", 200}}));
}

// A value that parses as a number also matches documents holding that number, while string values
// still match only as exact text.
TEST_F(TraceServer, NumericValuesAlsoFindNumbers) {
  server.add_container("shop", {.id = "orders",
                                .documents = {{{"id", "n7"}, {"orderId", 7}},
                                              {{"id", "s007"}, {"orderId", "007"}},
                                              {{"id", "s7"}, {"orderId", "7"}},
                                              {{"id", "n1000"}, {"orderId", 1000}},
                                              {{"id", "s1e3"}, {"orderId", "1e3"}},
                                              {{"id", "sinf"}, {"orderId", "inf"}}}});
  // 7.0 is stored as a JSON number in payments under its own field name.
  server.add_container("shop", {.id = "payments", .documents = {{{"id", "p"}, {"order_id", 7.0}}}});

  // Collects the "id" of every block across all lanes and sorts the ids, because lane and block
  // order are not the point here.
  auto ids = [](const Trace& t) {
    std::vector<std::string> out;
    for (const auto& l : t.lanes)
      for (const auto& b : l.blocks) out.push_back(b.doc->at("id").get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };
  // "007" finds the numbers 7 and 7.0 and the string "007", but not the string "7".
  EXPECT_EQ(ids(follow(follow_spec("007"))), (std::vector<std::string>{"n7", "p", "s007"}));
  // "1e3" finds the number 1000 and the string "1e3". "inf" finds only the string, not any number.
  EXPECT_EQ(ids(follow(follow_spec("1e3"))), (std::vector<std::string>{"n1000", "s1e3"}));
  EXPECT_EQ(ids(follow(follow_spec("inf"))), (std::vector<std::string>{"sinf"}));
  const Trace seven = follow(follow_spec("007"));
  // Both numbers are counted under the text "7" and the string under "007", in this asserted
  // order.
  EXPECT_EQ(seven.matches, (std::vector<std::pair<std::string, std::uint64_t>>{{"7", 2}, {"007", 1}}));
}

TEST_F(TraceServer, FieldNameWithQuoteAndBackslash) {
  // The field name holds a double quote and a backslash, which the query has to carry through as
  // part of the name.
  const std::string field = "we\"ird\\key";
  server.add_container("shop", {.id = "orders",
                                .documents = {{{"id", "o1"}, {field, "A-1"}},
                                              {{"id", "o2"}, {field, "B-2"}},
                                              {{"id", "o3"}, {"we", "A-1"}}}});
  // The key is bound only to the odd field in shop/orders.
  KeyCandidate key;
  key.name = field;
  key.bindings = {Binding{"shop/orders", field}};
  // Only shop/orders is scanned, so the trace has exactly one lane.
  const Trace t = follow(follow_spec("A-1", key), {"shop/orders"});
  ASSERT_EQ(t.lanes.size(), 1u);
  EXPECT_EQ(t.lanes[0].status, LaneStatus::Reached) << t.lanes[0].error.value_or("");
  ASSERT_EQ(block_ids(t.lanes[0]), (std::vector<std::string>{"shop/orders#0"}));
  // Only o1 matches. o2 holds another value, and o3 uses the field "we", which the quote must not
  // cut the name down to.
  EXPECT_EQ(t.lanes[0].blocks[0].key_text, "A-1");
  EXPECT_EQ(t.lanes[0].detail, field);

  // The same field, nested, for the fragment search too.
  server.add_container("shop", {.id = "nested", .documents = {{{"id", "n1"}, {"a", {{field, "xx-A-1"}}}}}});
  // The binding path "a." plus the field reaches into the nested object, and here it is matched by
  // the fragment round.
  key.bindings = {Binding{"shop/nested", "a." + field}};
  // "a-1" is not an exact match for "xx-A-1", but it is found inside it regardless of case.
  const Trace f = follow(follow_spec("a-1", key), {"shop/nested"});
  EXPECT_TRUE(f.fragment);
  EXPECT_EQ(f.total, 1u);
}

// Besides the three valid containers, the bindings include "shop/broken", which is given a fault,
// and "noslash", which lacks the db/coll form.
KeyCandidate suggest_key() {
  KeyCandidate k;
  k.id = "orderid";
  k.name = "orderId";
  k.bindings = {Binding{"shop/first", "orderId"}, Binding{"shop/second", "order_id"},
                Binding{"shop/third", "orderId"}, Binding{"shop/broken", "orderId"}, Binding{"noslash", "orderId"}};
  return k;
}

// One document per value, with ids d0, d1 and so on. Duplicate values stay separate documents.
std::vector<json> values_docs(std::string_view field, const std::vector<std::string>& values) {
  std::vector<json> docs;
  int i = 0;
  for (const auto& v : values) docs.push_back({{"id", numbered("d", i++)}, {std::string(field), v}});
  return docs;
}

// Suggestions merge the distinct matching values from each bound container, sort them by byte and
// keep the 25 smallest. With one request at a time, asking stops once more than 24 values are
// held.
TEST_F(TraceServer, SuggestionsMergeSortAndStop) {
  // first: 20 distinct values (and a duplicate); second: 9 more and two shared with
  // first; third would add more but is never asked, since the set is above 24 by then.
  std::vector<std::string> first, second, third;
  // ABCD-100 to ABCD-119 are 20 distinct values. A second ABCD-100 and "no match" are added on
  // top.
  for (int i = 0; i < 20; ++i) first.push_back(numbered("ABCD-", 100 + i));
  first.push_back("ABCD-100");
  // "no match" does not contain "abcd", so it is never suggested.
  first.push_back("no match");
  for (int i = 0; i < 8; ++i) second.push_back(numbered("abcd-", 200 + i));
  second.push_back("ABCD-100");
  second.push_back("ABCD-101");
  second.push_back("ABCD-050");  // received late, kept for its place in byte order
  third.push_back("ABCD-000");
  // broken fails with 500 and unbound is not bound. Neither of their values may appear in the
  // result.
  server.add_container("shop", {.id = "broken", .documents = values_docs("orderId", {"ABCD-001"})});
  server.add_container("shop", {.id = "first", .ranges = 2, .documents = values_docs("orderId", first)});
  server.add_container("shop", {.id = "unbound", .documents = values_docs("orderId", {"ABCD-002"})});
  server.add_container("shop", {.id = "second", .documents = values_docs("order_id", second)});
  server.add_container("shop", {.id = "third", .documents = values_docs("orderId", third)});
  // The failing container is skipped, and the values from the others are still returned.
  server.set_faults({CosmosFault::status_on("shop", "broken", 500)});

  // noslash is not in db/coll form and is never contacted, as the request log for one request at a
  // time shows.
  const std::vector<std::string> paths{"noslash", "shop/broken", "shop/first", "shop/unbound", "shop/second",
                                       "shop/third"};
  // In byte order, "ABCD-050" sorts before the 1xx values and every upper-case value sorts before
  // "abcd-". The 25 smallest are therefore ABCD-050, the 20 ABCD-1xx values and abcd-200 to
  // abcd-203.
  std::vector<std::string> expected{"ABCD-050"};
  for (int i = 0; i < 20; ++i) expected.push_back(numbered("ABCD-", 100 + i));
  for (int i = 0; i < 4; ++i) expected.push_back(numbered("abcd-", 200 + i));
  // One request at a time, and side by side (where third may be asked, and its answer is not kept).
  for (std::size_t n : {1, 8}) {
    // The request log is cleared each time, so the contacted check sees only this run.
    server.clear_requests();
    // The text "  abcd\t" is trimmed before use. request_gate(n) caps how many requests run at
    // once.
    auto got = wait(suggest(server.http_endpoint(), suggest_key(), paths, "  abcd\t", cosmos::request_gate(n)));
    EXPECT_EQ(got, expected) << n;  // 29 distinct values, upper case first, the 25 smallest
    // The contacted order is checked only when requests are serial. With 8 at once, third may
    // already be in flight.
    if (n == 1) {
      EXPECT_EQ(contacted(server), (std::vector<std::string>{"shop/broken", "shop/first", "shop/second"}));
    }
  }
}

// The gateway cannot run a DISTINCT over every partition: the lookup asks
// each partition key range itself, without a refused request first.
TEST_F(TraceServer, SuggestionsAskEachPartitionKeyRange) {
  // The container is partitioned on the suggested field and split into three ranges.
  server.add_container("shop", {.id = "first", .partition_key = "/orderId", .ranges = 3,
                                .documents = values_docs("orderId", {"ABCD-1", "ABCD-2", "ABCD-3", "ABCD-2"})});
  server.clear_requests();
  // The bindings of suggest_key include containers that do not exist. Only shop/first is passed,
  // so no others are looked up.
  auto got = wait(suggest(server.http_endpoint(), suggest_key(), {"shop/first"}, "abcd"));
  // The duplicate "ABCD-2" across documents appears once.
  EXPECT_EQ(got, (std::vector<std::string>{"ABCD-1", "ABCD-2", "ABCD-3"}));
  std::vector<std::string> seen;
  // Each request is written as method, path and, when a range is named, "#range", so both the
  // order of requests and the ranges show.
  for (const auto& r : server.requests()) seen.push_back(r.method + " " + r.path + (r.range ? "#" + *r.range : ""));
  // The range listing comes first, followed by one document query for each of ranges 0 to 2 in
  // order.
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /dbs/shop/colls/first/pkranges", "POST /dbs/shop/colls/first/docs#0",
                                            "POST /dbs/shop/colls/first/docs#1", "POST /dbs/shop/colls/first/docs#2"}));
}

// A first container that yields more than 24 values is enough on its own, so the second is never
// asked.
TEST_F(TraceServer, SuggestionsStopAfterAFullFirstContainer) {
  std::vector<std::string> first;
  // ABCD-100 to ABCD-129 are 30 values. The 25 smallest end at ABCD-124.
  for (int i = 0; i < 30; ++i) first.push_back(numbered("ABCD-", 100 + i));
  server.add_container("shop", {.id = "first", .documents = values_docs("orderId", first)});
  server.add_container("shop", {.id = "second", .documents = values_docs("order_id", {"ABCD-000"})});
  // Second's "ABCD-000" would sort first if it were read, and its absence shows that second's
  // answer was not used.
  std::vector<std::string> expected(first.begin(), first.begin() + 25);
  for (std::size_t n : {1, 8}) {
    server.clear_requests();
    auto got = wait(suggest(server.http_endpoint(), suggest_key(), {"shop/first", "shop/second"}, "abcd",
                            cosmos::request_gate(n)));
    EXPECT_EQ(got, expected) << n;
    if (n == 1) {
      EXPECT_EQ(contacted(server), (std::vector<std::string>{"shop/first"}));
    }
  }
}

// Trimmed text shorter than four bytes gives no suggestions without any request or sign-in. An
// invalid endpoint also gives an empty result.
TEST_F(TraceServer, SuggestionsForShortTextsOrNoConnection) {
  server.add_container("shop", {.id = "first", .documents = values_docs("orderId", {"abc-1"})});
  // "  abc  " trims to 3 bytes, so the lookup is skipped.
  EXPECT_TRUE(wait(suggest(server.http_endpoint(), suggest_key(), {"shop/first"}, "  abc  ")).empty());
  // Neither the server nor the fake sign-in recorded a call, so the short text returned before any
  // network or credential work.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(sign_in.calls("az").empty());
  // Two two-byte characters are four bytes: looked up.
  server.add_container("shop", {.id = "second", .documents = values_docs("order_id", {"x-éé-1"})});
  // "éé" is two characters but four bytes in UTF-8, which reaches the threshold, so the lookup
  // runs.
  EXPECT_EQ(wait(suggest(server.http_endpoint(), suggest_key(), {"shop/second"}, "éé")),
            (std::vector<std::string>{"x-éé-1"}));
  // The text "abc-" is long enough, but the endpoint cannot be parsed, so the result is empty.
  EXPECT_TRUE(wait(suggest("not an endpoint", suggest_key(), {"shop/first"}, "abc-")).empty());
}

}  // namespace

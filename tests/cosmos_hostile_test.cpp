// The Cosmos DB client against a hostile endpoint, on both paths of a query
// (the gateway runs it over the whole container, or the client walks the
// partition key ranges): throttling and 449 sent again within the official
// clients' bounds, a 410 from the gateway likewise, partition splits and
// merges carried on, and answers that must end in a clear error instead of a
// hang or an escaped exception. Waits run on the virtual clock: the time it
// moved is the time the client waited.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "screens/home/scan.hpp"
#include "services/cosmos.hpp"
#include "services/cosmos_client.hpp"
#include "services/cosmos_credential.hpp"
#include "services/discover.hpp"
#include "services/trace.hpp"
#include "support/fake_sign_in.hpp"
#include "support/hostile_server.hpp"

namespace cosmos = services::cosmos;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::HostileRequest;
using test_support::HostileServer;

namespace {

// Ten documents spread over the key space: "d0" at 00, "d1" at 1A, ... "d9" at EA.
json spread_docs(int n = 10) {
  // The epk buffer holds two hex digits and the terminating NUL. i * 26 stays within two digits up
  // to i = 9 (234 = EA), so n above 10 would not keep two-digit keys.
  json docs = json::array();
  for (int i = 0; i < n; ++i) {
    char epk[3];
    std::snprintf(epk, sizeof epk, "%02X", i * 26);
    docs.push_back({{"id", "d" + std::to_string(i)}, {"_epk", epk}, {"n", i}});
  }
  return docs;
}

// A template, so it takes a vector of json and a json array alike. at("id") throws on a document
// without an id, which fails the test rather than skipping it.
template <class Docs>
std::vector<std::string> ids(const Docs& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d.at("id"));
  return out;
}

// "METHOD path" per logged request, so whole request sequences can be compared at once.
std::vector<std::string> paths(const std::vector<HostileRequest>& log) {
  std::vector<std::string> out;
  for (const auto& r : log) out.push_back(r.method + " " + r.path);
  return out;
}

// Fixture for the hostile tests: one HostileServer for every test, reconfigured by setup() before
// each case. query() records in waited how far the virtual clock moved.
class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override { cosmos::DeveloperCredential::clear_cache(); }

  // A function-local static, built on first use and kept for the rest of the run.
  static HostileServer& hostile() {
    static HostileServer server;
    return server;
  }
  // Each call makes a new connection to the hostile endpoint; a failure is reported through
  // EXPECT, since the function must return a connection.
  cosmos::CosmosConnection connection() {
    auto c = rt::block_on(cosmos::connect(hostile().endpoint()));
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  // All documents of app/orders, up to `max`, and how long the client waited.
  std::expected<std::vector<json>, std::string> query(std::uint64_t max = 100,
                                                      cosmos::Fanout fanout = cosmos::Fanout::Gateway) {
    // The clock is read around the query alone, after connecting, so waited counts only the
    // query's own waits.
    auto c = connection();
    const auto before = executor.now();
    auto docs = rt::block_on(cosmos::query_documents(c, "app", "orders", {"SELECT * FROM c", {}}, max, fanout));
    waited = executor.now() - before;
    return docs;
  }

  // Cases loop over both fanouts, so every expectation holds whether the gateway runs the query or
  // the client walks the ranges.
  static constexpr cosmos::Fanout BOTH[] = {cosmos::Fanout::Gateway, cosmos::Fanout::Ranges};
  static std::string name(cosmos::Fanout f) { return f == cosmos::Fanout::Gateway ? "gateway" : "ranges"; }

  test_support::FakeSignIn sign_in;
  rt::TestExecutor executor;
  rt::ExecutorScope scope{executor};
  rt::Duration waited{0};
};

// ---- throttling -------------------------------------------------------------------------

TEST(RetryPolicy, WaitsWhatTheAnswerSaysOrBacksOffWithinTheBounds) {
  const std::string named = "250", fraction = "1.5", negative = "-3", word = "soon", empty = "", long_wait = "9000";
  struct Case {
    long status;
    // A pointer, so that no header (nullptr) can be told from an empty header value.
    const std::string* header;
    std::chrono::milliseconds first;
  };
  // A whole number of milliseconds in the header is waited for, on 429 and on 449 alike. A
  // fraction, a negative, a word, an empty value or no header all fall back to the 100 ms first
  // back-off.
  const Case cases[] = {
      {429, &named, 250ms},   {429, nullptr, 100ms},  {449, &named, 250ms},  {429, &fraction, 100ms},
      {429, &negative, 100ms}, {429, &word, 100ms},    {429, &empty, 100ms},
  };
  for (const auto& c : cases) {
    cosmos::detail::RetryPolicy retry;
    EXPECT_EQ(retry.next(c.status, c.header), c.first) << c.status << " " << (c.header ? *c.header : "(none)");
  }
  // None of these statuses is retried by the policy, not even 410 or 503, whatever the header
  // says.
  for (long status : {400L, 403L, 404L, 410L, 500L, 503L}) {
    cosmos::detail::RetryPolicy retry;
    EXPECT_EQ(retry.next(status, &named), std::nullopt) << status;
  }
  // Back-off doubles up to 5 s; 429 and 449 count apart.
  cosmos::detail::RetryPolicy retry;
  std::vector<long> waits;
  while (auto w = retry.next(429, nullptr)) waits.push_back(static_cast<long>(w->count()));
  // Nine waits in all: 100 + 200 + 400 + 800 + 1600 + 3200 = 6300 ms, plus three capped 5000 ms
  // waits, makes 21300 ms.
  EXPECT_EQ(waits, (std::vector<long>{100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000}));
  EXPECT_EQ(retry.next(429, nullptr), std::nullopt) << "nine times at most";
  // The 449 count starts afresh at 100 ms, bringing the shared total to 21.4 s.
  EXPECT_EQ(retry.next(449, nullptr), 100ms) << "449 counts apart from 429";
  EXPECT_EQ(retry.next(449, &long_wait), std::nullopt) << "but the 30 s of waiting are shared: 21.4 s + 9 s";
}

TEST_F(HostileTest, ThrottledRequestsAreSentAgainWithinTheBounds) {
  struct Case {
    std::string name;
    json throttle;
    std::size_t requests;  // through the gateway; over the ranges one more, the range listing
    rt::Duration waited;
    std::string error;  // "" for success; the refused request is the query's first one
  };
  // Waits are worked from the policy: 5 + 17 + 3 = 25 ms; 100 + 200 + 400 = 700 ms; ten requests
  // are one plus nine retries, so 9 × 1 ms = 9 ms or 21.3 s. Two 20 s waits would pass 30 s, so
  // only one is taken. 449 is retried at most three times: 100 + 200 + 400 = 700 ms.
  const Case cases[] = {
      {"429 three times, waits named", {{"status", 429}, {"times", 3}, {"retry_after_ms", {5, 17, 3}}}, 4, 25ms, ""},
      {"429 three times, no header", {{"status", 429}, {"times", 3}}, 4, 700ms, ""},
      {"429 for ever", {{"status", 429}, {"times", -1}, {"retry_after_ms", 1}}, 10, 9ms,
       "429 Too Many Requests: Request rate is large"},
      {"429 for ever, no header", {{"status", 429}, {"times", -1}}, 10, 21300ms,
       "429 Too Many Requests: Request rate is large"},
      {"429 asking for 20 s each", {{"status", 429}, {"times", -1}, {"retry_after_ms", 20000}}, 2, 20000ms,
       "429 Too Many Requests: Request rate is large"},
      {"449 twice", {{"status", 449}, {"times", 2}}, 3, 300ms, ""},
      {"449 for ever", {{"status", 449}, {"times", -1}}, 4, 700ms, "449 Retry With: Retry the request"},
  };
  for (const auto& c : cases) {
    for (auto fanout : BOTH) {
      SCOPED_TRACE(c.name + ", " + name(fanout));
      const bool gateway = fanout == cosmos::Fanout::Gateway;
      hostile().setup(HostileServer::one_container("app", "orders", spread_docs()), {{"throttle", c.throttle}});
      auto docs = query(100, fanout);
      if (c.error.empty()) {
        ASSERT_TRUE(docs) << docs.error();
        EXPECT_EQ(ids(*docs), ids(spread_docs()));
      } else {
        ASSERT_FALSE(docs);
        // The prefix names the step that was refused: the gateway's query, or the range listing
        // that opens the ranges path.
        EXPECT_EQ(docs.error(), (gateway ? "query_items item: " : "container_client: ") + c.error);
      }
      auto log = hostile().requests();
      EXPECT_EQ(log.size(), c.requests + (gateway || !c.error.empty() ? 0 : 1));
      // Each request that follows a 429 or a 449 repeats the throttled request's path.
      for (std::size_t i = 1; i < log.size(); ++i) {
        if (log[i - 1].status == 429 || log[i - 1].status == 449) {
          EXPECT_EQ(log[i].path, log[i - 1].path) << "the same request again";
        }
      }
      EXPECT_EQ(waited, c.waited);
    }
  }
}

// The client is throttled with 10 s waits and its task is dropped while it waits.
TEST_F(HostileTest, ACancelledTaskStopsWaitingAtOnce) {
  hostile().setup(HostileServer::one_container("app", "orders", spread_docs()),
                  {{"throttle", {{"status", 429}, {"times", -1}, {"retry_after_ms", 10000}}}});
  auto c = connection();
  bool finished = false;
  auto run = [&]() -> rt::Task<void> {
    cosmos::Query q{"SELECT * FROM c", {}};
    auto docs = co_await cosmos::query_documents(c, "app", "orders", std::move(q), 20);
    finished = true;
  };
  {
    // The inner braces bound the Spawned handle. Real-time polling, up to 400 × 5 ms, runs until
    // the client has set its retry timer. Leaving the block drops the handle, which must remove
    // that timer.
    rt::Spawned task = rt::spawn(run());
    for (int i = 0; i < 400 && executor.pending_timers() == 0; ++i) {
      executor.poll();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(executor.pending_timers(), 1u) << "waiting 10 s before sending again";
  }
  EXPECT_EQ(executor.pending_timers(), 0u);
  // Even 60 virtual seconds later the task neither finishes nor sends the retry, so only the first
  // request is logged.
  executor.advance(60s);
  EXPECT_FALSE(finished);
  EXPECT_EQ(hostile().requests().size(), 1u);
}

// ---- one throttling budget per operation ---------------------------------------------------

// A follow and a lookup each end within one request's retries when the service
// throttles every request: once a request has used them up, nothing more is
// sent, and every container not yet answered fails with the same refusal.
TEST_F(HostileTest, AFollowOrALookupThrottledOnEveryRequestEndsWithinOneRequestsRetries) {
  // Fifty containers, each holding one document with orderId ORD-1001 and each bound to the key,
  // so a follow or lookup would touch every one.
  constexpr int CONTAINERS = 50;
  json containers = json::array();
  std::vector<std::string> paths;
  services::discover::KeyCandidate key;
  key.id = "orderid";
  key.name = "orderId";
  for (int c = 0; c < CONTAINERS; ++c) {
    const std::string id = "c" + std::to_string(c);
    containers.push_back({{"id", id}, {"documents", json::array({{{"id", "d"}, {"orderId", "ORD-1001"}}})}});
    paths.push_back("app/" + id);
    key.bindings.push_back({paths.back(), "orderId"});
  }
  const json account{{"databases", json::array({{{"id", "app"}, {"containers", containers}}})}};
  services::trace::TraceSpec spec;
  spec.key = key;
  spec.value = "ORD-1001";
  // A follow's first request to a container is its query, which the gateway runs.
  const std::string refused = "query_items item: 429 Too Many Requests: Request rate is large";

  // The first answer asks for a long wait, every later one for 1 ms.
  json one_long = json::array({20000});
  // The list is 20000 followed by twenty 1s, more than one request's retries use.
  for (int i = 0; i < 20; ++i) one_long.push_back(1);
  struct Case {
    std::string name;
    std::size_t n;
    json throttle;
    rt::Duration waited;
    std::size_t most_requests;
  };
  // Both cases with no header wait 21.3 s and send at least one request's ten attempts. Requests
  // already in flight may add to the count, up to the bound given. In the third case the other
  // request's nine 1 ms retries end the operation after 9 ms, so the 20 s wait is cut short; that
  // makes at most 10 + 1 requests.
  const Case cases[] = {
      // 100 ms doubling to 5 s, nine times: 21.3 s.
      {"one at a time", 1, {{"status", 429}, {"times", -1}}, 21300ms, 10},
      {"eight side by side", 8, {{"status", 429}, {"times", -1}}, 21300ms, 10 * 8 + 8},
      // The other request uses up its retries meanwhile: the long wait ends there.
      {"one asked to wait 20 s", 2, {{"status", 429}, {"times", -1}, {"retry_after_ms", one_long}}, 9ms, 11},
  };
  for (const auto& c : cases) {
    for (bool lookup : {false, true}) {
      SCOPED_TRACE(c.name + (lookup ? ", lookup" : ", follow"));
      hostile().setup(account, {{"throttle", c.throttle}});
      const auto before = executor.now();
      if (lookup) {
        auto values = rt::block_on(
            services::trace::suggest(hostile().endpoint(), key, paths, "ORD-1", cosmos::request_gate(c.n)));
        EXPECT_TRUE(values.empty());
      } else {
        auto trace = rt::block_on(services::trace::run(hostile().endpoint(), paths, spec, cosmos::request_gate(c.n)));
        // A lane is still reported for every container, each failed with the same refusal, and no
        // fragment is built.
        ASSERT_EQ(trace.lanes.size(), static_cast<std::size_t>(CONTAINERS));
        for (const auto& lane : trace.lanes) {
          EXPECT_EQ(lane.status, services::trace::LaneStatus::Failed) << lane.name;
          EXPECT_EQ(lane.error, refused) << lane.name;
        }
        EXPECT_FALSE(trace.fragment);
      }
      EXPECT_EQ(executor.now() - before, c.waited);
      auto log = hostile().requests();
      EXPECT_GE(log.size(), 10u) << "one request has used up its retries";
      EXPECT_LE(log.size(), c.most_requests);
      // Every logged request was throttled, and none got past a container's first request.
      for (const auto& r : log) {
        EXPECT_EQ(r.status, 429);
        // No container got further than its first request: the lookup's
        // range listing, the follow's first page.
        if (lookup) {
          EXPECT_TRUE(r.path.ends_with("/pkranges")) << r.path;
        } else {
          EXPECT_TRUE(r.path.ends_with("/docs") && !r.range && !r.continuation) << r.path;
        }
      }
    }
  }
}

// ---- partition splits and merges -------------------------------------------------------

TEST_F(HostileTest, SplitsAndMergesCarryOnWithoutLosingOrRepeatingADocument) {
  // Key ranges from "" to FF, whole or split at 80. With page_cap 3, pages hold three documents,
  // and the repartition happens after the first page.
  const json whole = json::array({{{"id", "0"}, {"min", ""}, {"max", "FF"}}});
  const json halves = json::array({{{"id", "a"}, {"min", ""}, {"max", "80"}}, {{"id", "b"}, {"min", "80"}, {"max", "FF"}}});
  struct Case {
    std::string name;
    json before, after;
    int substatus;
    std::vector<std::string> ranges;  // the ranges that answered, in order
    bool narrowed;                    // queried with the old range's bounds
  };
  // Split: range 0 gives d0 to d2, then 410. Range 1 ("" to 80) gives d3 and d4 in one page; range
  // 2 gives d5 to d9 in pages of three and two, hence 0, 1, 2, 2. Merge: a gives d0 to d2. m is
  // then asked for the rest of a (d3, d4) and for b's five documents in two pages, hence a, m, m,
  // m.
  const Case cases[] = {
      // Range ids written as numbers are read as their text.
      {"split", whole, json::array({{{"id", 1}, {"min", ""}, {"max", "80"}}, {{"id", 2}, {"min", "80"}, {"max", "FF"}}}),
       1002, {"0", "1", "2", "2"}, false},
      {"split completing", whole, halves, 1007, {"0", "a", "b", "b"}, false},
      {"merge", halves, json::array({{{"id", "m"}, {"min", ""}, {"max", "FF"}}}), 1008, {"a", "m", "m", "m"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json account = HostileServer::one_container("app", "orders", spread_docs(), c.before);
    account["page_cap"] = 3;
    hostile().setup(account, {{"repartition", {{"container", "app/orders"}, {"after_pages", 1},
                                               {"ranges", c.after}, {"substatus", c.substatus}}}});
    auto docs = query(100, cosmos::Fanout::Ranges);
    ASSERT_TRUE(docs) << docs.error();
    EXPECT_EQ(ids(*docs), ids(spread_docs())) << "every document once, in the order of the key space";

    std::vector<std::string> ranges;
    std::size_t gone = 0, listings = 0;
    for (const auto& r : hostile().requests()) {
      if (r.path.ends_with("/pkranges")) ++listings;
      if (r.status == 410) ++gone;
      if (r.range && r.status == 200) ranges.push_back(*r.range);
      // A merged range is only queried within the old range's bounds, so documents the old ranges
      // already gave are not read again.
      if (r.range && r.status == 200 && r.range == "m") {
        EXPECT_TRUE(r.start_epk && r.end_epk) << "only the old range's part of the merged one";
      }
      // After a split the new ranges are queried whole, with no start bound.
      if (!c.narrowed) {
        EXPECT_FALSE(r.start_epk);
      }
    }
    // One listing at the start and one more after each 410.
    EXPECT_EQ(listings, 1u + gone) << "the ranges are read again after each 410";
    EXPECT_EQ(ranges, c.ranges);
  }
}

// On the ranges path a 410 with these substatuses ends the query at once: one listing, one page
// request, no retry.
TEST_F(HostileTest, AnyOther410EndsTheQueryOverTheRanges) {
  for (int substatus : {0, 1000, 1001}) {
    hostile().setup(HostileServer::one_container("app", "orders", spread_docs()),
                    {{"gone", {{"substatus", substatus}}}});
    auto docs = query(100, cosmos::Fanout::Ranges);
    ASSERT_FALSE(docs);
    EXPECT_EQ(docs.error(), "query_items item: 410 Gone: The partition is gone");
    EXPECT_EQ(paths(hostile().requests()), (std::vector<std::string>{"GET /dbs/app/colls/orders/pkranges",
                                                                     "POST /dbs/app/colls/orders/docs"}));
  }
}

// The gateway met a partition that moved: the same page is asked again, as
// the official clients do: a stale name cache or a gone range once, at once;
// any other 410 after 1, 2, 4, 8 and 15 s, within 30 s in all.
TEST_F(HostileTest, A410FromTheGatewayIsSentAgainWithinTheBoundsThenFails) {
  struct Case {
    int substatus;
    std::size_t requests;
    rt::Duration waited;
  };
  // 1000 and 1002 are sent again once, at once: 2 requests and 0 ms. The others wait 1 + 2 + 4 + 8
  // + 15 = 30 s over five retries, making six requests.
  const Case cases[] = {{1000, 2, 0ms}, {1002, 2, 0ms}, {0, 6, 30s}, {1007, 6, 30s}, {1008, 6, 30s}, {1001, 6, 30s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.substatus);
    hostile().setup(HostileServer::one_container("app", "orders", spread_docs()),
                    {{"gone", {{"substatus", c.substatus}}}});
    auto docs = query();
    ASSERT_FALSE(docs);
    EXPECT_EQ(docs.error(), "query_items item: 410 Gone: The partition is gone");
    EXPECT_EQ(waited, c.waited);
    auto log = hostile().requests();
    EXPECT_EQ(log.size(), c.requests);
    for (const auto& r : log) EXPECT_EQ(paths({r}), std::vector<std::string>{"POST /dbs/app/colls/orders/docs"});
  }

  // Gone for a while, on a later page: that page is asked again from the same
  // continuation, and no document is lost or read twice.
  for (int substatus : {1002, 1007}) {
    SCOPED_TRACE(substatus);
    json account = HostileServer::one_container("app", "orders", spread_docs());
    account["page_cap"] = 3;
    // Ten documents in pages of three make four pages. The third request is gone once; 1002 is
    // retried at once, while 1007 takes the 1 s first back-off.
    hostile().setup(account, {{"gone", {{"substatus", substatus}, {"times", 1}, {"after_pages", 2}}}});
    auto docs = query();
    ASSERT_TRUE(docs) << docs.error();
    EXPECT_EQ(ids(*docs), ids(spread_docs()));
    EXPECT_EQ(waited, substatus == 1002 ? 0ms : 1000ms);
    auto log = hostile().requests();
    ASSERT_EQ(log.size(), 4u + 1u) << "four pages of three, one of them twice";
    EXPECT_EQ(log[2].status, 410);
    // The retry carries the refused request's continuation, so no page is skipped or read twice.
    EXPECT_EQ(log[3].continuation, log[2].continuation);
  }
}

// A query that the gateway refuses goes over the ranges, within the same
// throttling budget, with the same documents.
TEST_F(HostileTest, AQueryTheGatewayRefusesGoesOverTheRanges) {
  // Two ranges, a and b, split at 80. The gateway refuses the cross-partition query with 400
  // before the client lists the ranges and queries each.
  json account = HostileServer::one_container("app", "orders", spread_docs(),
                                              json::array({{{"id", "a"}, {"min", ""}, {"max", "80"}},
                                                           {{"id", "b"}, {"min", "80"}, {"max", "FF"}}}));
  account["refuse_cross_partition"] = true;
  hostile().setup(account);
  auto docs = query();
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_EQ(ids(*docs), ids(spread_docs()));
  auto log = hostile().requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].status, 400);
  EXPECT_EQ(log[0].range, std::nullopt);
  EXPECT_EQ(log[1].path, "/dbs/app/colls/orders/pkranges");
  EXPECT_EQ(log[2].range, "a");
  EXPECT_EQ(log[3].range, "b");

  // Throttled on every request: the refusal's retries, then nothing more.
  hostile().setup(account, {{"throttle", {{"status", 429}, {"times", -1}, {"retry_after_ms", 1}}}});
  auto throttled = query();
  ASSERT_FALSE(throttled);
  EXPECT_EQ(throttled.error(), "query_items item: 429 Too Many Requests: Request rate is large");
  EXPECT_EQ(hostile().requests().size(), 10u);
  // Throttled after the refusal: the range path's requests are sent again too.
  hostile().setup(account, {{"throttle", {{"status", 429}, {"every", 2}, {"retry_after_ms", 4}}}});
  auto later = query();
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(ids(*later), ids(spread_docs()));
  // 12 ms is three 4 ms waits, one for each throttled request.
  EXPECT_EQ(waited, 12ms) << "the ranges, the first range's page and the second's each once";
}

// A follow asks each bound container once through the gateway; when the
// gateway refuses, each container's ranges after the refusal, with the same trace.
TEST_F(HostileTest, AFollowAsksEachContainerOnce) {
  // Five containers, each with one document whose orderId matches ORD-1.
  json containers = json::array();
  std::vector<std::string> paths;
  services::trace::TraceSpec spec;
  spec.key.id = "orderid";
  spec.key.name = "orderId";
  spec.value = "ORD-1";
  for (int c = 0; c < 5; ++c) {
    const std::string id = "c" + std::to_string(c);
    containers.push_back({{"id", id}, {"documents", json::array({{{"id", id + "-d"}, {"orderId", "ORD-1"}}})}});
    paths.push_back("app/" + id);
    spec.key.bindings.push_back({paths.back(), "orderId"});
  }
  json account{{"databases", json::array({{{"id", "app"}, {"containers", containers}}})}};
  hostile().setup(account);
  auto through_gateway = rt::block_on(services::trace::run(hostile().endpoint(), paths, spec));
  EXPECT_EQ(through_gateway.total, 5u);
  EXPECT_EQ(hostile().requests().size(), 5u);

  account["refuse_cross_partition"] = true;
  hostile().setup(account);
  auto over_ranges = rt::block_on(services::trace::run(hostile().endpoint(), paths, spec));
  // The trace built over the ranges must equal the gateway's, each container costing three
  // requests instead of one.
  EXPECT_EQ(over_ranges, through_gateway);
  EXPECT_EQ(hostile().requests().size(), 5u * 3u) << "the refusal, the range listing, the one range's page";
}

// ---- hostile answers --------------------------------------------------------------------

TEST_F(HostileTest, ANumberOutsideTheDoubleRangeIsAClearError) {
  const std::string cause = "the service's answer holds a number outside the double range";
  struct Case {
    std::string in, expected;
    bool refused;  // the gateway refuses the sample: it goes over the ranges
  };
  // Each case puts the huge number in one kind of answer. The range listing is only read when the
  // gateway refuses the sample, and each error names the step whose answer held the number.
  const Case cases[] = {
      {"dbs", "query_databases item: " + cause, false},
      {"colls", "query_containers item: " + cause, false},
      {"pkranges", "container_client: " + cause, true},
      {"docs", "query_items item: " + cause, false},
      {"docs", "query_items item: " + cause, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + (c.refused ? ", over the ranges" : ""));
    json account = HostileServer::one_container("app", "orders", spread_docs());
    account["refuse_cross_partition"] = c.refused;
    hostile().setup(account, {{"huge_number", {{"in", c.in}}}});
    auto schemas = rt::block_on(screens::home::scan_account(hostile().endpoint()));
    ASSERT_FALSE(schemas);
    EXPECT_EQ(schemas.error(), c.expected);
  }
}

// Empty pages that keep the same continuation give up after 100 pages. The ranges path has the
// range listing before them.
TEST_F(HostileTest, EmptyPagesThatRepeatTheirContinuationEndAfterAHundred) {
  for (auto fanout : BOTH) {
    SCOPED_TRACE(name(fanout));
    hostile().setup(HostileServer::one_container("app", "orders", spread_docs()),
                    {{"repeat_continuation", json::object()}});
    auto docs = query(100, fanout);
    ASSERT_FALSE(docs);
    EXPECT_EQ(docs.error(), "query_items item: the service sent 100 pages in a row without an item");
    auto log = hostile().requests();
    ASSERT_EQ(log.size(), (fanout == cosmos::Fanout::Gateway ? 0u : 1u) + 100u);
    EXPECT_EQ(log.back().continuation, "same");
  }
}

// A listing whose pages never end is given up after exactly 1000 page requests.
TEST_F(HostileTest, AListingThatNeverEndsIsGivenUp) {
  hostile().setup(HostileServer::one_container("app", "orders", spread_docs()), {{"endless_listing", json::object()}});
  auto c = connection();
  auto dbs = rt::block_on(cosmos::list_databases(c));
  ASSERT_FALSE(dbs);
  EXPECT_EQ(dbs.error(), "query_databases item: the listing did not end after 1000 pages");
  EXPECT_EQ(hostile().requests().size(), 1000u);
}

TEST_F(HostileTest, IdsReachTheServiceAsWrittenAndAddressNothingElse) {
  struct Case {
    std::string database, container, path;
  };
  // Ids are percent-encoded where they would otherwise change the path. "." and ".." become %2E so
  // they are not taken as path segments, while "..." stays as written. "/", "?", "#" and "%" are
  // encoded, and an id already holding %2E has its "%" encoded to %25.
  const Case cases[] = {
      {"app", "..", "/dbs/app/colls/%2E%2E"},     {"app", ".", "/dbs/app/colls/%2E"},
      {"..", "orders", "/dbs/%2E%2E/colls/orders"}, {"app", "a/b", "/dbs/app/colls/a%2Fb"},
      {"app", "what?", "/dbs/app/colls/what%3F"}, {"app", "x#y", "/dbs/app/colls/x%23y"},
      {"app", "100%", "/dbs/app/colls/100%25"},   {"app", "...", "/dbs/app/colls/..."},
      {"app", "%2E%2E", "/dbs/app/colls/%252E%252E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database + " / " + c.container);
    for (auto fanout : BOTH) {
      hostile().setup(HostileServer::one_container(c.database, c.container, json::array({{{"id", "the one"}}})));
      auto conn = connection();
      auto docs =
          rt::block_on(cosmos::query_documents(conn, c.database, c.container, {"SELECT * FROM c", {}}, 20, fanout));
      ASSERT_TRUE(docs) << docs.error();
      EXPECT_EQ(ids(*docs), std::vector<std::string>{"the one"});
      if (fanout == cosmos::Fanout::Gateway) {
        EXPECT_EQ(paths(hostile().requests()), (std::vector<std::string>{"POST " + c.path + "/docs"}));
      } else {
        EXPECT_EQ(paths(hostile().requests()),
                  (std::vector<std::string>{"GET " + c.path + "/pkranges", "POST " + c.path + "/docs"}));
      }
    }
  }
}

// The server delays its answer by 300 ms of real time. The virtual clock must not move, and the
// request is not sent again.
TEST_F(HostileTest, ASlowAnswerIsWaitedForAndNotSentAgain) {
  hostile().setup(HostileServer::one_container("app", "orders", spread_docs()), {{"slow", {{"delay_ms", 300}}}});
  const auto started = std::chrono::steady_clock::now();
  auto docs = query();
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_EQ(docs->size(), 10u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms) << "the one answer took 300 ms";
  EXPECT_EQ(hostile().requests().size(), 1u);
  EXPECT_EQ(waited, 0ms) << "no timer of the client's own";
}

// ---- the scan -----------------------------------------------------------------------------

TEST_F(HostileTest, AScanThrottledOnceInFiveRequestsGivesTheSameSchemas) {
  // Two databases of four containers each, every container with six documents spread over two
  // ranges; this gives eight schemas.
  json account{{"databases", json::array()}};
  for (std::string db : {"shop", "ops"}) {
    json containers = json::array();
    for (int c = 0; c < 4; ++c) {
      json docs = json::array();
      for (int i = 0; i < 6; ++i) {
        docs.push_back({{"id", db + std::to_string(c) + "-" + std::to_string(i)}, {"orderId", "ORD-" + std::to_string(i)},
                        {"_epk", i % 2 == 0 ? "10" : "C0"}, {"amount", i * 1.5}, {"tags", {"a", i}}});
      }
      containers.push_back({{"id", "c" + std::to_string(c)}, {"documents", docs},
                            {"ranges", json::array({{{"id", "0"}, {"min", ""}, {"max", "80"}},
                                                    {{"id", "1"}, {"min", "80"}, {"max", "FF"}}})}});
    }
    account["databases"].push_back({{"id", db}, {"containers", containers}});
  }
  hostile().setup(account);
  auto calm = rt::block_on(screens::home::scan_account(hostile().endpoint()));
  ASSERT_TRUE(calm) << calm.error();
  ASSERT_EQ(calm->size(), 8u);
  // One database listing, two container listings and one sample per container: 1 + 2 + 8 = 11.
  EXPECT_EQ(hostile().requests().size(), 1u + 2u + 8u) << "the listings and one sample request per container";

  // A gateway that refuses the samples: each container is asked once through
  // it, then its range listing and one page per range; the same schemas.
  json refusing = account;
  refusing["refuse_cross_partition"] = true;
  hostile().setup(refusing);
  auto over_ranges = rt::block_on(screens::home::scan_account(hostile().endpoint()));
  ASSERT_TRUE(over_ranges) << over_ranges.error();
  EXPECT_EQ(*over_ranges, *calm);
  // Per container: the refused sample, the range listing and one page per range, 4 requests in
  // all, so 1 + 2 + 32 = 35.
  EXPECT_EQ(hostile().requests().size(), 1u + 2u + 8u * 4u);

  for (const json& a : {account, refusing}) {
    hostile().setup(a);
    ASSERT_TRUE(rt::block_on(screens::home::scan_account(hostile().endpoint())));
    // Measured again per account, since the refusing account needs more requests than the calm
    // one.
    const std::size_t calm_requests = hostile().requests().size();
    for (std::size_t n : {1, 8}) {
      // The plain account has no refuse_cross_partition key, so contains() tells the two apart.
      SCOPED_TRACE(std::to_string(n) + (a.contains("refuse_cross_partition") ? ", over the ranges" : ""));
      hostile().setup(a, {{"throttle", {{"status", 429}, {"every", 5}, {"retry_after_ms", 3}}}});
      const auto before = executor.now();
      auto throttled = rt::block_on(screens::home::scan_account(hostile().endpoint(), cosmos::request_gate(n)));
      ASSERT_TRUE(throttled) << throttled.error();
      EXPECT_EQ(*throttled, *calm);
      auto log = hostile().requests();
      std::size_t refused = 0;
      for (const auto& r : log) refused += r.status == 429 ? 1 : 0;
      // Each throttled request is sent once more, so the log grows by exactly the refusals, and
      // every fifth request is refused.
      EXPECT_EQ(log.size(), calm_requests + refused);
      EXPECT_EQ(refused, log.size() / 5);
      // One at a time the waits add up; side by side they overlap.
      if (n == 1) {
        EXPECT_EQ(executor.now() - before, rt::Duration(3 * static_cast<long>(refused)));
      }
    }
  }
}

}  // namespace

// Requests side by side behind a latency proxy: the scan, the follow and the
// suggestion lookup give exactly what one request at a time gives (schemas,
// lanes, suggestions, the first error), and no more than N requests of one
// window are ever in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "screens/home/scan.hpp"
#include "services/cosmos.hpp"
#include "services/cosmos_credential.hpp"
#include "services/trace.hpp"
#include "support/cosmos_server.hpp"
#include "support/fake_sign_in.hpp"
#include "support/home_workspace.hpp"
#include "support/latency_proxy.hpp"

namespace cosmos = services::cosmos;
namespace trace = services::trace;
using nlohmann::json;
using services::discover::Binding;
using services::discover::KeyCandidate;
using test_support::CosmosFault;
using test_support::CosmosServer;
using test_support::LatencyProxy;

namespace {

// FAST_MS is the delay the proxy adds to every request and SLOW_MS the delay for the containers
// named in configure. A slow early container therefore answers after the fast later ones whenever
// requests run side by side.
constexpr int FAST_MS = 10, SLOW_MS = 150;

// Appends the decimal i to prefix; numbered("c", 2) gives "c2" and numbered("ORD-", 8) gives
// "ORD-8".
std::string numbered(const char* prefix, int i) {
  std::string out(prefix);
  out += std::to_string(i);
  return out;
}

// Six containers in each of two databases; every document names an order.
// alpha/c2 is spread over three ranges.
void seed(CosmosServer& server) {
  for (std::string db : {"alpha", "beta"}) {
    for (int c = 0; c < 6; ++c) {
      std::vector<json> docs;
      // Container c holds 5 + c documents, so c0 has 5 and c5 has 10. The orderId is (i * 7 + c) %
      // 9; for c = 0 and i = 3 that is 21 % 9 = 3, so "ORD-3".
      for (int i = 0; i < 5 + c; ++i) {
        docs.push_back({{"id", numbered("d", i)},
                        {"orderId", numbered("ORD-", (i * 7 + c) % 9)},
                        {"createdAt", "2024-05-01T10:0" + std::to_string(i % 10) + ":00Z"},
                        {"step", db + numbered("-step-", c)},
                        {db + "_only", i}});
      }
      // Only alpha/c2 gets three partition key ranges; every other container has one.
      server.add_container(db, {.id = numbered("c", c), .partition_key = "/orderId",
                                .ranges = db == "alpha" && c == 2 ? 3 : 1, .documents = docs});
    }
  }
}

// Lists alpha/c0..c5 and then beta/c0..c5, twelve paths in the order the serial results follow.
std::vector<std::string> all_paths() {
  std::vector<std::string> out;
  for (std::string db : {"alpha", "beta"}) {
    for (int c = 0; c < 6; ++c) out.push_back(db + "/" + numbered("c", c));
  }
  return out;
}

// Binds orderId in 11 of the 12 paths; beta/c4 is left out.
KeyCandidate order_key() {
  KeyCandidate k;
  k.id = "orderid";
  k.name = "orderId";
  for (const auto& path : all_paths()) {
    if (path != "beta/c4") k.bindings.push_back(Binding{path, "orderId"});  // one container is off the path
  }
  return k;
}

class InFlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears cached developer credentials so a token from an earlier test is not reused.
    cosmos::DeveloperCredential::clear_cache();
    proxy();  // started (on the shared server, which that resets) before the seeding
    seed(server);
  }
  // A function-local static makes one proxy per process, shared by every test of the fixture. This
  // is why each measured step below calls configure first.
  static LatencyProxy& proxy() {
    static LatencyProxy p(CosmosServer::shared());
    return p;
  }
  // Every request waits FAST_MS, those of alpha/c1 SLOW_MS.
  void slow_second_container() { proxy().configure(FAST_MS, {{"/dbs/alpha/colls/c1", SLOW_MS}}); }
  // Runs the whole account scan through the proxy, with a fresh gate of n permits, and blocks
  // until it returns.
  std::expected<std::vector<cosmos::ContainerSchema>, std::string> scan(std::size_t n) {
    return rt::block_on(screens::home::scan_account(proxy().endpoint(), cosmos::request_gate(n)));
  }

  CosmosServer& server = CosmosServer::shared();
  test_support::FakeSignIn sign_in;
  rt::TestExecutor executor;
  // Declared after executor, so the scope is built after it and destroyed before it.
  rt::ExecutorScope scope{executor};
};

TEST(RequestsInFlight, TheEnvironmentSetsItWithinBounds) {
  // The variable's value is saved here and restored at the end, so the cases do not leak into
  // later tests in the process.
  const char* before = std::getenv("QOR_COSMOS_REQUESTS");
  const std::string saved = before ? before : "";
  struct Case {
    std::optional<std::string> value;
    std::size_t expected;
  };
  // Accepted values run from 1 to 64. Zero, 65, a negative, trailing or leading characters, and
  // the empty string all fall back to the default.
  const Case cases[] = {
      {std::nullopt, cosmos::DEFAULT_REQUESTS_IN_FLIGHT}, {"1", 1}, {"3", 3}, {"64", 64},
      {"0", cosmos::DEFAULT_REQUESTS_IN_FLIGHT},          {"65", cosmos::DEFAULT_REQUESTS_IN_FLIGHT},
      {"-2", cosmos::DEFAULT_REQUESTS_IN_FLIGHT},         {"4x", cosmos::DEFAULT_REQUESTS_IN_FLIGHT},
      {"", cosmos::DEFAULT_REQUESTS_IN_FLIGHT},           {" 4", cosmos::DEFAULT_REQUESTS_IN_FLIGHT},
  };
  for (const auto& c : cases) {
    if (c.value) setenv("QOR_COSMOS_REQUESTS", c.value->c_str(), 1);
    else unsetenv("QOR_COSMOS_REQUESTS");
    EXPECT_EQ(cosmos::requests_in_flight(), c.expected) << c.value.value_or("(unset)");
    // A gate made without a count takes its permits from the same setting.
    EXPECT_EQ(cosmos::request_gate()->permits(), c.expected);
  }
  if (before) setenv("QOR_COSMOS_REQUESTS", saved.c_str(), 1);
  else unsetenv("QOR_COSMOS_REQUESTS");
  EXPECT_EQ(cosmos::DEFAULT_REQUESTS_IN_FLIGHT, 8u) << "the build's default";
}

TEST_F(InFlightTest, TheScanGivesTheSameSchemasInTheSameOrder) {
  slow_second_container();
  // The serial baseline holds 12 schemas, six containers in each of two databases, with never more
  // than one request in flight.
  auto one = scan(1);
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 12u);
  EXPECT_EQ(proxy().max_in_flight(), 1u);
  for (std::size_t n : {2, 8}) {
    slow_second_container();
    auto side_by_side = scan(n);
    ASSERT_TRUE(side_by_side) << side_by_side.error();
    // Even with alpha/c1 answering last, the parallel scan must return the schemas in the
    // baseline's order.
    EXPECT_EQ(*side_by_side, *one) << n;
    EXPECT_LE(proxy().max_in_flight(), n);
    // Proves the gate really let requests overlap, so the equality above is not trivially serial.
    EXPECT_GE(proxy().max_in_flight(), 2u) << "side by side";
  }
}

TEST_F(InFlightTest, TheScansErrorIsTheEarliestContainersFailure) {
  // alpha/c1 fails late; the later containers answer first, one of them with a failure of its own.
  struct Case {
    std::string name;
    std::vector<CosmosFault> faults;
    bool later_failure;
  };
  // In the second case alpha/c3 fails fast with 500 before alpha/c1's slow 403 arrives.
  const Case cases[] = {
      {"the later ones succeed", {CosmosFault::status_on("alpha", "c1", 403, "early and slow")}, false},
      {"a later one fails first",
       {CosmosFault::status_on("alpha", "c1", 403, "early and slow"),
        CosmosFault::status_on("alpha", "c3", 500, "later and fast")},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t n : {1, 8}) {
      // Faults and the proxy delays are set again for every n, and the request log is cleared, so
      // each run is measured alone.
      server.set_faults(c.faults);
      slow_second_container();
      server.clear_requests();
      auto result = scan(n);
      ASSERT_FALSE(result) << n;
      // The reported error is always alpha/c1's 403, because it comes first in container order,
      // even when alpha/c3's 500 arrived earlier.
      EXPECT_EQ(result.error(), "container_client: 403 Forbidden: early and slow") << n;
      EXPECT_LE(proxy().max_in_flight(), n);
      // No container is started once a failure is known: beside alpha's
      // containers at most one of beta's could have started before it was.
      if (!c.later_failure && n > 1) continue;
      for (const auto& r : server.requests()) {
        // beta/c0 is not checked, since it may have started before the failure was known.
        for (int later = 1; later < 6; ++later) {
          EXPECT_FALSE(r.path.starts_with("/dbs/beta/colls/" + numbered("c", later))) << n << " " << r.path;
        }
      }
    }
  }
}

TEST_F(InFlightTest, TheFollowGivesTheSameLanesInBothRounds) {
  trace::TraceSpec spec;
  spec.key = order_key();
  spec.time_field = "createdAt";
  spec.label_field = "step";
  spec.fact_fields = {"alpha_only", "beta_only"};
  // beta/c2 fails on every request; the follow still returns a Trace with documents, so one
  // failing lane does not fail the whole follow.
  server.set_faults({CosmosFault::status_on("beta", "c2", 500, "one lane fails")});
  // "ORD-3" is found exactly; "RD-3" only as a fragment, in a second round.
  for (std::string value : {"ORD-3", "RD-3"}) {
    SCOPED_TRACE(value);
    spec.value = value;
    slow_second_container();
    // The baseline is produced with one permit.
    const trace::Trace one = rt::block_on(trace::run(proxy().endpoint(), all_paths(), spec, cosmos::request_gate(1)));
    EXPECT_EQ(proxy().max_in_flight(), 1u);
    ASSERT_GT(one.total, 0u);
    // Only the fragment value "RD-3" needs the second round.
    EXPECT_EQ(one.fragment, value == "RD-3");
    for (std::size_t n : {8}) {
      slow_second_container();
      const trace::Trace side_by_side =
          rt::block_on(trace::run(proxy().endpoint(), all_paths(), spec, cosmos::request_gate(n)));
      // The parallel follow, including its failed lane, must equal the serial one.
      EXPECT_EQ(side_by_side, one) << n;
      EXPECT_LE(proxy().max_in_flight(), n);
      EXPECT_GE(proxy().max_in_flight(), 2u);
    }
  }
}

TEST_F(InFlightTest, TheSuggestionsStopInTheContainersOrder) {
  // The first three (slow) containers hold 30 distinct values between them; the
  // later (fast) ones hold values that would sort first, had they been asked
  // one at a time. They are not.
  for (int c = 0; c < 6; ++c) {
    std::vector<json> docs;
    for (int i = 0; i < 10; ++i) {
      // The first three containers hold "ORDX-50" to "ORDX-529". The last three hold "ORDX-030" to
      // "ORDX-059", which sort before them.
      const std::string value = c < 3 ? numbered("ORDX-5", c * 10 + i) : numbered("ORDX-0", c * 10 + i);
      docs.push_back({{"id", numbered("v", i)}, {"orderId", value}});
    }
    // These containers are added without a partition key or range count.
    server.add_container("sugg", {.id = numbered("s", c), .documents = docs});
  }
  KeyCandidate key;
  key.id = "orderid";
  key.name = "orderId";
  std::vector<std::string> paths;
  for (int c = 0; c < 6; ++c) {
    paths.push_back(numbered("sugg/s", c));
    key.bindings.push_back(Binding{paths.back(), "orderId"});
  }
  auto configure = [&] {
    proxy().configure(FAST_MS, {{"/dbs/sugg/colls/s0", SLOW_MS}, {"/dbs/sugg/colls/s1", SLOW_MS},
                                {"/dbs/sugg/colls/s2", SLOW_MS}});
  };
  configure();
  // A lower-case term still finds the upper-case values.
  const auto one = rt::block_on(trace::suggest(proxy().endpoint(), key, paths, "ordx", cosmos::request_gate(1)));
  // The 25 suggestions are filled from s0..s2's 30 values in container order. The front is
  // "ORDX-50", so none of the faster containers' "ORDX-0" values made it in.
  ASSERT_EQ(one.size(), 25u);
  EXPECT_EQ(one.front(), "ORDX-50");
  EXPECT_EQ(proxy().max_in_flight(), 1u);
  configure();
  const auto side_by_side = rt::block_on(trace::suggest(proxy().endpoint(), key, paths, "ordx", cosmos::request_gate(8)));
  EXPECT_EQ(side_by_side, one);
  EXPECT_LE(proxy().max_in_flight(), 8u);
  EXPECT_GE(proxy().max_in_flight(), 2u);
}

TEST_F(InFlightTest, TheOperationsOfOneWindowShareItsLimit) {
  proxy().configure(FAST_MS);
  // One gate of three permits is shared by all three operations below.
  auto gate = cosmos::request_gate(3);
  trace::TraceSpec spec;
  spec.key = order_key();
  spec.value = "ORD-3";
  int done = 0;
  auto scanning = [&]() -> rt::Task<void> {
    auto schemas = co_await screens::home::scan_account(proxy().endpoint(), gate);
    EXPECT_TRUE(schemas) << schemas.error();
    ++done;
  };
  auto following = [&]() -> rt::Task<void> {
    auto t = co_await trace::run(proxy().endpoint(), all_paths(), spec, gate);
    EXPECT_GT(t.total, 0u);
    ++done;
  };
  auto suggesting = [&]() -> rt::Task<void> {
    auto values = co_await trace::suggest(proxy().endpoint(), order_key(), all_paths(), "ORD-", gate);
    EXPECT_FALSE(values.empty());
    ++done;
  };
  // The Spawned handles are kept alive until run_until returns, so none of the tasks is dropped
  // early.
  auto a = rt::spawn(scanning());
  auto b = rt::spawn(following());
  auto c = rt::spawn(suggesting());
  // done is raised once by each task; the executor runs until all three have finished.
  executor.run_until([&] { return done == 3; });
  // The three operations together stay within the gate's three permits and still overlap.
  EXPECT_LE(proxy().max_in_flight(), 3u);
  EXPECT_GE(proxy().max_in_flight(), 2u);
}

TEST(InFlightWorkspace, AWorkspaceTakesItsLimitFromTheEnvironment) {
  const char* before = std::getenv("QOR_COSMOS_REQUESTS");
  const std::string saved = before ? before : "";
  // Sets the limit to 2 before the workspace is built, so the mounted window reads it.
  setenv("QOR_COSMOS_REQUESTS", "2", 1);
  {
    test_support::HomeWorkspace ws;
    ws.seed_shop();
    // The static is built once, over this workspace's server.
    static LatencyProxy proxy(ws.server);
    proxy.configure(FAST_MS);
    // Points the account's document endpoint at the proxy so every request the window makes is
    // delayed and counted.
    ws.account.document_endpoint = proxy.endpoint();
    auto w = ws.mount();
    // Exactly 2 shows the scan both overlapped and stayed within the limit.
    EXPECT_EQ(proxy.max_in_flight(), 2u) << "the scan";
    EXPECT_EQ(w->page.get(".follow-panel label").text(), "Follow one value of orderId");

    proxy.configure(FAST_MS);
    w->input(".follow-panel input", "ORD-1003");
    w->click(".follow-panel button.btn-primary");
    EXPECT_EQ(w->page.texts(".lane-name"), (std::vector<std::string>{"shop/orders", "shop/payments"}));
    EXPECT_EQ(proxy.max_in_flight(), 2u) << "the follow";

    proxy.configure(FAST_MS);
    w->input(".follow-panel input", "ORD-10");
    // Moves the window's clock 350 ms on, after which the lookup's rows are expected.
    w->advance(std::chrono::milliseconds(350));
    EXPECT_FALSE(w->page.texts(".suggest-row").empty());
    EXPECT_EQ(proxy.max_in_flight(), 2u) << "the lookup";
  }
  // Restores the variable as the first test in this file does.
  if (before) setenv("QOR_COSMOS_REQUESTS", saved.c_str(), 1);
  else unsetenv("QOR_COSMOS_REQUESTS");
}

// Lets the answers come in for `d` of real time, running only what is ready.
void poll_for(ui::TestWindow& w, std::chrono::milliseconds d) {
  // Uses real time, since the proxy's delays are real. Each loop runs whatever is ready and sleeps
  // 5 ms, and one last poll catches answers that land at the deadline.
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    w.exec.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  w.exec.poll();
}

// The follow's document queries the server received: those that ask for up
// to 200 documents (the scan samples 20, a lookup asks for 25).
std::size_t follow_queries(const CosmosServer& server) {
  std::size_t n = 0;
  // Counts only query requests whose page size is "200".
  for (const auto& r : server.requests()) n += r.query && r.max_item_count == "200" ? 1 : 0;
  return n;
}

TEST(InFlightWorkspace, ANewFollowEndsTheOneStillRunning) {
  constexpr int CONTAINERS = 40, DELAY_MS = 200;
  constexpr const char* INPUT = ".follow-panel input";
  test_support::HomeWorkspace ws;
  // Seeds 40 containers for the follow.
  ws.server.seed(test_support::big_trace_seed(CONTAINERS, 3, "ORD-1003"));
  static LatencyProxy proxy(ws.server);
  proxy.configure(FAST_MS);
  ws.account.document_endpoint = proxy.endpoint();
  auto w = ws.mount();
  // Typing "ORD-100" and advancing the clock must bring at least three rows, one for each value
  // clicked below.
  w->input(INPUT, "ORD-100");
  w->advance(std::chrono::milliseconds(350));
  ASSERT_GE(w->page.count(".suggest-row"), 3u);

  // Three follows in a row, each started while the one before has its first
  // document queries in flight: half way through their wait.
  proxy.configure(DELAY_MS);
  ws.server.clear_requests();
  for (const std::string value : {"ORD-1001", "ORD-1002", "ORD-1003"}) {
    if (value != "ORD-1001") {
      poll_for(*w, std::chrono::milliseconds(DELAY_MS / 2));
      // Typing again brings the suggestion rows back so the next value can be clicked.
      w->page.get(INPUT).input("ORD-100");  // the rows again
      w->exec.poll();
    }
    w->page.get(".suggest-row:text('" + value + "')").click();
    w->exec.poll();
    EXPECT_TRUE(w->page.exists(".main-screen .panel:text('Following the value across containers...')"));
  }
  w->settle();
  // The last follow's one query per container, plus at most 8 from each of the two follows ended
  // midway. Eight is the default limit.
  EXPECT_LE(follow_queries(ws.server), static_cast<std::size_t>(CONTAINERS + 2 * 8));
  EXPECT_EQ(w->page.get(".trace-panel .panel-head h3").text(), "orderId = ORD-1003");
  const std::string after_three = w->page.get(".trace-panel").html();

  // The same value followed alone.
  ws.server.clear_requests();
  w->click(".follow-panel button.btn-primary");
  // Following the same value alone sends exactly one query per container, and the panel must
  // render the same.
  EXPECT_EQ(follow_queries(ws.server), static_cast<std::size_t>(CONTAINERS));
  EXPECT_EQ(w->page.get(".trace-panel").html(), after_three);
}

}  // namespace

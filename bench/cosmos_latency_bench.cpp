// The scan of 200 containers and a follow over 50 containers, behind a proxy
// that holds every request 20 ms (a desk's round trip to an Azure region), with
// one request at a time (N = 1) and eight side by side (N = 8) in one run.
//
// Each line prints both beside the ideal, requests / N x 20 ms, and the ratios:
//   n8_over_ideal   N = 8's wall time over its ideal (target: at most 1.5)
//   n1_over_n8      how many times faster N = 8 is than N = 1 (target: at least 5)
//   cpu_n8_over_n1  the client's processor time per request, N = 8 over N = 1
//                   (target: within 10 %); every thread of this process, the
//                   network worker included; proxy and server run apart.
//
// The same scan beside the official Cosmos DB JavaScript SDK (@azure/cosmos,
// installed from bench/js_sdk's lock file), both at N = 8 through the same
// proxy and server, in alternating rounds (medians):
//   ours_over_sdk            our wall time over the SDK's (target: at most 1.0)
//   *_requests_per_container the requests beside the five listings, per
//                            container (target for ours: 1)
//
// Then, in a workspace over 40 containers behind 100 ms a request, eight in
// flight: three follows picked one after another from the suggestion rows,
// from the first pick until the last one's trace shows, beside one follow
// alone picked the same way:
//   three_over_alone  the three over the one (target: at most 1.2)
//   three_queries     document queries the three sent (one alone sends 40)
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench_account.hpp"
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
#include "support/node_harness.hpp"

namespace {

constexpr int DELAY_MS = 20;
constexpr int FOLLOWED_CONTAINERS = 50;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Run {
  double wall_s = 0, cpu_s = 0, requests = 0;
};

struct Setup {
  test_support::CosmosServer& server = test_support::CosmosServer::shared();
  test_support::LatencyProxy proxy{server};
  test_support::FakeSignIn sign_in;
  Setup() {
    bench_account::seed(server);
    services::cosmos::DeveloperCredential::clear_cache();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Runs `operation` (a task of one gate) once with `n` requests in flight.
template <class Make>
Run timed(std::size_t n, Make make) {
  auto& s = setup();
  s.proxy.configure(DELAY_MS);
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = process_cpu_seconds();
  auto result = rt::block_on(make(services::cosmos::request_gate(n)));
  Run r;
  r.cpu_s = process_cpu_seconds() - cpu;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  r.requests = static_cast<double>(s.proxy.requests());
  benchmark::DoNotOptimize(result);
  return r;
}

template <class Make>
void compare(benchmark::State& state, Make make) {
  rt::GlibExecutor executor;
  rt::ExecutorScope scope(executor);
  timed(8, make);  // the token is fetched and cached, connections are opened
  Run one, eight;
  for (auto _ : state) {
    Run a = timed(1, make), b = timed(8, make);
    one.wall_s += a.wall_s, one.cpu_s += a.cpu_s, one.requests += a.requests;
    eight.wall_s += b.wall_s, eight.cpu_s += b.cpu_s, eight.requests += b.requests;
  }
  const double it = static_cast<double>(state.iterations());
  const double requests = eight.requests / it;
  const double ideal1 = one.requests / it * DELAY_MS, ideal8 = requests / 8 * DELAY_MS;
  const double n1_ms = one.wall_s * 1e3 / it, n8_ms = eight.wall_s * 1e3 / it;
  const double cpu1 = one.cpu_s * 1e6 / one.requests, cpu8 = eight.cpu_s * 1e6 / eight.requests;
  state.counters["requests"] = requests;
  state.counters["n1_ms"] = n1_ms;
  state.counters["n1_ideal_ms"] = ideal1;
  state.counters["n8_ms"] = n8_ms;
  state.counters["n8_ideal_ms"] = ideal8;
  state.counters["n8_over_ideal"] = n8_ms / ideal8;
  state.counters["n1_over_n8"] = n1_ms / n8_ms;
  state.counters["cpu_us_per_request_n1"] = cpu1;
  state.counters["cpu_us_per_request_n8"] = cpu8;
  state.counters["cpu_n8_over_n1"] = cpu8 / cpu1;
}

void BM_ScanBehindTheProxy(benchmark::State& state) {
  compare(state, [](std::shared_ptr<rt::Semaphore> gate) {
    return screens::home::scan_account(setup().proxy.endpoint(), std::move(gate));
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The scan that bench/js_sdk/scan.js makes with the official SDK.
class SdkScan {
 public:
  static constexpr const char* SCRIPT = QOR_SOURCE_DIR "/bench/js_sdk/scan.js";
  static bool installed() {
    return std::filesystem::exists(QOR_SOURCE_DIR "/bench/js_sdk/node_modules/@azure/cosmos/package.json");
  }
  SdkScan() : process_(SCRIPT, {}) {
    if (std::sscanf(process_.first_line().c_str(), "port %d", &port_) != 1) std::abort();
  }
  // Its wall time in seconds, measured inside the script.
  double run(const std::string& endpoint, int in_flight) {
    nlohmann::json body = {{"endpoint", endpoint}, {"in_flight", in_flight}};
    auto out = test_support::NodeHarness::control(port_, "POST", "/scan", body);
    const int containers = bench_account::DATABASES * bench_account::CONTAINERS_PER_DATABASE;
    if (out.at("containers") != containers || out.at("documents") != containers * bench_account::DOCUMENTS) {
      std::abort();  // not the same work
    }
    return out.at("ms").get<double>() / 1e3;
  }

 private:
  test_support::NodeHarness process_;
  int port_ = 0;
};

// Rounds alternate which client goes first, so that neither always meets a
// server warmed by the other.
void BM_ScanBesideTheJavaScriptSdk(benchmark::State& state) {
  if (!SdkScan::installed()) {
    state.SkipWithError("the SDK is not installed: npm ci in bench/js_sdk (scripts/bench.sh does)");
    return;
  }
  constexpr int N = 8;
  constexpr double CONTAINERS = bench_account::DATABASES * bench_account::CONTAINERS_PER_DATABASE;
  constexpr double LISTINGS = 1 + bench_account::DATABASES;
  rt::GlibExecutor executor;
  rt::ExecutorScope scope(executor);
  auto& s = setup();
  SdkScan sdk;
  auto ours = [&] {
    return timed(N, [](std::shared_ptr<rt::Semaphore> gate) {
      return screens::home::scan_account(setup().proxy.endpoint(), std::move(gate));
    });
  };
  auto theirs = [&] {
    s.proxy.configure(DELAY_MS);
    Run r;
    r.wall_s = sdk.run(s.proxy.endpoint(), N);
    r.requests = static_cast<double>(s.proxy.requests());
    return r;
  };
  ours();  // connections are opened, on both sides
  theirs();
  std::vector<double> ours_s, theirs_s, ours_requests, theirs_requests;
  bool ours_first = true;
  for (auto _ : state) {
    Run a, b;
    if (ours_first) {
      a = ours();
      b = theirs();
    } else {
      b = theirs();
      a = ours();
    }
    ours_first = !ours_first;
    ours_s.push_back(a.wall_s);
    theirs_s.push_back(b.wall_s);
    ours_requests.push_back(a.requests);
    theirs_requests.push_back(b.requests);
  }
  const double ours_ms = median(ours_s) * 1e3, sdk_ms = median(theirs_s) * 1e3;
  state.counters["ours_ms"] = ours_ms;
  state.counters["sdk_ms"] = sdk_ms;
  state.counters["ours_over_sdk"] = ours_ms / sdk_ms;
  state.counters["ours_requests"] = median(ours_requests);
  state.counters["sdk_requests"] = median(theirs_requests);
  state.counters["ours_requests_per_container"] = (median(ours_requests) - LISTINGS) / CONTAINERS;
  state.counters["sdk_requests_per_container"] = (median(theirs_requests) - LISTINGS) / CONTAINERS;
}

services::trace::TraceSpec follow_spec() {
  services::trace::TraceSpec spec;
  spec.key.id = "orderid";
  spec.key.name = "orderId";
  for (int c = 0; c < FOLLOWED_CONTAINERS; ++c) {
    spec.key.bindings.push_back({"db0/" + bench_account::numbered("c", c), "orderId", 20, 20, 20});
  }
  spec.value = "ord-1003";
  spec.time_field = "createdat";
  spec.label_field = "status";
  return spec;
}

std::vector<std::string> followed_paths() {
  std::vector<std::string> paths;
  for (int c = 0; c < FOLLOWED_CONTAINERS; ++c) paths.push_back("db0/" + bench_account::numbered("c", c));
  return paths;
}

void BM_FollowBehindTheProxy(benchmark::State& state) {
  compare(state, [](std::shared_ptr<rt::Semaphore> gate) {
    return services::trace::run(setup().proxy.endpoint(), followed_paths(), follow_spec(), std::move(gate));
  });
}

constexpr int WORKSPACE_CONTAINERS = 40, WORKSPACE_DELAY_MS = 100;
constexpr const char* INPUT = ".follow-panel input";
constexpr const char* FOLLOWING = ".main-screen .panel:text('Following the value across containers...')";

// Follows each value from its suggestion row, one right after the other, and
// waits until the last one's trace shows; its wall time in seconds.
double follow_in_a_row(ui::TestWindow& w, const std::vector<std::string>& values) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& value : values) {
    w.page.get(INPUT).input("ORD-100");  // the rows again
    w.exec.poll();
    w.page.get(".suggest-row:text('" + value + "')").click();
    w.exec.poll();
  }
  w.settle();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (w.page.exists(FOLLOWING) || !w.page.exists(".trace-panel")) std::abort();
  return seconds;
}

std::size_t follow_queries(const test_support::CosmosServer& server) {
  std::size_t n = 0;
  for (const auto& r : server.requests()) n += r.query && r.max_item_count == "200" ? 1 : 0;
  return n;
}

// Runs last: the workspace resets the shared server that the others seeded.
void BM_ThreeFollowsInARow(benchmark::State& state) {
  test_support::HomeWorkspace ws;
  ws.server.seed(test_support::big_trace_seed(WORKSPACE_CONTAINERS, 3, "ORD-1003"));
  test_support::LatencyProxy proxy(ws.server);
  proxy.configure(WORKSPACE_DELAY_MS);
  ws.account.document_endpoint = proxy.endpoint();
  auto w = ws.mount();
  w->input(INPUT, "ORD-100");
  w->advance(std::chrono::milliseconds(350));  // the suggestion rows
  follow_in_a_row(*w, {"ORD-1003"});          // connections are opened

  double alone = 0, three = 0, queries = 0;
  for (auto _ : state) {
    alone += follow_in_a_row(*w, {"ORD-1003"});
    ws.server.clear_requests();
    three += follow_in_a_row(*w, {"ORD-1001", "ORD-1002", "ORD-1003"});
    queries += static_cast<double>(follow_queries(ws.server));
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["alone_ms"] = alone * 1e3 / it;
  state.counters["three_ms"] = three * 1e3 / it;
  state.counters["three_over_alone"] = three / alone;
  state.counters["three_queries"] = queries / it;
}

}  // namespace

BENCHMARK(BM_ScanBehindTheProxy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FollowBehindTheProxy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanBesideTheJavaScriptSdk)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreeFollowsInARow)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

// Scans an account of 200 containers (4 databases of 50, 20 documents each) on
// the local Cosmos DB server, over HTTP and over HTTPS. Reports the wall time of
// one scan and the client's own processor time (every thread of this process,
// the network worker included; the server runs in its own process) per request.
#include <benchmark/benchmark.h>
#include <time.h>

#include "bench_account.hpp"
#include "platform/http.hpp"
#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "screens/home/scan.hpp"
#include "services/cosmos_credential.hpp"
#include "support/cosmos_server.hpp"
#include "support/fake_sign_in.hpp"

namespace {

using bench_account::CONTAINERS_PER_DATABASE;
using bench_account::DATABASES;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_ScanAccount(benchmark::State& state) {
  const bool tls = state.range(0) == 1;
  auto& server = test_support::CosmosServer::shared();
  bench_account::seed(server);
  test_support::FakeSignIn sign_in;
  services::cosmos::DeveloperCredential::clear_cache();
  platform::http::set_ca_file(tls ? server.ca_file() : "");
  const std::string endpoint = tls ? server.https_endpoint() : server.http_endpoint();

  rt::GlibExecutor executor;
  rt::ExecutorScope scope(executor);
  // One scan first: the token is fetched and cached, connections are opened.
  auto warm = rt::block_on(screens::home::scan_account(endpoint));
  if (!warm || warm->size() != static_cast<std::size_t>(DATABASES * CONTAINERS_PER_DATABASE)) {
    state.SkipWithError(warm ? "wrong number of schemas" : warm.error().c_str());
    return;
  }
  server.clear_requests();
  auto once = rt::block_on(screens::home::scan_account(endpoint));
  const auto requests_per_scan = static_cast<double>(server.requests().size());

  double cpu = 0;
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    auto result = rt::block_on(screens::home::scan_account(endpoint));
    cpu += process_cpu_seconds() - before;
    benchmark::DoNotOptimize(result);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["containers"] = DATABASES * CONTAINERS_PER_DATABASE;
  state.counters["requests_per_scan"] = requests_per_scan;
  state.counters["client_cpu_ms_per_scan"] = cpu * 1e3 / iterations;
  state.counters["client_cpu_us_per_request"] = cpu * 1e6 / (iterations * requests_per_scan);
  platform::http::set_ca_file("");
}

}  // namespace

BENCHMARK(BM_ScanAccount)->ArgName("tls")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

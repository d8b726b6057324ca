// Scans an account of 200 containers (4 databases of 50, 20 documents each) on
// the local Cosmos DB server, over HTTP and over HTTPS. Reports the wall time of
// one scan and the client's own processor time (every thread of this process,
// the network worker included; the server runs in its own process) per request.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>

#include "platform/http.hpp"
#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "screens/home/scan.hpp"
#include "services/cosmos_credential.hpp"
#include "support/cosmos_server.hpp"
#include "support/fake_sign_in.hpp"

namespace {

constexpr int DATABASES = 4, CONTAINERS_PER_DATABASE = 50, DOCUMENTS = 20;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// prefix followed by the number (written so that g++ 12 raises no false -Wrestrict alarm).
std::string numbered(const char* prefix, int i) {
  std::string out(prefix);
  out += std::to_string(i);
  return out;
}

std::string timestamp(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-05-01T12:00:%02dZ", 10 + i);
  return buf;
}

void seed(test_support::CosmosServer& server) {
  nlohmann::json account = {{"databases", nlohmann::json::array()}};
  for (int d = 0; d < DATABASES; ++d) {
    nlohmann::json db = {{"id", numbered("db", d)}, {"containers", nlohmann::json::array()}};
    for (int c = 0; c < CONTAINERS_PER_DATABASE; ++c) {
      nlohmann::json docs = nlohmann::json::array();
      for (int i = 0; i < DOCUMENTS; ++i) {
        docs.push_back({{"id", numbered("doc-", i)},
                        {"orderId", numbered("ord-", 1000 + i)},
                        {"status", i % 3 == 0 ? "failed" : "ok"},
                        {"amount", i * 1.25},
                        {"createdAt", timestamp(i)},
                        {"customer", {{"id", numbered("cust-", i % 5)}, {"tier", "gold"}}},
                        {"lines", {{{"sku", "a"}, {"qty", 1}}, {{"sku", "b"}, {"qty", 2}}}},
                        {"flags", {{"priority", i % 2 == 0}, {"notes", nullptr}}}});
      }
      db["containers"].push_back(
          {{"id", numbered("c", c)}, {"partitionKey", "/orderId"}, {"ranges", 1}, {"documents", docs}});
    }
    account["databases"].push_back(db);
  }
  server.seed(account);
}

void BM_ScanAccount(benchmark::State& state) {
  const bool tls = state.range(0) == 1;
  auto& server = test_support::CosmosServer::shared();
  seed(server);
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

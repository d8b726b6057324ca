// How long a window waits for the desktop's colour scheme: against a portal
// that answers at once, one that answers long after the budget, and no portal.
#include <benchmark/benchmark.h>

#include "platform/portal.hpp"
#include "support/fake_portal.hpp"
#include "theme.hpp"

namespace {

using namespace std::chrono_literals;

void BM_PromptPortal(benchmark::State& state) {
  test_support::PrivateBus bus;
  test_support::FakePortal portal(bus.address(), 2, 0ms);
  for (auto _ : state) benchmark::DoNotOptimize(theme::initial_light_mode());
}
BENCHMARK(BM_PromptPortal)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LatePortal(benchmark::State& state) {
  test_support::PrivateBus bus;
  test_support::FakePortal portal(bus.address(), 2, 100ms);
  for (auto _ : state) benchmark::DoNotOptimize(theme::initial_light_mode());
}
BENCHMARK(BM_LatePortal)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NoPortal(benchmark::State& state) {
  test_support::PrivateBus bus;
  for (auto _ : state) benchmark::DoNotOptimize(theme::initial_light_mode());
}
BENCHMARK(BM_NoPortal)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

// analyze on generated accounts: the indexed key join against the pairwise one.
// After the runs it prints, per account size, how many times faster ours is.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "services/discover.hpp"
#include "services/discover_detail.hpp"
#include "support/discover_accounts.hpp"
#include "support/discover_reference.hpp"

namespace {

// Each generated container gets this many fields; with the fixed seed 42 below, a given size
// yields the same account on every run.
constexpr std::size_t FIELDS = 40;

// Builds each account size once and keeps it for the life of the process, so generation stays out
// of every timed loop and all benchmarks at one size analyze the same schemas; the returned
// reference stays valid because later emplaces into a std::map never move existing entries.
const std::vector<services::cosmos::ContainerSchema>& account(std::size_t containers) {
  static std::map<std::size_t, std::vector<services::cosmos::ContainerSchema>> accounts;
  auto it = accounts.find(containers);
  if (it == accounts.end()) {
    it = accounts.emplace(containers, test_support::discover_accounts::realistic_account(containers, FIELDS, 42)).first;
  }
  return it->second;
}

void ours(benchmark::State& state) {
  const auto& schemas = account(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(services::discover::analyze(schemas));
  // One more call, outside the timed loop, reports how many keys the analysis found.
  state.counters["keys"] = static_cast<double>(services::discover::analyze(schemas).keys.size());
}

// The same on one thread, for how the threads pay off on this machine.
void one_thread(benchmark::State& state) {
  const auto& schemas = account(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(services::discover::detail::analyze(schemas, 1));
}

void reference(benchmark::State& state) {
  const auto& schemas = account(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(test_support::discover_reference::analyze(schemas));
}

// What one visit of every sampled value costs on this machine: a floor under
// any analysis of the account.
void visit(benchmark::State& state) {
  const auto& schemas = account(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& schema : schemas) {
      for (const auto& field : schema.fields) {
        // Adding the first byte as well as the length makes the loop read each string's contents;
        // for an empty value that byte is the terminator, 0.
        for (const auto& value : field.values) bytes += value.size() + static_cast<unsigned char>(value.c_str()[0]);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(visit)->Name("visit_values")->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(ours)->Name("analyze/ours")->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(one_thread)->Name("analyze/ours-one-thread")->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(reference)->Name("analyze/reference")->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
// At 1000 containers the pairwise join runs a single iteration, and its run name then ends in
// "/iterations:1", which print_ratios also looks up.
BENCHMARK(reference)->Name("analyze/reference")->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps the mean time of every run while the console shows them as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records the mean real time per iteration under each run's name, skipping aggregate rows,
  // errored runs and runs with zero iterations, which would divide by zero.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    // A size is printed only when both ours and the reference ran at it; the speed-up is reference
    // over ours, so 2 s against 10 ms prints 200.0x, and a missing visit run prints 0.000 ms.
    for (const char* size : {"50", "200", "1000"}) {
      auto a = seconds_.find(std::string("analyze/ours/") + size);
      auto b = seconds_.find(std::string("analyze/reference/") + size);
      if (b == seconds_.end()) b = seconds_.find(std::string("analyze/reference/") + size + "/iterations:1");
      if (a == seconds_.end() || b == seconds_.end()) continue;
      auto v = seconds_.find(std::string("visit_values/") + size);
      std::printf("%5s containers: ours %9.3f ms, reference %11.3f ms, %8.1fx faster (one visit of every value: %.3f ms)\n",
                  size, a->second * 1e3, b->second * 1e3, b->second / a->second,
                  v == seconds_.end() ? 0.0 : v->second * 1e3);
      // Only the 1000 size has a one-thread run, so this line appears once.
      auto one = seconds_.find(std::string("analyze/ours-one-thread/") + size);
      if (one != seconds_.end()) {
        std::printf("%5s containers: ours on one thread %9.3f ms (threads here: %u)\n", size, one->second * 1e3,
                    std::thread::hardware_concurrency());
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow RunSpecifiedBenchmarks, since the ratios need every run already recorded by the
  // reporter.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}

// Card building and regrouping for a large follow: 200 documents in each of 50
// containers. The document copy is the floor that regrouping cannot go below,
// since every block, document included, is copied into the regrouped trace.
#include <benchmark/benchmark.h>

#include "services/trace.hpp"

namespace {

using nlohmann::json;
using namespace services::trace;

constexpr int CONTAINERS = 50, DOCS = 200;

// Builds one document; every document carries the same OrderId as the spec's value, while its id
// is unique per container and index, e.g. container 3, index 7 gives "evt-3-7".
json make_doc(int container, int i) {
  static const char* steps[] = {"received", "validated", "reserved", "charged", "shipped"};
  // The status cycles on (i + container) % 5, so each container's pattern is shifted by one
  // against the previous; three of every five are "ok".
  static const char* statuses[] = {"ok", "ok", "ok", "retry", "error"};
  return json{
      {"id", "evt-" + std::to_string(container) + "-" + std::to_string(i)},
      {"OrderId", "ORD-2024-000417"},
      {"createdAt", "2024-01-15T10:" + std::to_string(10 + i % 50) + ":00." + std::to_string(100 + i) + "Z"},
      {"step", steps[i % 5]},
      {"status", statuses[(i + container) % 5]},
      {"amount", 12.5 + i},
      {"attempt", i % 3},
      {"region", container % 2 ? "westeurope" : "eastus"},
      {"service", "svc-" + std::to_string(container)},
      {"meta", {{"host", "node-" + std::to_string(i % 7)}, {"ver", "1.4.2"}}},
      {"tags", json::array({"a", "b"})},
      {"_etag", "\"0000-0000\""},
      {"_rid", "abc=="},
      {"_ts", 1705313400},
  };
}

struct Input {
  std::vector<std::string> paths;
  std::vector<std::vector<json>> docs;
  TraceSpec spec;
};

// Built once, on the first call, through the function-local static; every later call returns the
// same input.
const Input& input() {
  static const Input in = [] {
    Input in;
    in.spec.value = "ORD-2024-000417";
    in.spec.time_field = "createdat";
    in.spec.label_field = "step";
    in.spec.fact_fields = {"status", "amount", "meta.host", "region", "attempt", "service"};
    for (int c = 0; c < CONTAINERS; ++c) {
      in.paths.push_back("shop/c" + std::to_string(c));
      in.docs.emplace_back();
      for (int i = 0; i < DOCS; ++i) in.docs.back().push_back(make_doc(c, i));
    }
    return in;
  }();
  return in;
}

Trace build_trace() {
  const Input& in = input();
  Trace t;
  for (int c = 0; c < CONTAINERS; ++c) {
    Lane lane{in.paths[c], "OrderId", {}, LaneStatus::Reached, std::nullopt};
    for (int i = 0; i < DOCS; ++i)
      lane.blocks.push_back(build_block(in.docs[c][i], in.spec, in.paths[c], "OrderId",
                                        in.paths[c] + "#" + std::to_string(i)));
    // Blocks are sorted within each lane first, then the lanes themselves are sorted.
    sort_blocks(lane.blocks);
    t.lanes.push_back(std::move(lane));
  }
  sort_lanes(t.lanes);
  // The total is set to the count of all documents built, 50 × 200 = 10,000.
  t.total = CONTAINERS * DOCS;
  return t;
}

void BM_BuildCards(benchmark::State& state) {
  // Builds the shared input before the timed loop, so its setup is not measured.
  input();
  for (auto _ : state) benchmark::DoNotOptimize(build_trace());
  state.SetItemsProcessed(state.iterations() * CONTAINERS * DOCS);
}
BENCHMARK(BM_BuildCards)->Unit(benchmark::kMillisecond);

void BM_Regroup(benchmark::State& state) {
  // The trace is built once outside the loop, so only the regrouping is timed.
  const Trace t = build_trace();
  // Only "error", "ok" and "retry" occur among the documents.
  const std::vector<std::string> known{"error", "ok", "pending", "retry", "timeout"};
  for (auto _ : state) benchmark::DoNotOptimize(relane(t, "status", known));
  state.SetItemsProcessed(state.iterations() * CONTAINERS * DOCS);
}
BENCHMARK(BM_Regroup)->Unit(benchmark::kMillisecond);

void BM_CopyDocumentsReference(benchmark::State& state) {
  const Trace t = build_trace();
  // Copying the whole trace is the reference floor for regrouping.
  for (auto _ : state) benchmark::DoNotOptimize(Trace(t));
  state.SetItemsProcessed(state.iterations() * CONTAINERS * DOCS);
}
BENCHMARK(BM_CopyDocumentsReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A page of 200 components of 100 elements each: the cost of the first render,
// and of an update after a signal that one component reads has changed.
//
// Targets: the update renders that one component only, sends only the mutation
// of the node that changed, and costs under 1 % of the first render.
// Counters of BM_Update: renders and mutations per update, and the update's
// share of a first render in percent (both timed in the same process).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rt/executor.hpp"
#include "ui/ui.hpp"

using ui::el;

namespace {

constexpr int COMPONENTS = 200;
constexpr int ELEMENTS = 100;  // per component: one card and 99 spans
constexpr int WATCHER = 117;   // the component that reads the signal

// The renderer's side is out of the measurement: it only counts.
class CountingRenderer final : public ui::Renderer {
 public:
  void apply(const std::vector<ui::Mutation>& batch) override {
    mutations += batch.size();
    last = batch.size();
  }
  void eval_script(const std::string&) override {}
  std::size_t mutations = 0;
  std::size_t last = 0;
};

struct CardProps {
  int index;
  ui::Signal<int> watched;
  bool operator==(const CardProps&) const = default;
};

ui::Element Card(ui::Scope&, const CardProps& p) {
  auto card = el("div").cls("card");
  std::string prefix = "c";
  prefix += std::to_string(p.index);
  prefix += " #";
  for (int i = 1; i < ELEMENTS; ++i) {
    std::string label = prefix + std::to_string(i);
    if (p.index == WATCHER && i == ELEMENTS / 2) label += " = " + std::to_string(p.watched.read());
    card.child(el("span").cls(i % 2 == 0 ? "meta" : "chip").text(std::move(label)));
  }
  return card;
}

struct PageProps {
  ui::Signal<int> watched;
  bool operator==(const PageProps&) const = default;
};

ui::Element Page(ui::Scope&, const PageProps& p) {
  auto page = el("main");
  for (int i = 0; i < COMPONENTS; ++i) page.child(ui::component(Card, {i, p.watched}));
  return page;
}

struct Window {
  rt::TestExecutor exec;
  rt::ExecutorScope installed{exec};
  CountingRenderer renderer;
  ui::Signal<int> watched{0};
  std::unique_ptr<ui::Root> root;

  void mount() {
    root = std::make_unique<ui::Root>(renderer, ui::component(Page, {watched}));
    root->flush();
  }
};

double first_render_seconds() {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    Window w;
    auto start = std::chrono::steady_clock::now();
    w.mount();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_FirstRender(benchmark::State& state) {
  std::size_t mutations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<Window>();
    state.ResumeTiming();
    w->mount();
    state.PauseTiming();
    mutations = w->renderer.mutations;
    w.reset();
    state.ResumeTiming();
  }
  state.counters["mutations"] = static_cast<double>(mutations);
}
BENCHMARK(BM_FirstRender)->Unit(benchmark::kMillisecond);

void BM_Update(benchmark::State& state) {
  const double first = first_render_seconds();
  Window w;
  w.mount();
  std::uint64_t renders = 0;
  std::size_t mutations = 0;
  std::int64_t updates = 0;
  double spent = 0;
  int value = 0;
  for (auto _ : state) {
    auto before = w.root->stats();
    auto start = std::chrono::steady_clock::now();
    w.watched.set(++value);
    w.root->flush();
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    renders += w.root->stats().renders - before.renders;
    mutations += w.renderer.last;
    ++updates;
  }
  state.counters["renders_per_update"] = static_cast<double>(renders) / static_cast<double>(updates);
  state.counters["mutations_per_update"] = static_cast<double>(mutations) / static_cast<double>(updates);
  state.counters["first_render_ms"] = first * 1e3;
  state.counters["update_pct_of_first"] = 100.0 * (spent / static_cast<double>(updates)) / first;
}
BENCHMARK(BM_Update)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// How fast a window shows its page again after the web process behind it has
// ended, against opening a fresh window with the same content.
//
// The content is a workspace-sized page: the stylesheet and theme scripts, and
// a trace of 8 lanes with 25 cards each (about 1,400 page nodes). Both figures
// run from the moment of the request (the process is ended / the window is
// asked for) to the new page's first painted batch: two animation frames after
// the content is in the document. Each iteration measures both, in turns, each
// in a window of its own (a window that ends twice within a few seconds stops
// reloading by design).
//
// Target: the page is back within 2 s, and within 1.2 times the time of a
// fresh window (a rebuild must not cost more than starting over).
//
// Without a display it runs itself again under xvfb-run and dbus-run-session.
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "theme.hpp"
#include "ui/desktop/launch.hpp"
#include "ui/desktop/window.hpp"
#include "ui/ui.hpp"
#include "window_bench.hpp"

using ui::el;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LANES = 8;
constexpr int CARDS = 25;

struct TracePageProps {
  bool operator==(const TracePageProps&) const = default;
};

ui::Element TracePage(ui::Scope& cx, const TracePageProps&) {
  auto light = cx.use_signal(true);
  cx.use_page_effect([] { ui::eval_script(theme::stylesheet_script()); });
  cx.use_page_effect([light] { ui::eval_script(theme::theme_script(light.read())); });
  auto track = el("div").cls("trace-track");
  for (int lane = 0; lane < LANES; ++lane) {
    auto body = el("div").cls("lane-body");
    for (int card = 0; card < CARDS; ++card) {
      const std::string id = std::to_string(lane) + "-" + std::to_string(card);
      body.child(el("div")
                     .cls("block")
                     .style("left:" + std::to_string(card * 168) + "px")
                     .on_click([] {})
                     .child(el("div").cls("block-label").text("step " + id),
                            el("div").cls("block-time").text("05-01 10:" + std::to_string(10 + card) + ":00.000"),
                            el("div").cls("block-fact").child(el("span").cls("fact-name").text("orderId"),
                                                              el("span").cls("fact-value").text("ORD-" + id))));
    }
    track.child(el("div").cls("lane").child(
        el("div").cls("lane-head").child(el("div").cls("lane-name").text("shop/lane" + std::to_string(lane))),
        std::move(body)));
  }
  return el("div").cls("app-shell").child(el("div").cls("panel trace-panel").child(std::move(track)));
}

ui::desktop::WindowConfig config() {
  ui::desktop::WindowConfig c;
  c.title = "page rebuild bench";
  c.width = 1100;
  c.height = 760;
  return c;  // no data folder: an ephemeral web context
}

// Counts the first painted batch of each page the window's view loads.
struct PaintCounter {
  explicit PaintCounter(ui::desktop::Window& w) {
    g_signal_connect(webkit_web_view_get_user_content_manager(w.web_view()), "script-message-received::qorPaint",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                       ++*static_cast<int*>(data);
                     }),
                     &count);
  }
  int count = 0;
};

bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
  return done();
}

void settle(std::chrono::milliseconds d) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

ui::desktop::Mount content() {
  return ui::desktop::component_tree([] { return ui::component(TracePage, {}); });
}

// From asking for a window to its first painted page.
double fresh_window_seconds() {
  const auto start = Clock::now();
  ui::desktop::Window& w = ui::desktop::open_window(config(), content());
  PaintCounter paints(w);
  if (!run_until([&] { return paints.count >= 1; })) {
    std::fprintf(stderr, "page_rebuild_bench: a fresh window never painted\n");
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ui::desktop::close_window(w);
  settle(std::chrono::milliseconds(200));
  return seconds;
}

// From ending the page process of a painted window to the rebuilt page's first paint.
double rebuild_seconds() {
  ui::desktop::Window& w = ui::desktop::open_window(config(), content());
  PaintCounter paints(w);
  if (!run_until([&] { return paints.count >= 1; })) std::exit(1);
  settle(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  webkit_web_view_terminate_web_process(w.web_view());
  if (!run_until([&] { return paints.count >= 2; })) {
    std::fprintf(stderr, "page_rebuild_bench: the rebuilt page never painted\n");
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ui::desktop::close_window(w);
  settle(std::chrono::milliseconds(200));
  return seconds;
}

std::vector<double> fresh, rebuilt;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RebuildAfterTheProcessEnds(benchmark::State& state) {
  fresh_window_seconds();  // warm-up: fonts, the web process's first start
  rebuild_seconds();
  bool fresh_first = true;
  for (auto _ : state) {
    double f = 0, r = 0;
    if (fresh_first) {
      f = fresh_window_seconds();
      r = rebuild_seconds();
    } else {
      r = rebuild_seconds();
      f = fresh_window_seconds();
    }
    fresh_first = !fresh_first;
    fresh.push_back(f);
    rebuilt.push_back(r);
    state.SetIterationTime(r);
  }
  state.counters["rebuild_ms"] = median(rebuilt) * 1e3;
  state.counters["fresh_window_ms"] = median(fresh) * 1e3;
  state.counters["ratio"] = median(rebuilt) / median(fresh);
}

BENCHMARK(BM_RebuildAfterTheProcessEnds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

void print_summary() {
  if (fresh.empty() || rebuilt.empty()) return;
  std::printf("\npage back after its process ended, beside a fresh window with the same page (medians of %zu runs;"
              " targets: <= 2000 ms, ratio <= 1.20):\n",
              rebuilt.size());
  std::printf("  %-36s %9.1f ms\n", "rebuilt page, first paint", median(rebuilt) * 1e3);
  std::printf("  %-36s %9.1f ms\n", "fresh window, first paint", median(fresh) * 1e3);
  std::printf("  %-36s %9.2f\n", "ratio", median(rebuilt) / median(fresh));
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench_support::under_display(argc, argv, "page_rebuild_bench")) return 1;
  if (!ui::desktop::init()) {
    std::fprintf(stderr, "page_rebuild_bench: no display\n");
    return 1;
  }
  // Each rebuild logs why the page ended; that is not what is measured here.
  spdlog::set_level(spdlog::level::err);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}

// Start-up cost of the program against a bare GTK window with a web view.
//
// Each iteration starts a fresh process (this program again, in a child mode)
// and measures, from just before the process is started to the first painted
// page: the elapsed time, the resident memory of the process itself, and that
// of the process with its web-view helpers (web and network processes). The
// reference is a bare GTK window holding a web view that loads a static page;
// "painted" means the same in both: two animation frames after the content is
// in the document.
//
// Without a display it runs itself again under xvfb-run and dbus-run-session.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "ui/desktop/window.hpp"
#include "window_bench.hpp"

extern char** environ;

namespace {

constexpr const char* REPORT_PREFIX = "qor-bench:";

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

using bench_support::rss_kib;

std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid > 0) parent[pid] = bench_support::process_entry(pid).parent;
    }
    closedir(proc);
  }
  std::vector<pid_t> out;
  for (auto [pid, ppid] : parent) {
    for (pid_t up = ppid; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// Child side: prints the figures on the first paint and ends the process.
[[noreturn]] void report_and_exit() {
  const std::int64_t painted = monotonic_ns();
  const pid_t self = getpid();
  const auto helpers = descendants(self);
  long tree = rss_kib(self);
  for (pid_t p : helpers) tree += rss_kib(p);
  std::printf("%s %lld %ld %ld", REPORT_PREFIX, static_cast<long long>(painted), rss_kib(self), tree);
  for (pid_t p : helpers) std::printf(" %d", p);
  std::printf("\n");
  std::fflush(stdout);
  _exit(0);
}

constexpr const char* BARE_PAGE =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
    "<div class=\"welcome\"><h1>qor-tracing</h1><p>Azure Cosmos DB \u2014 correlation-key flow explorer</p>"
    "<button>Connect</button></div>"
    "<script>requestAnimationFrame(function(){requestAnimationFrame(function(){"
    "window.webkit.messageHandlers.painted.postMessage('painted');});});</script>"
    "</body></html>";

int child_bare() {
  gtk_init(nullptr, nullptr);
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  g_signal_connect(scripts, "script-message-received::painted",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { report_and_exit(); }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(scripts, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(scripts);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), WINDOW_WIDTH, WINDOW_HEIGHT);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), BARE_PAGE, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}

int child_app() {
  ui::desktop::on_first_paint([](ui::desktop::Window&) { report_and_exit(); });
  return app_main();
}

struct Sample {
  double seconds = 0;
  long rss = 0, tree = 0;  // KiB
};

std::string self_path;
std::filesystem::path child_home;

// Starts this program in `mode`, waits for its report and for its helpers to end.
Sample run_child(const char* mode) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string arg = std::string("--child=") + mode;
  char* argv[] = {self_path.data(), arg.data(), nullptr};
  const std::int64_t start = monotonic_ns();
  pid_t pid = 0;
  if (posix_spawn(&pid, self_path.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string text;
  char buffer[4096];
  while (text.find(REPORT_PREFIX) == std::string::npos || text.find('\n', text.find(REPORT_PREFIX)) == std::string::npos) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);

  auto at = text.find(REPORT_PREFIX);
  if (at == std::string::npos) {
    std::fprintf(stderr, "startup_bench: the %s child reported nothing:\n%s\n", mode, text.c_str());
    std::exit(1);
  }
  std::istringstream line(text.substr(at + std::strlen(REPORT_PREFIX)));
  long long painted = 0;
  Sample s;
  line >> painted >> s.rss >> s.tree;
  s.seconds = static_cast<double>(painted - start) / 1e9;
  // Let the helpers of this run go before the next run starts.
  for (pid_t helper; line >> helper;) {
    kill(helper, SIGTERM);
    for (int i = 0; i < 200 && kill(helper, 0) == 0 && rss_kib(helper) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s;
}

std::map<std::string, std::vector<Sample>> samples;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
double median_of(const std::string& mode, F field) {
  std::vector<double> v;
  for (const auto& s : samples[mode]) v.push_back(field(s));
  return median(v);
}

double seconds(const Sample& s) { return s.seconds; }
double rss_mib(const Sample& s) { return static_cast<double>(s.rss) / 1024.0; }
double tree_mib(const Sample& s) { return static_cast<double>(s.tree) / 1024.0; }

// One iteration starts both programs, in turns, so that a busy machine weighs on
// both alike; the iteration's time is the program's, the reference's stands beside it.
void BM_Startup(benchmark::State& state) {
  run_child("bare");  // warm-up: font caches, the web view's data folders
  run_child("app");
  bool bare_first = true;
  for (auto _ : state) {
    Sample bare, app;
    if (bare_first) {
      bare = run_child("bare");
      app = run_child("app");
    } else {
      app = run_child("app");
      bare = run_child("bare");
    }
    bare_first = !bare_first;
    state.SetIterationTime(app.seconds);
    samples["bare"].push_back(bare);
    samples["app"].push_back(app);
  }
  state.counters["paint_ms"] = median_of("app", seconds) * 1e3;
  state.counters["bare_paint_ms"] = median_of("bare", seconds) * 1e3;
  state.counters["paint_ratio"] = median_of("app", seconds) / median_of("bare", seconds);
  state.counters["rss_MiB"] = median_of("app", rss_mib);
  state.counters["bare_rss_MiB"] = median_of("bare", rss_mib);
  state.counters["helpers_MiB"] = median_of("app", tree_mib);
  state.counters["bare_helpers_MiB"] = median_of("bare", tree_mib);
}

BENCHMARK(BM_Startup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

void print_summary() {
  if (samples["bare"].empty() || samples["app"].empty()) return;
  std::printf("\nqor-tracing beside a bare GTK window with a web view (medians of %zu runs each; target <= 1.20):\n",
              samples["app"].size());
  std::printf("  %-34s %10s %10s %7s\n", "", "qor", "bare", "ratio");
  auto row = [](const char* what, double app, double bare, const char* unit) {
    std::printf("  %-34s %8.1f%-2s %8.1f%-2s %7.2f\n", what, app, unit, bare, unit, app / bare);
  };
  row("start to first painted page", median_of("app", seconds) * 1e3, median_of("bare", seconds) * 1e3, "ms");
  row("resident memory, the process", median_of("app", rss_mib), median_of("bare", rss_mib), "Mi");
  row("resident memory, with web helpers", median_of("app", tree_mib), median_of("bare", tree_mib), "Mi");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child=bare") == 0) return child_bare();
  if (argc > 1 && std::strcmp(argv[1], "--child=app") == 0) return child_app();

  self_path = std::filesystem::canonical("/proc/self/exe").string();
  if (!bench_support::under_display(argc, argv, "startup_bench")) return 1;

  // Children run in a home of their own, without the update check.
  child_home = std::filesystem::temp_directory_path() / ("qor-startup-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(child_home);
  setenv("HOME", child_home.c_str(), 1);
  setenv("XDG_DATA_HOME", (child_home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (child_home / ".config").c_str(), 1);
  setenv("DISABLE_UPDATE_CHECK", "1", 1);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  std::filesystem::remove_all(child_home);
  return 0;
}

// A big trace in the real window: the workspace of an account window (the
// program's own WindowRoot and Home, in a real web view under Xvfb) follows one
// value against the local Cosmos DB server, for traces of 200, 1,000 and 10,000
// cards.
//
// Follow: from the follow's result (the moment the trace is stored in the
// workspace) to the page painted with it (two animation frames after the page
// has applied the batch), with the program's own share (render, diff and
// encoding, until the batch is handed to the web view) and the resident memory
// of the program and of its web process after the paint.
//
// Keystroke: one character typed into the follow input while the trace is
// shown, from the input event to the painted page. Beside it, the same
// keystroke in a window that shows the same trace under a follow panel that is
// the only component reading the input and its suggestion flag (the ideal:
// nothing else renders, nothing is looked up, and the page changes as the
// workspace's does: "searching…" comes under the input); the same panel when it
// shows no list (only the input's text changes: what the list's coming costs
// the page over the trace); and a window with the follow panel alone (what a
// frame costs without a trace). Each keystroke starts from a settled page: the
// suggestion lookup of the previous one has ended and its list is gone.
//
// The first follow in a new window beside the later ones: the program's share
// of each, the page faults in it (each a first touch of memory the program had
// not used before), the main thread's CPU time in it, in the program's own code
// and in the kernel, and the room the batch took. Beside them, the ideal for
// the first follow: a later one's share plus the first touch alone of as many
// fresh pages as the first follow's faults were beyond the later one's (what
// memory new to the process costs here, whoever touches it).
//
// Click: a click on a card of the shown trace, under an owner that toggles the
// selected card as the workspace does, beside today's view, which hands the
// selected card's id to every lane row (the same page; every lane renders
// again). A card is selected, then one of a lane far below, then that one
// again; each click in the one window, then in the other. The program's share
// (from the handler's write to the batch handed to the page), click to paint,
// and the most lane rows one click rendered.
//
// Encoding: the 10,000-card batch turned into the page's script, by the
// window's encoder beside a JSON tree of the same mutations dumped as text.
//
// Medians of 5 after one warm-up (the click: of 15). Targets for 10,000 cards:
// result to paint at most 0.8 s, the program's share at most 0.15 s, and that of
// the first follow in a new window at most 1.5 times a later one's; a keystroke
// at most 1.2 times the ideal panel's over the same trace; a click at most 0.6
// times today's, rendering at most 3 lane rows.
//
// Without a display it runs itself again under xvfb-run and dbus-run-session.
#include <benchmark/benchmark.h>

#include <webkit2/webkit2.h>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "platform/text.hpp"
#include "rt/executor.hpp"
#include "screens/home/follow_value.hpp"
#include "screens/home/scan.hpp"
#include "screens/trace_view.hpp"
#include "services/discover.hpp"
#include "services/trace.hpp"
#include "support/cosmos_server.hpp"
#include "support/e2e.hpp"
#include "support/fake_sign_in.hpp"
#include "support/home_workspace.hpp"
#include "theme.hpp"
#include "ui/desktop/page_script.hpp"
#include "ui/desktop/window.hpp"
#include "ui/ui.hpp"
#include "window_bench.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ui::desktop::Window;

constexpr const char* VALUE = "ORD-BENCH-1";
constexpr const char* INPUT = ".follow-panel input";
constexpr int SAMPLES = 5;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Page faults of this process so far (each first touch of memory that it has not used before).
long faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// CPU time of the calling thread so far, in seconds: in the program's own code
// (user) and in the kernel on its behalf (system: the first touch of fresh
// memory is paid there).
std::pair<double, double> thread_cpu() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return {s(usage.ru_utime), s(usage.ru_stime)};
}

// ---- where the time goes on the program's side -----------------------------------------------

// The main-thread executor, noting when the work that runs was posted: a
// flush is posted when a write makes a component dirty, so a batch's flush
// tells when the write that caused it happened.
double posted_at = 0;
double run_at = 0;     // when the job that runs began
long run_faults = 0;  // the page faults until then
std::pair<double, double> run_cpu;  // the main thread's user and system time until then

class TimingExecutor final : public rt::Executor {
 public:
  void post(std::function<void()> fn) override {
    const double at = now_s();
    inner_.post([at, fn = std::move(fn)] {
      posted_at = at;
      run_at = now_s();
      run_faults = faults();
      run_cpu = thread_cpu();
      fn();
    });
  }
  rt::TimerId add_timer(rt::Duration delay, std::function<void()> fn) override {
    return inner_.add_timer(delay, [fn = std::move(fn)] {
      posted_at = run_at = now_s();
      run_faults = faults();
      run_cpu = thread_cpu();
      fn();
    });
  }
  void cancel_timer(rt::TimerId id) override { inner_.cancel_timer(id); }
  rt::Duration now() const override { return inner_.now(); }
  void run_until(const std::function<bool()>& done) override { inner_.run_until(done); }

 private:
  rt::GlibExecutor inner_;
};

struct BatchTimes {
  std::uint64_t seq = 0;
  std::size_t mutations = 0;
  double caused = 0, run = 0, start = 0, end = 0;  // the write that caused it, apply begun, apply done
  double ran = 0;                         // the page has run it
  double painted = 0;                     // the page's second animation frame after it
  long render_faults = 0, encode_faults = 0;  // page faults from the job's start to apply, and in apply
  double user = 0, system = 0;  // the main thread's CPU from the job's start to the end of apply
  std::size_t batch_bytes = 0;                 // the room the batch took
};

// Hands the window's batches on and times them; after every batch it asks the
// page to report its second animation frame.
class TimedRenderer final : public ui::Renderer {
 public:
  explicit TimedRenderer(Window& window) : window_(window) {}

  void apply(const std::vector<ui::Mutation>& batch) override { apply(ui::Batch(batch)); }
  void apply(const ui::Batch& batch) override {
    BatchTimes t;
    t.seq = batches.size() + 1;
    t.mutations = batch.size();
    t.batch_bytes = batch.room();
    t.caused = posted_at;
    t.run = run_at;
    t.start = now_s();
    const long before = faults();
    t.render_faults = before - run_faults;
    window_.apply(batch);
    t.end = now_s();
    t.encode_faults = faults() - before;
    const auto [user, system] = thread_cpu();
    t.user = user - run_cpu.first;
    t.system = system - run_cpu.second;
    batches.push_back(t);
    if (keep_largest && batch.size() > largest.size()) largest = batch.to_vector();
    const std::string seq = std::to_string(t.seq);
    window_.eval_script("window.webkit.messageHandlers.qorBench.postMessage(-" + seq +
                        ");requestAnimationFrame(function(){requestAnimationFrame(function(){"
                        "window.webkit.messageHandlers.qorBench.postMessage(" +
                        seq + ");});});");
  }
  void eval_script(const std::string& script) override { window_.eval_script(script); }
  void set_colours(const ui::WindowColours& colours) override { window_.set_colours(colours); }
  void connect(std::function<void(const ui::Event&)> deliver) override { window_.connect(std::move(deliver)); }

  std::vector<BatchTimes> batches;
  // The biggest batch while keep_largest holds, for the encoding comparison;
  // kept only after the memory has been read, so that the copy is not counted.
  bool keep_largest = false;
  std::vector<ui::Mutation> largest;

 private:
  Window& window_;
};

class TimedContent final : public ui::desktop::Content {
 public:
  TimedContent(Window& window, ui::Element root) : renderer(window), root_(renderer, std::move(root)) {}
  TimedRenderer renderer;
  const ui::Root& root() const { return root_; }

 private:
  ui::Root root_;
};

void paint_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* renderer = static_cast<TimedRenderer*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  const int number = jsc_value_to_int32(value);
  const auto seq = static_cast<std::size_t>(number < 0 ? -number : number);
  if (seq < 1 || seq > renderer->batches.size()) return;
  (number < 0 ? renderer->batches[seq - 1].ran : renderer->batches[seq - 1].painted) = now_s();
}

// Opens a window whose component tree renders through a TimedRenderer.
TimedRenderer& open_timed(const std::string& title, std::function<ui::Element()> make_root) {
  Window& w = ui::desktop::open_window(window_config(title), [make_root](Window& window) {
    return std::make_unique<TimedContent>(window, make_root());
  });
  auto& renderer = static_cast<TimedContent*>(w.content())->renderer;
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(w.web_view());
  g_signal_connect(scripts, "script-message-received::qorBench", G_CALLBACK(paint_message), &renderer);
  webkit_user_content_manager_register_script_message_handler(scripts, "qorBench");
  return renderer;
}

const ui::Root& root_of(const TimedRenderer& r);

Window& window_of(const TimedRenderer& r) {
  for (Window* w : ui::desktop::windows()) {
    if (w->content() != nullptr && &static_cast<TimedContent*>(w->content())->renderer == &r) return *w;
  }
  std::abort();
}

const ui::Root& root_of(const TimedRenderer& r) { return static_cast<TimedContent*>(window_of(r).content())->root(); }

// ---- memory ------------------------------------------------------------------------------------

using bench_support::rss_kib;

// The resident memory of this process's web processes (WebKitWebProcess), in KiB.
long web_rss_kib() {
  long total = 0;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const bench_support::ProcessEntry process = bench_support::process_entry(pid);
      if (process.parent == getpid() && process.name.find("WebKitWebProces") != std::string::npos) total += rss_kib(pid);
    }
    closedir(proc);
  }
  return total;
}

// ---- the account on the local server ------------------------------------------------------------

struct Size {
  int cards, containers;
};
constexpr Size SIZES[] = {{200, 10}, {1000, 10}, {10000, 50}};

// ---- the two windows ------------------------------------------------------------------------------

struct FollowSample {
  double total = 0, program = 0, render = 0, encode = 0, web = 0, script = 0;
  long faults = 0;  // page faults of the program's share
  double user = 0, system = 0;  // the main thread's CPU in it, in the program and in the kernel
  std::size_t batch_bytes = 0;  // the room of the batch that brought the trace
};

struct World {
  int cards = 0;
  TimedRenderer* workspace = nullptr;
  TimedRenderer* beside = nullptr;  // the ideal panel over the same trace
  TimedRenderer* alone = nullptr;
  ui::Signal<bool> searching{false};  // the ideal panel's suggestion flag
  ui::Signal<bool> lists{true};       // whether its keystroke shows the list
  FollowSample first;  // the first follow in the window
  std::vector<FollowSample> follows;
  std::vector<double> keys, beside_keys, quiet_keys, alone_keys;
  TimedRenderer* clicks[2] = {nullptr, nullptr};  // the trace view, and today's (the id to every lane)
  std::vector<double> click_program[2], click_total[2];
  std::uint64_t click_lanes[2] = {0, 0};  // the most lane rows one click rendered
  long rss = 0, web_rss = 0;  // KiB, after the last follow's paint
  double fresh_ms = 0;        // touching alone the fresh pages of the first follow beyond a later one's
  std::size_t mutations = 0;  // of the trace's batch
  std::string typed = VALUE;
  std::string endpoint;
};

std::unique_ptr<e2e::Session> session;
std::unique_ptr<test_support::FakeSignIn> sign_in;
std::map<int, World> worlds;
ui::Batch big_batch;
double encode_ms[2] = {0, 0};  // the window's encoder, a JSON tree

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "trace_render_bench: %s\n", what.c_str());
  std::exit(1);
}

void close_windows() {
  for (Window* w : ui::desktop::windows()) ui::desktop::close_window(*w);
  e2e::pump(100ms);
}

// A follow panel that nothing but its own input changes.
ui::Element quiet_panel() {
  return ui::component(screens::home::FollowValue, {.key_name = "orderId",
                                                   .following = false,
                                                   .recent_values = {},
                                                   .suggestions = {},
                                                   .suggesting = false,
                                                   .on_follow = {},
                                                   .on_typed = {},
                                                   .on_clear = {}});
}

ui::Element frame(ui::Element main) {
  return ui::el("div").cls("app-shell").child(
      ui::el("div").cls("screen-split").child(ui::el("div").cls("main-screen").child(std::move(main))));
}

// The follow panel alone, with the stylesheet.
ui::Element AlonePanel(ui::Scope& cx) {
  cx.use_effect([] { ui::eval_script(theme::stylesheet_script()); });
  return frame(quiet_panel());
}

struct IdealProps {
  ui::Signal<bool> searching, lists;
  bool operator==(const IdealProps&) const = default;
};

// A follow panel that reads only its input and the suggestion flag: a text
// long enough for a lookup raises the flag (while `lists` holds), so that
// "searching…" comes under the input as in the workspace; nothing is looked up.
ui::Element IdealPanel(ui::Scope&, const IdealProps& p) {
  return ui::component(screens::home::FollowValue,
                       {.key_name = "orderId",
                        .following = false,
                        .recent_values = {},
                        .suggestions = {},
                        .suggesting = p.searching.read(),
                        .on_follow = {},
                        .on_typed =
                            [searching = p.searching, lists = p.lists](const std::string& text) {
                              if (lists.peek() && !searching.peek() &&
                                  platform::text::trim(text).size() >= services::trace::SUGGEST_MIN_BYTES)
                                searching.set(true);
                            },
                        .on_clear = {}});
}

struct BesideProps {
  platform::Shared<services::trace::Trace> trace;
  std::vector<std::pair<std::string, std::string>> lane_choices;
  ui::Signal<bool> searching, lists;
  bool operator==(const BesideProps&) const = default;
};

// The ideal follow panel above the trace view, as the workspace lays them out.
ui::Element PanelBesideTrace(ui::Scope& cx, const BesideProps& p) {
  cx.use_effect([] { ui::eval_script(theme::stylesheet_script()); });
  return frame(ui::el("div").child(ui::component(IdealPanel, {p.searching, p.lists}),
                                   ui::component(screens::trace_view::TraceView,
                                                               {.trace = p.trace,
                                                                .rules = {},
                                                                .lane_id = "",
                                                                .lane_choices = p.lane_choices,
                                                                .on_lane = {},
                                                                .selected = std::nullopt,
                                                                .on_select = [](std::string) {},
                                                                .on_pick_value = {}})));
}

// The trace that the workspace shows: the account scanned and the value
// followed with the first candidates of every role, as the workspace chooses them.
BesideProps followed_as_the_workspace_does(const std::string& endpoint) {
  namespace discover = services::discover;
  namespace trace = services::trace;
  auto scanned = rt::block_on(screens::home::scan_account(endpoint));
  if (!scanned || scanned->empty()) fail("the scan failed");
  const discover::Insights found = discover::analyze(*scanned);
  if (found.keys.empty() || found.times.empty() || found.labels.empty()) fail("no key, time or label");
  trace::TraceSpec spec{.key = found.keys.front(),
                        .value = VALUE,
                        .time_field = found.times.front().key,
                        .label_field = found.labels.front().key,
                        .fact_fields = {}};
  BesideProps props;
  for (const auto& label : found.labels) {
    if (spec.fact_fields.size() < trace::MAX_FACT_FIELDS) spec.fact_fields.push_back(label.key);
    props.lane_choices.emplace_back(label.key, label.field);
  }
  props.trace = rt::block_on(trace::run(endpoint, found.containers, std::move(spec)));
  return props;
}

// Waits until a batch after `seq` has been applied and the page has painted
// the last one; the time of that paint.
double painted_after(TimedRenderer& r, std::size_t seq) {
  if (!e2e::wait_until([&] { return r.batches.size() > seq; }, 60s)) fail("no batch came");
  const std::size_t last = r.batches.size();
  if (!e2e::wait_until([&] { return r.batches[last - 1].painted > 0; }, 60s)) fail("the page did not paint");
  return r.batches[last - 1].painted;
}

// One follow of the value; the times of the batch that brought the trace.
FollowSample follow(World& w) {
  Window& window = window_of(*w.workspace);
  const std::size_t before = w.workspace->batches.size();
  if (!e2e::click(window, ".follow-panel button.btn-primary")) fail("no follow button");
  // The trace comes in one batch of some 55 mutations a card.
  auto arrived = [&] {
    for (std::size_t i = before; i < w.workspace->batches.size(); ++i) {
      if (w.workspace->batches[i].mutations >= static_cast<std::size_t>(w.cards) * 20) return true;
    }
    return false;
  };
  const std::string cards = "document.querySelectorAll('.trace-panel .block').length === " + std::to_string(w.cards);
  if (!e2e::wait_until(arrived, 120s) || !e2e::wait_for(window, cards, 120s)) {
    auto page = e2e::eval(window, "document.body.innerText.slice(0, 3000)");
    fail("the trace did not come: " + (page ? page->dump() : page.error()));
  }
  // The trace came in the largest batch since the click.
  std::size_t at = before;
  for (std::size_t i = before; i < w.workspace->batches.size(); ++i) {
    if (w.workspace->batches[i].mutations > w.workspace->batches[at].mutations) at = i;
  }
  if (!e2e::wait_until([&] { return w.workspace->batches[at].painted > 0; }, 60s)) fail("no paint");
  const BatchTimes& b = w.workspace->batches[at];
  w.mutations = b.mutations;
  if (std::getenv("QOR_BENCH_VERBOSE") != nullptr)
    std::fprintf(stderr, "follow: total %.1f program %.1f (queued %.1f, render %.1f, encode %.1f) script %.1f frame %.1f ms;"
                 " page faults: render %ld, encode %ld\n",
                 (b.painted - b.caused) * 1e3, (b.end - b.caused) * 1e3, (b.run - b.caused) * 1e3, (b.start - b.caused) * 1e3,
                 (b.end - b.start) * 1e3, (b.ran - b.end) * 1e3, (b.painted - b.ran) * 1e3, b.render_faults, b.encode_faults);
  return {b.painted - b.caused, b.end - b.caused, b.start - b.caused, b.end - b.start, b.painted - b.end,
          b.ran - b.end, b.render_faults + b.encode_faults, b.user, b.system, b.batch_bytes};
}

// One character more in the follow input of `r`'s window; from the input event
// to the paint of the last batch it caused.
double keystroke(TimedRenderer& r, const std::string& text) {
  Window& window = window_of(r);
  const std::size_t before = r.batches.size();
  const double start = now_s();
  if (!e2e::input(window, INPUT, text)) fail("no follow input");
  const double painted = painted_after(r, before);
  if (std::getenv("QOR_BENCH_VERBOSE") != nullptr) {
    for (std::size_t i = before; i < r.batches.size(); ++i) {
      const BatchTimes& b = r.batches[i];
      std::fprintf(stderr, "  key batch %zu: %zu mutations, caused +%.1f, applied +%.1f..%.1f, ran +%.1f, painted +%.1f\n",
                   b.seq, b.mutations, (b.caused - start) * 1e3, (b.start - start) * 1e3, (b.end - start) * 1e3,
                   (b.ran - start) * 1e3, (b.painted - start) * 1e3);
    }
  }
  return painted - start;
}

// Lets the suggestion lookup of the last keystroke end: it finds nothing, so
// the list goes.
void settle(TimedRenderer& r) {
  Window& window = window_of(r);
  if (!e2e::wait_for(window, "document.querySelector('.suggest-list') === null", 60s)) fail("the lookup hangs");
  e2e::pump(100ms);
}

World& world(int cards, int containers) {
  auto found = worlds.find(cards);
  if (found != worlds.end()) return found->second;
  close_windows();
  World& w = worlds[cards];
  w.cards = cards;
  auto& server = test_support::CosmosServer::shared();
  server.seed(test_support::big_trace_seed(containers, cards / containers, VALUE));
  const services::az::CosmosAccount account{"bench-acct-" + std::to_string(cards), "rg-bench",
                                            server.http_endpoint(), "sub-1"};
  w.endpoint = account.document_endpoint;
  w.workspace = &open_timed(account_window_title(account.name), [account] {
    return ui::component(WindowRoot, WindowRootProps{account});
  });

  Window& ws = window_of(*w.workspace);
  if (!e2e::wait_for(ws, "document.querySelector('" + std::string(INPUT) + "') !== null", 120s)) fail("no workspace");

  if (!e2e::input(ws, INPUT, VALUE)) fail("no input");
  e2e::pump(1s);  // the lookup for the typed value
  w.first = follow(w);
  return w;
}

// ---- benchmarks ---------------------------------------------------------------------------------------

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
double median_of(const std::vector<FollowSample>& samples, F field) {
  std::vector<double> v;
  for (const auto& s : samples) v.push_back(field(s));
  return median(v);
}

// The first touch of `pages` pages of memory that the process has never used,
// on the calling thread and nothing else: what the kernel (and below it, on a
// virtual machine, the host) charges for memory new to the process. In ms.
double first_touch_ms(long pages) {
  if (pages <= 0) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t bytes = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
  void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return 0;
  auto* bytes_at = static_cast<volatile char*>(area);
  const double start = now_s();
  for (std::size_t at = 0; at < bytes; at += static_cast<std::size_t>(page)) bytes_at[at] = 1;
  const double spent = now_s() - start;
  munmap(area, bytes);
  return spent * 1e3;
}

void BM_Follow(benchmark::State& state, Size size) {
  World& w = world(size.cards, size.containers);
  for (auto _ : state) {
    FollowSample s = follow(w);
    w.follows.push_back(s);
    state.SetIterationTime(s.total);
  }
  w.rss = rss_kib(getpid());
  w.web_rss = web_rss_kib();
  const long later_faults =
      static_cast<long>(median_of(w.follows, [](auto& s) { return static_cast<double>(s.faults); }));
  std::vector<double> fresh;
  for (int i = 0; i < 3; ++i) fresh.push_back(first_touch_ms(w.first.faults - later_faults));
  w.fresh_ms = median(fresh);
  if (size.cards == SIZES[std::size(SIZES) - 1].cards) {
    w.workspace->keep_largest = true;
    follow(w);
    w.workspace->keep_largest = false;
    big_batch = ui::Batch(w.workspace->largest);
    w.workspace->largest.clear();
  }
  state.counters["program_ms"] = median_of(w.follows, [](auto& s) { return s.program; }) * 1e3;
  state.counters["web_ms"] = median_of(w.follows, [](auto& s) { return s.web; }) * 1e3;
  state.counters["script_ms"] = median_of(w.follows, [](auto& s) { return s.script; }) * 1e3;
  state.counters["mutations"] = static_cast<double>(w.mutations);
  state.counters["rss_MiB"] = static_cast<double>(w.rss) / 1024.0;
  state.counters["web_rss_MiB"] = static_cast<double>(w.web_rss) / 1024.0;
}

// The two windows that the keystroke is compared with, opened after the
// follows so that the memory figures are the workspace's alone.
void open_quiet_panels(World& w, const std::string& endpoint) {
  if (w.beside != nullptr) return;
  BesideProps beside = followed_as_the_workspace_does(endpoint);
  beside.searching = w.searching;
  beside.lists = w.lists;
  w.beside = &open_timed("beside", [beside] { return ui::component(PanelBesideTrace, beside); });
  w.alone = &open_timed("alone", [] { return ui::component(AlonePanel); });
  if (!e2e::wait_for(window_of(*w.alone), "document.querySelector('" + std::string(INPUT) + "') !== null", 60s))
    fail("no follow panel");
  if (!e2e::wait_for(window_of(*w.beside),
                     "document.querySelectorAll('.block').length === " + std::to_string(w.cards), 120s))
    fail("no trace beside the ideal panel");
}

void BM_Keystroke(benchmark::State& state, Size size) {
  World& w = world(size.cards, size.containers);
  open_quiet_panels(w, w.endpoint);
  std::string ideal_text = VALUE;
  for (auto _ : state) {
    w.typed += "x";
    ideal_text += "x";
    const double in_workspace = keystroke(*w.workspace, w.typed);
    settle(*w.workspace);
    w.lists.set(true);
    const double beside = keystroke(*w.beside, ideal_text);
    w.searching.set(false);
    settle(*w.beside);
    w.lists.set(false);
    ideal_text += "x";
    const double quiet = keystroke(*w.beside, ideal_text);
    const double alone = keystroke(*w.alone, ideal_text);
    w.keys.push_back(in_workspace);
    w.beside_keys.push_back(beside);
    w.quiet_keys.push_back(quiet);
    w.alone_keys.push_back(alone);
    state.SetIterationTime(in_workspace);
  }
  state.counters["ideal_ms"] = median(w.beside_keys) * 1e3;
  state.counters["no_list_ms"] = median(w.quiet_keys) * 1e3;
  state.counters["alone_ms"] = median(w.alone_keys) * 1e3;
  state.counters["ratio"] = median(w.keys) / median(w.beside_keys);
}

// ---- a click on a card ------------------------------------------------------------------------------

// Today's trace view, as the click's reference: the page of TraceView, but every
// lane row gets the selected card's id, so that any selection renders every
// lane again. Only what a shown trace needs (the header and the track).
namespace today {

namespace trace = services::trace;
using screens::trace_view::LaneRow;
using screens::trace_view::PlacedLane;
using screens::trace_view::TraceViewProps;
using ui::el;

std::string px(double v) {
  if (v == 0) return "0";
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec != std::errc() ? "0" : std::string(buf, end);
}

ui::Element header(const TraceViewProps& p) {
  const trace::Trace& t = p.trace;
  std::uint64_t reached = 0, awaiting = 0, errored = 0;
  for (const trace::Lane& lane : t.lanes) {
    if (lane.status == trace::LaneStatus::Reached) ++reached;
    if (lane.status == trace::LaneStatus::Awaiting) ++awaiting;
    for (const trace::Block& b : lane.blocks) {
      if (trace::is_error(b.doc, p.rules)) ++errored;
    }
  }
  auto select = el("select").on_change([on_lane = p.on_lane](const std::string& v) { on_lane(v); });
  select.child(el("option").value("").selected(p.lane_id.empty()).text("containers"));
  for (const auto& [key, field] : p.lane_choices) {
    select.child(el("option").value(key).selected(key == p.lane_id).text(field));
  }
  return el("div").cls("panel-head").child(
      el("h3").text(t.key + " = " + t.value), el("span").cls("chip ok").text(std::to_string(reached) + " reached"),
      ui::when(awaiting > 0, [&] { return el("span").cls("chip warn").text(std::to_string(awaiting) + " awaiting"); }),
      ui::when(errored > 0, [&] { return el("span").cls("chip bad").text(std::to_string(errored) + " errored"); }),
      el("span").cls("chip muted").text(std::to_string(t.total) + " documents"), el("div").cls("spacer"),
      el("label").cls("rows-pick").text("rows:").child(std::move(select)));
}

ui::Element TraceView(ui::Scope&, const TraceViewProps& p) {
  const trace::Trace& t = p.trace;
  auto [lanes, width] = screens::trace_view::place(t);
  const auto ticks = screens::trace_view::axis_ticks(t.span, width);
  std::optional<std::int64_t> origin;
  if (t.span) origin = t.span->first;
  auto body = el("div").cls("trace-track").style("width:" + px(width) + "px;");
  if (!ticks.empty()) {
    auto axis = el("div").cls("trace-axis");
    for (const auto& [x, label] : ticks) axis.child(el("div").cls("tick").style("left:" + px(x) + "px;").text(label));
    body.child(std::move(axis));
  }
  for (PlacedLane& lane : lanes) {
    std::string name = lane.lane.name;
    body.child(ui::component(LaneRow, {.lane = std::move(lane),
                                       .rules = p.rules,
                                       .origin = origin,
                                       .selected = p.selected,
                                       .on_select = p.on_select})
                   .key(std::move(name)));
  }
  return el("div").cls("panel trace-panel").child(header(p), el("div").cls("trace-scroll").child(std::move(body)));
}

}  // namespace today

struct ClickProps {
  platform::Shared<services::trace::Trace> trace;
  std::vector<std::pair<std::string, std::string>> lane_choices;
  bool today;
  bool operator==(const ClickProps&) const = default;
};

// The trace view under an owner that toggles the selected card on a click, as
// the workspace does.
ui::Element ClickHost(ui::Scope& cx, const ClickProps& p) {
  cx.use_effect([] { ui::eval_script(theme::stylesheet_script()); });
  auto selected = cx.use_signal<std::optional<std::string>>(std::nullopt);
  screens::trace_view::TraceViewProps view{.trace = p.trace,
                                           .rules = {},
                                           .lane_id = "",
                                           .lane_choices = p.lane_choices,
                                           .on_lane = {},
                                           .selected = selected.read(),
                                           .on_select =
                                               [selected](std::string id) {
                                                 if (selected.peek() == id) {
                                                   selected.set(std::nullopt);
                                                 } else {
                                                   selected.set(std::move(id));
                                                 }
                                               },
                                           .on_pick_value = {}};
  return frame(p.today ? ui::component(today::TraceView, std::move(view))
                       : ui::component(screens::trace_view::TraceView, std::move(view)));
}

void open_click_windows(World& w) {
  if (w.clicks[0] != nullptr) return;
  const BesideProps shown = followed_as_the_workspace_does(w.endpoint);
  for (int today : {0, 1}) {
    const ClickProps props{shown.trace, shown.lane_choices, today == 1};
    w.clicks[today] = &open_timed(today ? "click, today" : "click", [props] { return ui::component(ClickHost, props); });
  }
  std::string pages[2];
  for (int today : {0, 1}) {
    Window& window = window_of(*w.clicks[today]);
    if (!e2e::wait_for(window, "document.querySelectorAll('.block').length === " + std::to_string(w.cards), 120s))
      fail("no trace to click");
    e2e::pump(200ms);
    auto page = e2e::eval(window, "document.querySelector('.trace-panel').outerHTML");
    if (!page || !page->is_string()) fail("no trace panel");
    pages[today] = page->get<std::string>();
  }
  if (pages[0] != pages[1]) fail("today's view does not draw the page of the trace view");
}

// A click on the card that `selector` finds: the program's share (from the
// handler's write to the batch handed to the page), from the click to the
// painted page, and the lane rows it rendered.
struct ClickSample {
  double program = 0, total = 0;
  std::uint64_t lanes = 0;
};

ClickSample click(TimedRenderer& r, const std::string& selector) {
  Window& window = window_of(r);
  const std::size_t before = r.batches.size();
  const std::uint64_t renders = root_of(r).stats().renders;
  const double start = now_s();
  if (!e2e::click(window, selector)) fail("no card " + selector);
  const double painted = painted_after(r, before);
  const BatchTimes& b = r.batches.back();
  // Every render but the owner's and the view's is a lane row's.
  return {b.end - b.caused, painted - start, root_of(r).stats().renders - renders - 2};
}

void BM_Click(benchmark::State& state, Size size) {
  World& w = world(size.cards, size.containers);
  open_click_windows(w);
  // A card of the 4th lane, then one of a lane far below (the selection moves),
  // then that one again (it goes): one, two and one lane whose selection changes.
  const int far_lane = std::min(size.containers, 40);
  const std::string first = ".trace-track > div:nth-child(5) .lane-body > .block:nth-child(10)";
  const std::string second = ".trace-track > div:nth-child(" + std::to_string(far_lane + 1) +
                             ") .lane-body > .block:nth-child(" + std::to_string(size.cards / size.containers - 5) + ")";
  for (auto _ : state) {
    double spent = 0;
    for (const std::string* card : {&first, &second, &second}) {
      for (int today : {0, 1}) {
        const ClickSample c = click(*w.clicks[today], *card);
        w.click_program[today].push_back(c.program);
        w.click_total[today].push_back(c.total);
        w.click_lanes[today] = std::max(w.click_lanes[today], c.lanes);
        if (today == 0) spent += c.total;
        e2e::pump(50ms);
      }
    }
    state.SetIterationTime(spent / 3);
  }
  state.counters["program_ms"] = median(w.click_program[0]) * 1e3;
  state.counters["today_program_ms"] = median(w.click_program[1]) * 1e3;
  state.counters["today_ms"] = median(w.click_total[1]) * 1e3;
  state.counters["lanes"] = static_cast<double>(w.click_lanes[0]);
  state.counters["today_lanes"] = static_cast<double>(w.click_lanes[1]);
}

void BM_EncodeBigBatch(benchmark::State& state, bool compact) {
  if (big_batch.empty()) {
    state.SkipWithError("no batch of the biggest trace");
    return;
  }
  std::size_t bytes = 0;
  const std::vector<ui::Mutation> as_list = compact ? std::vector<ui::Mutation>() : big_batch.to_vector();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (compact) {
      const std::string script = ui::desktop::page_script(big_batch);
      bytes = script.size();
    } else {
      const std::string script = "window.__qor.apply(" +
                                 ui::to_json(as_list).dump(-1, ' ', false, json::error_handler_t::replace) + ");";
      bytes = script.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  encode_ms[compact ? 0 : 1] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                               static_cast<double>(state.iterations());
  state.counters["mutations"] = static_cast<double>(big_batch.size());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void print_summary() {
  std::printf("\nA trace in the real window (medians of %d after a first follow; targets at 10,000 cards: result to "
              "paint <= 800 ms, the program's share <= 150 ms, a keystroke <= 1.20 x the ideal panel over the same "
              "trace):\n",
              SAMPLES);
  std::printf("  %6s %9s %12s %9s %9s %9s %9s %11s %9s %9s %9s %9s %6s %9s %9s\n", "cards", "mutations",
              "result→paint", "program", "render", "encode", "web", "its script", "rss", "web rss", "key", "ideal",
              "ratio", "no list", "alone");
  for (const Size& size : SIZES) {
    auto found = worlds.find(size.cards);
    if (found == worlds.end() || found->second.follows.empty()) continue;
    const World& w = found->second;
    auto ms = [&](auto field) { return median_of(w.follows, field) * 1e3; };
    std::printf("  %6d %9zu %10.1fms %7.1fms %7.1fms %7.1fms %7.1fms %9.1fms %7.1fMi %7.1fMi %7.1fms %7.1fms %6.2f "
                "%7.1fms %7.1fms\n",
                w.cards, w.mutations, ms([](auto& s) { return s.total; }), ms([](auto& s) { return s.program; }),
                ms([](auto& s) { return s.render; }), ms([](auto& s) { return s.encode; }),
                ms([](auto& s) { return s.web; }), ms([](auto& s) { return s.script; }),
                static_cast<double>(w.rss) / 1024.0, static_cast<double>(w.web_rss) / 1024.0, median(w.keys) * 1e3,
                median(w.beside_keys) * 1e3, w.keys.empty() ? 0.0 : median(w.keys) / median(w.beside_keys),
                median(w.quiet_keys) * 1e3, median(w.alone_keys) * 1e3);
  }
  for (const Size& size : SIZES) {
    auto found = worlds.find(size.cards);
    if (found == worlds.end() || found->second.follows.empty()) continue;
    const World& w = found->second;
    const FollowSample& first = w.first;
    const double later = median_of(w.follows, [](auto& s) { return s.program; });
    std::printf("  first follow in a new window, %d cards: result to paint %.1f ms, the program's share %.1f ms "
                "(render %.1f, encode %.1f, %ld page faults), its script %.1f ms; %.2f x a later follow's share "
                "(%.1f ms, %.0f page faults); the batch took %.1f MB; the main thread's CPU in it: user %.1f ms, "
                "%.2f x a later follow's %.1f ms, system %.1f ms beside %.1f ms\n",
                size.cards, first.total * 1e3, first.program * 1e3, first.render * 1e3, first.encode * 1e3,
                first.faults, first.script * 1e3, first.program / later, later * 1e3,
                median_of(w.follows, [](auto& s) { return static_cast<double>(s.faults); }),
                static_cast<double>(first.batch_bytes) / 1e6, first.user * 1e3,
                first.user / median_of(w.follows, [](auto& s) { return s.user; }),
                median_of(w.follows, [](auto& s) { return s.user; }) * 1e3, first.system * 1e3,
                median_of(w.follows, [](auto& s) { return s.system; }) * 1e3);
    std::printf("  the same number of page faults beyond a later follow's, each the first touch of a fresh page and "
                "nothing else: %.1f ms here (median of 3); the first follow's share beside a later one's with that "
                "added (the ideal): %.2f x\n",
                w.fresh_ms, first.program / (later + w.fresh_ms / 1e3));
  }
  for (const Size& size : SIZES) {
    auto found = worlds.find(size.cards);
    if (found == worlds.end() || found->second.click_program[0].empty()) continue;
    const World& w = found->second;
    std::printf("  a click on a card, %d cards (medians of %zu): the program's share %.1f ms, click to paint %.1f ms, "
                "at most %llu lane rows rendered; today's view (the id to every lane) %.1f ms, %.1f ms, %llu lane "
                "rows; ratio %.2f (program), %.2f (to paint)\n",
                size.cards, w.click_program[0].size(), median(w.click_program[0]) * 1e3, median(w.click_total[0]) * 1e3,
                static_cast<unsigned long long>(w.click_lanes[0]), median(w.click_program[1]) * 1e3,
                median(w.click_total[1]) * 1e3, static_cast<unsigned long long>(w.click_lanes[1]),
                median(w.click_program[0]) / median(w.click_program[1]),
                median(w.click_total[0]) / median(w.click_total[1]));
  }
  if (encode_ms[0] > 0 && encode_ms[1] > 0) {
    std::printf("  the %zu-mutation batch as the page's script: %.1f ms, beside %.1f ms as a JSON tree (ratio %.2f)\n",
                big_batch.size(), encode_ms[0], encode_ms[1], encode_ms[0] / encode_ms[1]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench_support::under_display(argc, argv, "trace_render_bench")) return 1;

  TimingExecutor executor;
  rt::ExecutorScope installed(executor);
  session = std::make_unique<e2e::Session>();
  sign_in = std::make_unique<test_support::FakeSignIn>();

  for (const Size& size : SIZES) {
    const std::string n = std::to_string(size.cards);
    benchmark::RegisterBenchmark(("BM_Follow/cards:" + n).c_str(), BM_Follow, size)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(SAMPLES);
    benchmark::RegisterBenchmark(("BM_Keystroke/cards:" + n).c_str(), BM_Keystroke, size)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(SAMPLES);
    benchmark::RegisterBenchmark(("BM_Click/cards:" + n).c_str(), BM_Click, size)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(SAMPLES);
  }
  benchmark::RegisterBenchmark("BM_EncodeBigBatch/compact", BM_EncodeBigBatch, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_EncodeBigBatch/json_tree", BM_EncodeBigBatch, false)
      ->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  close_windows();
  sign_in.reset();
  session.reset();
  return 0;
}

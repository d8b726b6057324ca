/*
 * Lets a test drive real windows by turning the GLib main loop itself: wait_until repeats
 * main-context iterations until a predicate holds or a one-shot timer sets a flag, and pump, eval,
 * wait_painted, wait_for and snapshot are all built on it. eval and snapshot give WebKit a
 * heap-held shared_ptr to a result record, so a reply that arrives after the caller gave up still
 * has somewhere to land. The query and event helpers wrap a script around a selector quoted by js
 * and read back its JSON. Dialog counts are stored on each web view as object data, and wait_until
 * attaches the counter on every turn.
 */
#include "support/e2e.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "platform/json.hpp"
#include "support/az_fixture.hpp"

namespace e2e {
namespace {

// Each web view's dialog count is packed into its object-data pointer under this key; a view never
// counted reads as null, which is 0.
constexpr const char* DIALOG_COUNT = "qor-e2e-dialogs";

// Returning TRUE marks the signal as handled, so WebKit shows nothing, and the count goes up by
// one per dialog.
gboolean count_dialog(WebKitWebView* view, WebKitScriptDialog*, gpointer) {
  auto n = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), DIALOG_COUNT));
  g_object_set_data(G_OBJECT(view), DIALOG_COUNT, GINT_TO_POINTER(n + 1));
  return TRUE;  // handled: nothing is shown
}

// Counts dialogs of every web view, from its first load on.
void watch_dialogs(Window& window) {
  WebKitWebView* view = window.web_view();
  // The marker makes repeat calls do nothing; wait_until calls this on every loop turn, and
  // without it each call would connect one more handler, so a single dialog would be counted many
  // times.
  if (g_object_get_data(G_OBJECT(view), "qor-e2e-watched") != nullptr) return;
  g_object_set_data(G_OBJECT(view), "qor-e2e-watched", GINT_TO_POINTER(1));
  g_signal_connect(view, "script-dialog", G_CALLBACK(count_dialog), nullptr);
}

// Only a literal true counts as success, so a missing element, a thrown script and a timed-out
// eval all give false.
bool dispatch(Window& window, const std::string& selector, const std::string& action) {
  auto r = eval(window, "(function(){var el=document.querySelector(" + js(selector) +
                            ");if(!el)return false;" + action + "return true;})()");
  return r && r->is_boolean() && r->get<bool>();
}

}  // namespace

Session::Session() {
  // The pid keeps parallel test processes apart; remove_all clears a folder left by an earlier
  // process that had the same pid.
  home_ = std::filesystem::temp_directory_path() / ("qor-e2e-" + std::to_string(getpid()));
  std::filesystem::remove_all(home_);
  std::filesystem::create_directories(home_);
  // Each previous value, or nullopt when the variable was unset, is saved before it is
  // overwritten, so the destructor can put back or unset exactly what was there.
  const std::pair<const char*, std::filesystem::path> vars[] = {
      {"HOME", home_}, {"XDG_CONFIG_HOME", home_ / ".config"}, {"XDG_DATA_HOME", home_ / ".local/share"}};
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  const char* old = std::getenv("DISABLE_UPDATE_CHECK");
  saved_.emplace_back("DISABLE_UPDATE_CHECK", old ? std::optional<std::string>(old) : std::nullopt);
  setenv("DISABLE_UPDATE_CHECK", "1", 1);
  if (std::getenv("QOR_AZ_SCENARIO") == nullptr) no_az_ = std::make_unique<test_support::WithoutAz>();
  // A missing display aborts the whole test process instead of failing a single test.
  if (!ui::desktop::init()) {
    std::fprintf(stderr, "e2e: no display (run under xvfb-run)\n");
    std::abort();
  }
}

Session::~Session() {
  // Windows are closed first, and pump gives the main loop 50 ms to run what the closes queued,
  // before the environment is restored and the home folder removed.
  for (Window* w : ui::desktop::windows()) ui::desktop::close_window(*w);
  pump(50ms);
  for (const auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  bool timed_out = false;
  // The timer sets timed_out and returns G_SOURCE_REMOVE, so it fires at most once.
  guint timer = g_timeout_add(static_cast<guint>(timeout.count()),
                              [](gpointer flag) {
                                *static_cast<bool*>(flag) = true;
                                return G_SOURCE_REMOVE;
                              },
                              &timed_out);
  for (Window* w : ui::desktop::windows()) watch_dialogs(*w);
  while (!done() && !timed_out) {
    // A blocking iteration sleeps until some source is ready; the timer guarantees a wake-up by
    // the deadline at the latest.
    g_main_context_iteration(nullptr, TRUE);
    for (Window* w : ui::desktop::windows()) watch_dialogs(*w);
  }
  // A timer that has not fired is removed so it cannot later write into timed_out after this frame
  // is gone; one that fired has already removed itself.
  if (!timed_out) g_source_remove(timer);
  // done() is asked once more, so a predicate that became true on the same turn as the timeout
  // still reports success.
  return done();
}

void pump(std::chrono::milliseconds d) {
  bool over = false;
  // Nothing sets `over`, so the wait always runs the full `d`.
  wait_until([&] { return over; }, d);
  (void)over;
}

std::expected<nlohmann::json, std::string> eval(Window& window, const std::string& script,
                                                std::chrono::milliseconds timeout) {
  struct Result {
    bool done = false;
    // The value starts as "timed out", so if the callback has not run by the deadline, this error
    // is what the caller gets.
    std::expected<nlohmann::json, std::string> value = std::unexpected(std::string("timed out"));
  };
  // Shared with the callback, which may come after a time-out.
  auto result = std::make_shared<Result>();
  webkit_web_view_evaluate_javascript(
      window.web_view(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        // The callback owns the heap copy of the shared_ptr and frees it on return, so Result
        // lives until both sides are finished with it.
        std::unique_ptr<std::shared_ptr<Result>> holder(static_cast<std::shared_ptr<Result>*>(data));
        Result& r = **holder;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
        r.done = true;
        // A null value means the script threw or the evaluation failed; the GError text becomes
        // the error.
        if (value == nullptr) {
          r.value = std::unexpected(std::string(error != nullptr ? error->message : "evaluation failed"));
          if (error != nullptr) g_error_free(error);
          return;
        }
        if (jsc_value_is_undefined(value)) {
          r.value = nlohmann::json();
        } else {
          gchar* text = jsc_value_to_json(value, 0);
          // If the value gives no JSON text, "null" is parsed in its place.
          auto parsed = platform::json::parse(text != nullptr ? text : "null");
          g_free(text);
          r.value = parsed ? std::expected<nlohmann::json, std::string>(*parsed)
                           : std::unexpected("unreadable result: " + parsed.error());
        }
        g_object_unref(value);
      },
      new std::shared_ptr<Result>(result));
  // wait_until's result is not needed: on a timeout, Result still holds its initial error.
  wait_until([&] { return result->done; }, timeout);
  return result->value;
}

bool wait_painted(Window& window, std::chrono::milliseconds timeout) {
  return wait_until([&] { return window.painted(); }, timeout);
}

bool wait_for(Window& window, const std::string& expression, std::chrono::milliseconds timeout) {
  // The deadline is checked only between attempts, and each eval gets the whole timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The !!( ) wrapper turns any truthy value into true, such as a found element; a thrown
    // expression is an eval error and is simply tried again.
    auto r = eval(window, "!!(" + expression + ")", timeout);
    if (r && r->is_boolean() && r->get<bool>()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(20ms);
  }
}

std::size_t count(Window& window, const std::string& selector) {
  auto r = eval(window, "document.querySelectorAll(" + js(selector) + ").length");
  // A failed eval gives 0, the same as no match.
  return r && r->is_number() ? r->get<std::size_t>() : 0;
}

std::optional<std::string> text(Window& window, const std::string& selector) {
  auto r = eval(window, "(function(){var el=document.querySelector(" + js(selector) +
                            ");return el?el.textContent:null;})()");
  // No element (null) and a failed eval both give nullopt; an element with no text gives "".
  if (!r || !r->is_string()) return std::nullopt;
  return r->get<std::string>();
}

bool click(Window& window, const std::string& selector) {
  return dispatch(window, selector,
                  "el.dispatchEvent(new MouseEvent('click',{bubbles:true,cancelable:true,view:window}));");
}

bool input(Window& window, const std::string& selector, const std::string& value) {
  return dispatch(window, selector,
                  "el.focus();el.value=" + js(value) + ";el.dispatchEvent(new InputEvent('input',{bubbles:true}));");
}

bool change(Window& window, const std::string& selector, const std::string& value) {
  return dispatch(window, selector,
                  "el.value=" + js(value) + ";el.dispatchEvent(new Event('change',{bubbles:true}));");
}

bool key(Window& window, const std::string& selector, const std::string& key_name) {
  return dispatch(window, selector,
                  "el.dispatchEvent(new KeyboardEvent('keydown',{key:" + js(key_name) + ",bubbles:true}));");
}

int dialogs(Window& window) {
  // Gives 0 for a view that was never watched or opened no dialogs.
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window.web_view()), DIALOG_COUNT));
}

std::expected<std::filesystem::path, std::string> snapshot(Window& window, const std::string& name) {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    std::string error;
  };
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      window.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> holder(static_cast<std::shared_ptr<Shot>*>(data));
        Shot& s = **holder;
        GError* error = nullptr;
        s.surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &error);
        if (error != nullptr) {
          s.error = error->message;
          g_error_free(error);
        }
        s.done = true;
      },
      new std::shared_ptr<Shot>(shot));
  // Uses the default TIMEOUT.
  if (!wait_until([&] { return shot->done; })) return std::unexpected(std::string("snapshot timed out"));
  if (shot->surface == nullptr) return std::unexpected("snapshot failed: " + shot->error);
  const std::filesystem::path dir = std::filesystem::path(QOR_BINARY_DIR) / "snapshots";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / (name + ".png");
  const cairo_status_t status = cairo_surface_write_to_png(shot->surface, file.c_str());
  // The surface is destroyed whether or not the write succeeded.
  cairo_surface_destroy(shot->surface);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(std::string(cairo_status_to_string(status)));
  return file;
}

std::string js(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace e2e

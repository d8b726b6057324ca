/*
 * Sets the process PATH at start-up from three sources: the login shell's own PATH, the inherited
 * one, and a fixed list of folders plus a per-user tools folder under the home directory.
 * `adopt_login_path` reads PATH and SHELL, and then `ask_login_shell` runs the shell on a private
 * GLib main context that is bounded by a timer. `merge_search_path` then joins the sources,
 * keeping only the first occurrence of each folder, so the login shell's folders take precedence.
 * A failing shell or a missing variable only removes that source.
 */
#include "services/env.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "platform/dirs.hpp"
#include "platform/text.hpp"

namespace services::env {
namespace {

// An environment variable that is set and valid UTF-8.
std::optional<std::string> read_var(const char* name) {
  // An unset variable or one that is not valid UTF-8 both yield nothing, and the caller uses its
  // fallback.
  const char* v = std::getenv(name);
  if (v == nullptr || !platform::text::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The login shell's search path: its standard output when it exits with status 0
// within `limit`, else nothing. A shell still running at the limit is killed with
// everything it started (it runs in a process group of its own).
std::optional<std::string> ask_login_shell(const std::string& shell, std::chrono::milliseconds limit) {
  // A private context, pushed as the thread default, so that the communicate callback and the
  // timer are dispatched only by this function's loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);

  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  // `setpgid(0, 0)` makes the shell the leader of a new group whose id is its pid, which is what
  // lets `kill(-pid)` reach its descendants.
  g_subprocess_launcher_set_child_setup(launcher, [](gpointer) { setpgid(0, 0); }, nullptr, nullptr);
  const std::string command(LOGIN_PATH_COMMAND);
  const gchar* argv[] = {shell.c_str(), "-lc", command.c_str(), nullptr};
  // If the spawn fails, `child` is null and the result stays empty.
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
  g_object_unref(launcher);

  std::optional<std::string> result;
  if (child != nullptr) {
    // `Run` lives on this stack frame. The function does not return before `finished` is set, so
    // the callback's writes always land while the frame exists.
    struct Run {
      bool finished = false, timed_out = false;
      GBytes* out = nullptr;
    } run;
    GCancellable* cancel = g_cancellable_new();
    g_subprocess_communicate_async(
        child, nullptr, cancel,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Run*>(data);
          g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &r->out, nullptr, nullptr);
          r->finished = true;
        },
        &run);
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) {
          static_cast<Run*>(data)->timed_out = true;
          return G_SOURCE_REMOVE;
        },
        &run, nullptr);
    g_source_attach(timer, context);

    while (!run.finished && !run.timed_out) g_main_context_iteration(context, TRUE);

    if (!run.finished) {
      // Too slow: end the whole group, stop reading and reap the shell.
      if (const gchar* id = g_subprocess_get_identifier(child)) kill(-static_cast<pid_t>(std::atoll(id)), SIGKILL);
      g_subprocess_force_exit(child);
      g_cancellable_cancel(cancel);
      while (!run.finished) g_main_context_iteration(context, TRUE);
      g_subprocess_wait(child, nullptr, nullptr);
    } else if (g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0 && run.out != nullptr) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(run.out, &size));
      result = platform::text::decode_lossy(std::string_view(data == nullptr ? "" : data, size));
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    if (run.out != nullptr) g_bytes_unref(run.out);
    g_object_unref(cancel);
    g_object_unref(child);
  }

  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

}  // namespace

std::string merge_search_path(const std::vector<std::string_view>& sources) {
  std::set<std::string_view, std::less<>> seen;
  std::string merged;
  for (std::string_view source : sources) {
    // Using `<=` also visits the piece after a trailing colon: "a::b:" yields "a", "", "b" and "",
    // and the empty pieces are dropped.
    for (size_t start = 0; start <= source.size();) {
      size_t colon = source.find(':', start);
      if (colon == std::string_view::npos) colon = source.size();
      std::string_view piece = platform::text::trim(source.substr(start, colon - start));
      start = colon + 1;
      // A NUL cannot stand in an environment variable; such a piece is no folder.
      if (piece.empty() || piece.find('\0') != std::string_view::npos) continue;
      // The first occurrence wins: {"/x:/y", "/y:/z"} merges to "/x:/y:/z".
      if (!seen.insert(piece).second) continue;
      if (!merged.empty()) merged += ':';
      merged += piece;
    }
  }
  return merged;
}

void adopt_login_path() { adopt_login_path(LOGIN_SHELL_LIMIT); }

void adopt_login_path(std::chrono::milliseconds shell_limit) {
  const std::string inherited = read_var("PATH").value_or("");
  const std::string shell = read_var("SHELL").value_or(std::string(DEFAULT_SHELL));

  std::string login;
  if (auto out = ask_login_shell(shell, shell_limit)) login = std::string(platform::text::trim(*out));

  std::string extra;
  for (std::string_view dir : FALLBACK_PATH_DIRS) {
    if (!extra.empty()) extra += ':';
    extra += dir;
  }
  if (auto home = platform::dirs::home()) {
    extra += ':';
    extra += platform::text::decode_lossy((*home / USER_TOOLS_DIR).string());
  }

  // Login shell folders come first, then the inherited ones, then the fallbacks, and `setenv`
  // overwrites any existing PATH.
  setenv("PATH", merge_search_path({login, inherited, extra}).c_str(), 1);
}

}  // namespace services::env

#include "platform/process.hpp"
#include "platform/text.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace platform::process {
namespace {

struct ArgvView {
  std::vector<const char*> pointers;
  explicit ArgvView(const std::vector<std::string>& argv) {
    for (const auto& a : argv) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
  }
};

StartError start_error(GError* error) {
  StartError e{error->domain == G_SPAWN_ERROR && error->code == G_SPAWN_ERROR_NOENT, error->message};
  g_error_free(error);
  return e;
}

// Runs in the child between fork and exec: only async-signal-safe calls here.
void own_process_group(gpointer) { ::setpgid(0, 0); }

std::expected<GSubprocess*, StartError> spawn(const std::vector<std::string>& argv, GSubprocessFlags flags,
                                              bool own_group = false) {
  if (argv.empty()) return std::unexpected(StartError{false, "no program given"});
  ArgvView view(argv);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
  if (own_group) g_subprocess_launcher_set_child_setup(launcher, own_process_group, nullptr, nullptr);
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, view.pointers.data(), &error);
  g_object_unref(launcher);
  if (child == nullptr) return std::unexpected(start_error(error));
  return child;
}

pid_t pid_of(GSubprocess* child) {
  const char* id = g_subprocess_get_identifier(child);
  return id ? static_cast<pid_t>(std::atol(id)) : 0;
}

// Reads both pipes of `child` until they close, on a main context of the
// calling thread's own; past `limit`, kills the child's process group.
struct Communication {
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* error = nullptr;
  bool timed_out = false;
};

Communication communicate(GSubprocess* child, std::optional<std::chrono::milliseconds> limit) {
  struct State {
    Communication result;
    GCancellable* cancel = g_cancellable_new();
    pid_t group = 0;
    bool done = false;
  } state;
  state.group = pid_of(child);

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  g_subprocess_communicate_async(
      child, nullptr, state.cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &s->result.out, &s->result.err,
                                        &s->result.error);
        s->done = true;
      },
      &state);
  GSource* timer = nullptr;
  if (limit) {
    timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(limit->count(), 0)));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<State*>(data);
          s->result.timed_out = true;
          if (s->group > 0) ::kill(-s->group, SIGKILL);
          // A process that left the group may still hold the pipes open.
          g_cancellable_cancel(s->cancel);
          return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(timer, context);
  }
  while (!state.done) g_main_context_iteration(context, TRUE);
  if (timer != nullptr) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_object_unref(state.cancel);
  return state.result;
}

std::string take_bytes(GBytes* bytes) {
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text = platform::text::decode_lossy(std::string_view(data ? data : "", size));
  g_bytes_unref(bytes);
  return text;
}

}  // namespace

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::string Finished::describe() const {
  if (timed_out_after) return "timed out after " + duration_text(*timed_out_after);
  if (signal) return "was killed by signal " + std::to_string(*signal);
  return "exited with status " + std::to_string(exit_status.value_or(-1));
}

namespace {

// How the child ended, after `talk` has read its pipes to their end.
Finished finish(GSubprocess* child, Communication talk) {
  Finished finished;
  if (talk.error == nullptr) {
    finished.out = take_bytes(talk.out);
    finished.err = take_bytes(talk.err);
  } else {
    finished.err = std::string("reading the output failed: ") + talk.error->message;
    g_error_free(talk.error);
  }
  g_subprocess_wait(child, nullptr, nullptr);
  if (g_subprocess_get_if_exited(child)) {
    finished.exit_status = g_subprocess_get_exit_status(child);
  } else if (g_subprocess_get_if_signaled(child)) {
    finished.signal = g_subprocess_get_term_sig(child);
  }
  return finished;
}

}  // namespace

std::expected<Finished, StartError> run(const std::vector<std::string>& argv,
                                        std::optional<std::chrono::milliseconds> limit) {
  // Without a STDIN flag GSubprocess connects standard input to /dev/null.
  auto child = spawn(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
                     /*own_group=*/true);
  if (!child) return std::unexpected(child.error());

  // Reads both pipes together until both close; then waits for the exit.
  const Communication talk = communicate(*child, limit);
  Finished finished = finish(*child, talk);
  g_object_unref(*child);
  // Past its limit, how it ended and what it wrote tell nothing.
  if (talk.timed_out) {
    Finished stopped;
    stopped.timed_out_after = limit;
    return stopped;
  }
  return finished;
}

std::expected<pid_t, StartError> start(const std::vector<std::string>& argv) {
  // Standard output and error are inherited unless piped.
  auto child = spawn(argv, G_SUBPROCESS_FLAGS_STDIN_INHERIT);
  if (!child) return std::unexpected(child.error());
  const pid_t pid = pid_of(*child);
  // GSubprocess watches its child from GLib's worker thread and reaps it on
  // exit; that watch keeps its own reference, so ours can go now.
  g_object_unref(*child);
  return pid;
}

std::expected<pid_t, StartError> start_watched(const std::vector<std::string>& argv, OnEnd on_end) {
  auto child = spawn(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_INHERIT | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  if (!child) return std::unexpected(child.error());
  const pid_t pid = pid_of(*child);
  try {
    std::thread([child = *child, on_end = std::move(on_end)] {
      Finished finished = finish(child, communicate(child, std::nullopt));
      g_object_unref(child);
      if (on_end) on_end(std::move(finished));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to watch it: the child runs on unwatched (GLib still reaps it).
    g_object_unref(*child);
  }
  return pid;
}

}  // namespace platform::process

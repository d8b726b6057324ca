#include "platform/process.hpp"
#include "platform/text.hpp"

#include <gio/gio.h>

#include <cstdlib>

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

std::expected<GSubprocess*, StartError> spawn(const std::vector<std::string>& argv, GSubprocessFlags flags) {
  if (argv.empty()) return std::unexpected(StartError{false, "no program given"});
  ArgvView view(argv);
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_newv(view.pointers.data(), flags, &error);
  if (child == nullptr) return std::unexpected(start_error(error));
  return child;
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

std::string Finished::describe() const {
  if (signal) return "was killed by signal " + std::to_string(*signal);
  return "exited with status " + std::to_string(exit_status.value_or(-1));
}

std::expected<Finished, StartError> run(const std::vector<std::string>& argv) {
  // Without a STDIN flag GSubprocess connects standard input to /dev/null.
  auto child = spawn(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  if (!child) return std::unexpected(child.error());

  Finished finished;
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* error = nullptr;
  // Reads both pipes together until both close and the child has exited.
  if (g_subprocess_communicate(*child, nullptr, nullptr, &out, &err, &error)) {
    finished.out = take_bytes(out);
    finished.err = take_bytes(err);
  } else {
    finished.err = std::string("reading the output failed: ") + error->message;
    g_error_free(error);
    g_subprocess_wait(*child, nullptr, nullptr);
  }
  if (g_subprocess_get_if_exited(*child)) {
    finished.exit_status = g_subprocess_get_exit_status(*child);
  } else if (g_subprocess_get_if_signaled(*child)) {
    finished.signal = g_subprocess_get_term_sig(*child);
  }
  g_object_unref(*child);
  return finished;
}

std::expected<pid_t, StartError> start(const std::vector<std::string>& argv) {
  // Standard output and error are inherited unless piped.
  auto child = spawn(argv, G_SUBPROCESS_FLAGS_STDIN_INHERIT);
  if (!child) return std::unexpected(child.error());
  const char* id = g_subprocess_get_identifier(*child);
  pid_t pid = id ? static_cast<pid_t>(std::atol(id)) : 0;
  // GSubprocess watches its child from GLib's worker thread and reaps it on
  // exit; that watch keeps its own reference, so ours can go now.
  g_object_unref(*child);
  return pid;
}

}  // namespace platform::process

#include "platform/process.hpp"
#include "platform/text.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

namespace platform::process {
namespace {

using Clock = std::chrono::steady_clock;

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

// ---- children that reap themselves (GSubprocess) ------------------------------------

std::expected<GSubprocess*, StartError> spawn(const std::vector<std::string>& argv, GSubprocessFlags flags) {
  if (argv.empty()) return std::unexpected(StartError{false, "no program given"});
  ArgvView view(argv);
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_newv(view.pointers.data(), flags, &error);
  if (child == nullptr) return std::unexpected(start_error(error));
  return child;
}

pid_t pid_of(GSubprocess* child) {
  const char* id = g_subprocess_get_identifier(child);
  return id ? static_cast<pid_t>(std::atol(id)) : 0;
}

// ---- children that this module reaps -------------------------------------------------
//
// Until a child is reaped its process id, and so the number of the process
// group it leads, stays taken, also after it has ended; no other process can
// have either. Signals to the group are therefore sent only before the reap,
// which happens on the thread that sends them.

// Runs in the child between fork and exec: only async-signal-safe calls here.
void own_process_group(gpointer) { ::setpgid(0, 0); }

struct Child {
  pid_t pid = 0;
  int pidfd = -1;  // readable once the child has ended; -1 where the kernel has none
  int out = -1;    // read end of its standard output, when captured
  int err = -1;    // read end of its standard error
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts `argv` with standard error piped, and standard output piped too when
// `capture_out` (standard input then from /dev/null; otherwise the program's
// own standard input and output). The child is left for `reap`.
std::expected<Child, StartError> spawn_unreaped(const std::vector<std::string>& argv, bool capture_out,
                                                bool own_group) {
  if (argv.empty()) return std::unexpected(StartError{false, "no program given"});
  ArgvView view(argv);
  int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CLOEXEC_PIPES;
  if (!capture_out) flags |= G_SPAWN_CHILD_INHERITS_STDIN;  // else from /dev/null
  Child child;
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean started = g_spawn_async_with_pipes_and_fds(
      nullptr, view.pointers.data(), nullptr, static_cast<GSpawnFlags>(flags), own_group ? own_process_group : nullptr,
      nullptr, -1, -1, -1, nullptr, nullptr, 0, &pid, nullptr, capture_out ? &child.out : nullptr, &child.err, &error);
  if (!started) return std::unexpected(start_error(error));
  // GLib returns once the child has run its program, so it leads its group by now.
  child.pid = pid;
  child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
  for (int fd : {child.out, child.err}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return child;
}

// Whether the child runs, has ended (it stays unreaped), or is no longer
// there to wait for: reaped by someone else, which nothing in this program does.
enum class ChildState { Running, Ended, Gone };
ChildState state_of(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD ? ChildState::Gone : ChildState::Running;
  }
  return info.si_pid == pid ? ChildState::Ended : ChildState::Running;
}
bool has_ended(pid_t pid) { return state_of(pid) != ChildState::Running; }

// Waits for the child's end and reaps it, noting how it ended.
void reap(Child& child, Finished& finished) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(child.pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  close_fd(child.pidfd);
  if (got != child.pid) return;
  if (WIFEXITED(status)) {
    finished.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    finished.signal = WTERMSIG(status);
  }
}

// Reads what `fd` holds now, at most a few MiB, keeping it in `keep` up to
// `keep_max` bytes in all. False once the stream has closed (or failed).
bool read_available(int fd, std::string* keep, std::size_t keep_max) {
  char buffer[64 * 1024];
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (keep != nullptr && keep->size() < keep_max) {
        keep->append(buffer, std::min(static_cast<std::size_t>(n), keep_max - keep->size()));
      }
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

// One wait for any of `streams` to have something, or for the child to end,
// at most `wait_ms` (-1: no bound). Streams that have closed are closed here
// and set to -1.
void wait_once(Child& child, std::initializer_list<std::pair<int*, std::string*>> streams, std::size_t keep_max,
               bool watch_end, int wait_ms) {
  pollfd fds[3];
  nfds_t n = 0;
  for (const auto& [fd, keep] : streams) {
    if (*fd >= 0) fds[n++] = {*fd, POLLIN, 0};
  }
  if (watch_end && child.pidfd >= 0) {
    fds[n++] = {child.pidfd, POLLIN, 0};
  } else if (watch_end) {
    // Without a pidfd nothing tells of the end: look again now and then.
    wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
  }
  if (::poll(fds, n, wait_ms) <= 0) return;
  for (const auto& [fd, keep] : streams) {
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].fd == *fd && fds[i].revents != 0 && !read_available(*fd, keep, keep_max)) close_fd(*fd);
    }
  }
}

std::string decoded(const std::string& bytes) { return platform::text::decode_lossy(bytes); }

// Reports the watched child's end, then reads its standard error on until
// whatever else holds it lets go.
void watch(Child child, OnEnd on_end) {
  std::string kept;
  while (!has_ended(child.pid)) wait_once(child, {{&child.err, &kept}}, MAX_WATCHED_ERROR, true, -1);
  // What the child wrote before it ended is in the pipe by now.
  if (child.err >= 0 && !read_available(child.err, &kept, MAX_WATCHED_ERROR)) close_fd(child.err);
  Finished finished;
  reap(child, finished);
  finished.err = decoded(kept);
  kept = std::string();
  if (on_end) on_end(std::move(finished));
  on_end = nullptr;
  while (child.err >= 0) wait_once(child, {{&child.err, nullptr}}, 0, false, -1);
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

std::expected<Finished, StartError> run(const std::vector<std::string>& argv,
                                        std::optional<std::chrono::milliseconds> limit) {
  auto child = spawn_unreaped(argv, /*capture_out=*/true, /*own_group=*/true);
  if (!child) return std::unexpected(child.error());

  // Both pipes are read together until both close and the child has ended.
  std::string out, err;
  const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  bool ended = false, timed_out = false;
  for (;;) {
    ended = ended || has_ended(child->pid);
    if (ended && child->out < 0 && child->err < 0) break;
    int wait_ms = -1;
    if (limit) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(left, 60'000));
    }
    wait_once(*child, {{&child->out, &out}, {&child->err, &err}}, SIZE_MAX, !ended, wait_ms);
  }
  if (timed_out && state_of(child->pid) != ChildState::Gone) {
    // Not reaped yet: the number still names this child's group and no other.
    ::kill(-child->pid, SIGKILL);
    ::kill(child->pid, SIGKILL);
  }
  // A process that left the group may still hold the pipes open.
  close_fd(child->out);
  close_fd(child->err);
  Finished finished;
  reap(*child, finished);
  // Past its limit, how it ended and what it wrote tell nothing.
  if (timed_out) {
    Finished stopped;
    stopped.timed_out_after = limit;
    return stopped;
  }
  finished.out = decoded(out);
  finished.err = decoded(err);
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
  // The watching thread starts the child itself, so a child is never left
  // without one to reap it.
  std::promise<std::expected<pid_t, StartError>> started;
  std::future<std::expected<pid_t, StartError>> result = started.get_future();
  try {
    std::thread([argv, on_end = std::move(on_end), started = std::move(started)]() mutable {
      auto child = spawn_unreaped(argv, /*capture_out=*/false, /*own_group=*/false);
      if (!child) {
        started.set_value(std::unexpected(child.error()));
        return;
      }
      started.set_value(child->pid);
      watch(*child, std::move(on_end));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(StartError{false, std::string("no thread to watch it: ") + e.what()});
  }
  return result.get();
}

}  // namespace platform::process

#pragma once
// Child processes over GLib's GSubprocess.
//
// A program is started by name (found through PATH) or by path, with its
// arguments handed over one by one: no shell ever sees them.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::process {

// Why a child could not be started.
struct StartError {
  bool not_found = false;  // no such program (on PATH, or at the given path)
  std::string message;     // the operating system's text
};

// A child that ran to its end.
struct Finished {
  std::optional<int> exit_status;  // set when it exited
  std::optional<int> signal;       // set when a signal ended it
  // Set when the child was stopped at its time limit (then neither of the above is).
  std::optional<std::chrono::milliseconds> timed_out_after;
  std::string out, err;            // captured output, as UTF-8 (invalid sequences become U+FFFD)

  bool success() const { return exit_status == 0; }
  // "exited with status 3", "was killed by signal 9" or "timed out after 60 s".
  std::string describe() const;
};

// "60 s" for whole seconds, else "250 ms".
std::string duration_text(std::chrono::milliseconds);

// Runs `argv` (program first) in a process group of its own, with standard
// input from /dev/null, captures both outputs in full and waits for the end.
// With a `limit`, a child still running when it has passed is killed together
// with its process group (whatever it started, unless that left the group), and
// the result says it timed out; the output it wrote by then is dropped. The
// child is reaped only after that kill, so the group's number cannot have
// passed to another process by then.
std::expected<Finished, StartError> run(const std::vector<std::string>& argv,
                                        std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Starts `argv` with the program's own standard input, output and error and
// returns its process id at once. Nobody waits for it; once it has exited it
// is reaped in the background, so it never lingers as a finished process.
std::expected<pid_t, StartError> start(const std::vector<std::string>& argv);

// The most of a watched child's standard error that is kept; the rest is read
// and dropped.
inline constexpr std::size_t MAX_WATCHED_ERROR = 64 * 1024;

// Starts `argv` like `start`, but with its standard error captured, and
// returns its process id at once. A thread of its own waits for the child,
// however long it runs, and calls `on_end` (on that thread) as soon as the
// child has ended, with how it ended and the first MAX_WATCHED_ERROR bytes it
// wrote on standard error (`out` stays empty). A process it left behind that
// still holds that stream does not hold the report back; the thread reads on
// until that process lets go, so its writes never fail, and keeps nothing more.
using OnEnd = std::function<void(Finished)>;
std::expected<pid_t, StartError> start_watched(const std::vector<std::string>& argv, OnEnd on_end);

}  // namespace platform::process

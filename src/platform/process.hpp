#pragma once
// Child processes over GLib's GSubprocess.
//
// A program is started by name (found through PATH) or by path, with its
// arguments handed over one by one: no shell ever sees them.
#include <expected>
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
  std::string out, err;            // captured output, as UTF-8 (invalid sequences become U+FFFD)

  bool success() const { return exit_status == 0; }
  // "exited with status 3" or "was killed by signal 9".
  std::string describe() const;
};

// Runs `argv` (program first) with standard input from /dev/null, captures
// both outputs in full and waits for the end, without a time limit.
std::expected<Finished, StartError> run(const std::vector<std::string>& argv);

// Starts `argv` with the program's own standard input, output and error and
// returns its process id at once. Nobody waits for it; once it has exited it
// is reaped in the background, so it never lingers as a finished process.
std::expected<pid_t, StartError> start(const std::vector<std::string>& argv);


}  // namespace platform::process

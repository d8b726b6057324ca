#pragma once
// A scenario for the `az` stand-in (tests/harness/az), and the helper that
// writes it.
//
// Scenario folder (one per test, in a fresh temporary directory):
//   answers.json  {"answers": [{"args": ["account", "show", ...],
//                               "replies": [{"stdout": "...", "stderr": "...",
//                                            "exit": 0, "delay_ms": 0,
//                                            "signal": 0, "break_cli": false,
//                                            "descendant": {"hold_ms": 0, "err_bytes": 0,
//                                                           "own_group": false}}]}]}
//                 An answer matches one exact argument list (the words after
//                 "az"). Its n-th call (counting from 0) gets reply n; the last
//                 reply serves every later call. A reply waits `delay_ms`,
//                 writes `stdout` and `stderr`, then exits with `exit`, or dies
//                 of `signal` when that is not 0. `break_cli` deletes bin/az
//                 after the reply, so the next start of `az` fails. With a
//                 `descendant`, the run first forks a process that keeps its
//                 standard output and error (see AzDescendant). Every
//                 member of a reply may be left out (defaults as above). An
//                 argument list without an answer writes "az fixture: no
//                 answer for [...]" to standard error and exits with status 2.
//   calls.jsonl   every argument list received, in order, one JSON array per
//                 line (written by the stand-in, unknown lists included).
//   processes.jsonl  one JSON object per line: {"what": "run" | "ended" |
//                 "descendant" | "descendant ended", "pid": ..., "monotonic_ms":
//                 ..., "bytes": ...} (see AzProcessEvent).
//   bin/az        a symbolic link to the stand-in.
//   tools/        symbolic links to the few system programs that the test
//                 harnesses start by name (SYSTEM_TOOLS), and nothing else.
//
// The stand-in finds the folder through the environment variable
// QOR_AZ_SCENARIO. While an AzScenario lives, that variable names its folder
// and PATH is bin/ and tools/ alone, so no `az` of the machine is ever found,
// not even after bin/az is gone; the destructor restores both variables and
// removes the folder. The environment belongs to the whole process, so one
// scenario at a time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A process that a run leaves behind, as a browser opened by the sign-in or a
// helper of the token request would be: forked when the run starts, it keeps
// the run's standard output and error. Once the run has written its reply (or
// has ended) it writes `err_bytes` bytes on standard error; it ends `hold_ms`
// after its start. With `own_group` it first leaves the run's process group
// (in a session of its own).
struct AzDescendant {
  int hold_ms = 0;
  std::int64_t err_bytes = 0;
  bool own_group = false;
};

struct AzReply {
  std::string out;  // standard output
  std::string err;  // standard error
  int exit = 0;
  int delay_ms = 0;
  int signal = 0;
  bool break_cli = false;
  std::optional<AzDescendant> descendant = std::nullopt;

  AzReply& delayed(int ms) { delay_ms = ms; return *this; }
  AzReply& leaves(AzDescendant d) { descendant = d; return *this; }
  AzReply& dies_of(int sig) { signal = sig; return *this; }
  AzReply& then_break_cli() { break_cli = true; return *this; }
};

// A run that prints `out` and exits with status 0.
inline AzReply az_ok(std::string out) { AzReply r; r.out = std::move(out); return r; }
// A run that prints `err` on standard error and exits with `exit`.
inline AzReply az_fails(std::string err, int exit = 1) {
  AzReply r;
  r.err = std::move(err);
  r.exit = exit;
  return r;
}

using AzArgs = std::vector<std::string>;

// One line of the process log.
struct AzProcessEvent {
  std::string what;               // "run", "ended" (the run ends now), "descendant", "descendant ended"
  int pid = 0;                    // as the process itself sees it
  std::int64_t monotonic_ms = 0;  // CLOCK_MONOTONIC, as std::chrono::steady_clock counts
  std::int64_t bytes = 0;         // "descendant ended": what it wrote on standard error
};

class AzScenario {
 public:
  AzScenario();
  ~AzScenario();
  AzScenario(const AzScenario&) = delete;
  AzScenario& operator=(const AzScenario&) = delete;

  // Answers `args` with `reply` on every call (replacing an earlier answer).
  void answer(const AzArgs& args, AzReply reply);
  // Answers the calls of `args` in turn; the last reply serves every later call.
  void answer(const AzArgs& args, std::vector<AzReply> replies);

  // The argument lists received so far, in order.
  std::vector<AzArgs> calls() const;
  // The process log so far, in order; `what` alone when not empty.
  std::vector<AzProcessEvent> process_events(const std::string& what = "") const;

  // The system programs linked into tools/ when found on the PATH this
  // scenario replaced: the test servers' node and npm, what their set-up
  // runs (sh, flock, openssl), and the fake desktop portal's dbus-daemon.
  static const std::vector<std::string> SYSTEM_TOOLS;

  // Deletes bin/az: `az` is not found.
  void remove_cli();
  // Puts a file without execute permission at bin/az: `az` is found but
  // cannot be started.
  void make_cli_unexecutable();

  const std::filesystem::path& folder() const { return folder_; }

  // The built stand-in.
  static std::filesystem::path executable();

 private:
  void write_answers() const;

  std::filesystem::path folder_;
  std::vector<std::pair<AzArgs, std::vector<AzReply>>> answers_;
  std::optional<std::string> saved_path_, saved_scenario_;
};

// A scenario in which no `az` is found at all, as on a machine without the
// tool: for tests whose windows look for one without being about it.
class WithoutAz : public AzScenario {
 public:
  WithoutAz() { remove_cli(); }
};

}  // namespace test_support

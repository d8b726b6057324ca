#pragma once
// A scenario for the `az` stand-in (tests/harness/az), and the helper that
// writes it.
//
// Scenario folder (one per test, in a fresh temporary directory):
//   answers.json  {"answers": [{"args": ["account", "show", ...],
//                               "replies": [{"stdout": "...", "stderr": "...",
//                                            "exit": 0, "delay_ms": 0,
//                                            "signal": 0, "break_cli": false}]}]}
//                 An answer matches one exact argument list (the words after
//                 "az"). Its n-th call (counting from 0) gets reply n; the last
//                 reply serves every later call. A reply waits `delay_ms`,
//                 writes `stdout` and `stderr`, then exits with `exit`, or dies
//                 of `signal` when that is not 0. `break_cli` deletes bin/az
//                 after the reply, so the next start of `az` fails. Every
//                 member of a reply may be left out (defaults as above). An
//                 argument list without an answer writes "az fixture: no
//                 answer for [...]" to standard error and exits with status 2.
//   calls.jsonl   every argument list received, in order, one JSON array per
//                 line (written by the stand-in, unknown lists included).
//   bin/az        a symbolic link to the stand-in.
//
// The stand-in finds the folder through the environment variable
// QOR_AZ_SCENARIO. While an AzScenario lives, that variable names its folder
// and bin/ is first on PATH; the destructor restores both variables and
// removes the folder. The environment belongs to the whole process, so one
// scenario at a time.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct AzReply {
  std::string out;  // standard output
  std::string err;  // standard error
  int exit = 0;
  int delay_ms = 0;
  int signal = 0;
  bool break_cli = false;

  AzReply& delayed(int ms) { delay_ms = ms; return *this; }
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

  // Deletes bin/az and leaves PATH holding bin/ alone: `az` is not found.
  void remove_cli();
  // Puts a file without execute permission at bin/az and leaves PATH holding
  // bin/ alone: `az` is found but cannot be started.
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

}  // namespace testsupport

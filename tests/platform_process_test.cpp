// Child processes: capture, exit kinds, start failures, background reaping.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/text.hpp"

namespace {

namespace process = platform::process;

// Runs argv, records a test failure carrying the start error's message if the child could not
// start, and then returns an empty Finished so that the caller's checks fail instead of
// dereferencing nothing.
process::Finished run_ok(const std::vector<std::string>& argv) {
  auto r = process::run(argv);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : process::Finished{};
}

TEST(Process, CapturesLargeOutputOnBothStreamsWithoutStalling) {
  // Standard error is filled first: a reader that drained standard output to
  // its end before looking at standard error would wait forever.
  const std::string script =
      "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o; exit 0";
  // Three million bytes on each stream is far more than a pipe buffer usually holds, so the child
  // blocks writing standard error until the reader drains it.
  auto r = run_ok({"sh", "-c", script});
  ASSERT_EQ(r.out.size(), 3000000u);
  ASSERT_EQ(r.err.size(), 3000000u);
  EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
  EXPECT_TRUE(r.success());
}

TEST(Process, TellsExitStatusFromSignalDeath) {
  auto exited = run_ok({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(exited.exit_status, 3);
  EXPECT_EQ(exited.signal, std::nullopt);
  EXPECT_FALSE(exited.success());
  EXPECT_EQ(exited.out, "out\n");
  EXPECT_EQ(exited.err, "err\n");
  EXPECT_EQ(exited.describe(), "exited with status 3");

  // $$ is the shell's own pid, so the shell kills itself; the result carries a signal and no exit
  // status.
  auto killed = run_ok({"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.exit_status, std::nullopt);
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_FALSE(killed.success());
  EXPECT_EQ(killed.describe(), "was killed by signal 15");
}

TEST(Process, TellsProgramNotFoundFromOtherStartFailures) {
  auto missing = process::run({"qor-no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found);
  // The message includes the system's text for a missing file.
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos) << missing.error().message;

  auto dir = std::filesystem::temp_directory_path() / ("qor-process-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "not-executable";
  // The file exists but is not executable, so starting it fails for a reason other than a missing
  // program, and not_found must stay false.
  std::ofstream(file) << "#!/bin/sh\n";
  ::chmod(file.c_str(), 0644);
  auto refused = process::run({file.string()});
  // The directory is removed before the asserts, so a failing assert does not leave it behind.
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().not_found);
  EXPECT_FALSE(refused.error().message.empty());

  auto started = process::start({"qor-no-such-program-here"});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().not_found);
}

TEST(Process, PassesArgumentsUnchangedWithStandardInputFromNull) {
  // A shell would split, expand or run each of these. printf printing each one as a single
  // bracketed argument shows the arguments reach the program unchanged.
  const std::vector<std::string> odd = {"a b", "\"q\" 'q'", "x; rm -rf /", "$(touch pwned)", "`id`", "", "*"};
  std::vector<std::string> argv = {"printf", "[%s]\\n"};
  argv.insert(argv.end(), odd.begin(), odd.end());
  auto r = run_ok(argv);
  EXPECT_EQ(r.out, "[a b]\n[\"q\" 'q']\n[x; rm -rf /]\n[$(touch pwned)]\n[`id`]\n[]\n[*]\n");

  // readlink on the child's own descriptor 0 shows where its standard input points.
  EXPECT_EQ(run_ok({"readlink", "/proc/self/fd/0"}).out, "/dev/null\n");
}

TEST(Process, DecodesOutputReplacingInvalidSequences) {
  struct Case {
    std::string bytes, text;
  };
  // Some broken inputs give one replacement mark for the whole sequence and others give one mark
  // per byte; a NUL byte is valid and passes through.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                          // cut short at the end
      {"\xE2\x80" "x", "\xEF\xBF\xBD" "x"},              // one mark for the whole broken sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // over-long form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::text::decode_lossy(c.bytes), c.text);

  // printf turns the octal escape into one invalid byte, which shows that run decodes captured
  // output the same lossy way.
  EXPECT_EQ(run_ok({"printf", "\\377ok"}).out, "\xEF\xBF\xBDok");
}

TEST(Process, RunsFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> outputs(4);
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    // Each thread writes only to its own vector of outputs, so no locking is needed, and an output
    // captured from another thread's child would show up as a wrong string.
    threads.emplace_back([t, &outputs] {
      for (int i = 0; i < 5; ++i) {
        auto r = process::run({"printf", "%s-%s", std::to_string(t), std::to_string(i)});
        outputs[t].push_back(r ? r->out : "start failed");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < outputs.size(); ++t) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(outputs[t][i], std::to_string(t) + "-" + std::to_string(i));
  }
}

// True while `pid` runs (a finished process that nobody has reaped yet does not count).
bool running(pid_t pid) {
  // This reads the process's line from /proc/<pid>/stat; a process that no longer exists has no
  // such file, and getline fails.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter sits two characters after the last closing parenthesis. rfind is used because
  // the command name inside the parentheses may itself contain ')'. The letter Z marks a zombie.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(Process, ARunPastItsLimitIsKilledWithEverythingItStarted) {
  using namespace std::chrono_literals;
  // The 10 s limit is far beyond what this command needs, so timed_out_after stays empty.
  auto quick = process::run({"sh", "-c", "printf ok; printf err >&2"}, 10s);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->out, "ok");
  EXPECT_EQ(quick->err, "err");
  EXPECT_TRUE(quick->success());
  EXPECT_FALSE(quick->timed_out_after);

  // The shell waits for a child of its own, which holds both pipes open: killing
  // the shell alone would leave the reader waiting for the child.
  const auto dir = std::filesystem::temp_directory_path() / ("qor-limit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string pid_file = (dir / "child.pid").string();
  const auto started = std::chrono::steady_clock::now();
  // The shell writes its background child's pid to the file and waits for it; the 300 ms limit
  // ends the run long before the 30 s sleep would.
  auto slow = process::run({"sh", "-c", "printf early; sleep 30 & echo $! > '" + pid_file + "'; wait"}, 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(slow);
  // A timed-out run reports neither an exit status nor a signal, and its output is expected to be
  // empty even though early was printed before the limit.
  EXPECT_EQ(slow->timed_out_after, 300ms);
  EXPECT_EQ(slow->exit_status, std::nullopt);
  EXPECT_EQ(slow->signal, std::nullopt);
  EXPECT_FALSE(slow->success());
  EXPECT_EQ(slow->out, "");
  EXPECT_EQ(slow->describe(), "timed out after 300 ms");
  // 20 s is below the child's 30 s sleep, so passing shows that the reader did not wait for the
  // child to close its pipes.
  EXPECT_LT(took, 20s);

  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  std::filesystem::remove_all(dir);
  ASSERT_GT(child, 0);
  // This polls every 20 ms for up to 20 s, because the killed child can take a moment to
  // disappear.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (running(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(child)) << "the shell's own child outlived the time limit";

  // 60 s prints in seconds, while 1500 ms, which is not a whole number of seconds, prints in
  // milliseconds.
  EXPECT_EQ(process::duration_text(60s), "60 s");
  EXPECT_EQ(process::duration_text(1500ms), "1500 ms");
}

// True while `pid` exists, also as a finished process nobody has reaped.
bool process_exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(Process, StartedChildRunsOnAndIsReapedAfterItExits) {
  auto pid = process::start({"sleep", "0.3"});
  ASSERT_TRUE(pid) << pid.error().message;
  ASSERT_GT(*pid, 0);
  EXPECT_TRUE(process_exists(*pid));  // start() returned while the child still runs
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Unlike running(), process_exists also counts an unreaped zombie. The loop therefore ends only
  // once something has reaped the child, since the test itself never waits on it.
  while (process_exists(*pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(process_exists(*pid)) << "the finished child was never reaped";
}

}  // namespace

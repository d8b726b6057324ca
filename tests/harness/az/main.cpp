// A stand-in for the Azure command-line tool, for tests.
//
// It answers each command line from the scenario folder named by the
// environment variable QOR_AZ_SCENARIO; tests/support/az_fixture.hpp describes
// the folder and writes it. Every argument list received is appended to the
// call log first, also when no answer exists for it; every answered run, and
// the process it leaves behind, tells the process log when it starts and ends.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kNoAnswer = 2;

[[noreturn]] void fail(const std::string& message) {
  std::string line = "az fixture: " + message + "\n";
  (void)!::write(2, line.data(), line.size());
  std::_Exit(kNoAnswer);
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_fd(int fd) {
  std::string text;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Appends the argument list to the call log and returns how many times the
// same list was received before. The log is locked while it is read and
// extended, so concurrent runs count each other correctly.
std::size_t record_call(const fs::path& log, const std::string& line) {
  int fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open the call log " + log.string());
  ::flock(fd, LOCK_EX);
  std::size_t earlier = 0;
  std::istringstream lines(read_fd(fd));
  for (std::string l; std::getline(lines, l);) {
    if (l == line) ++earlier;
  }
  write_all(fd, line + "\n");
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return earlier;
}

std::int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Appends one event to the process log: one short line, written at once.
void log_process(const fs::path& log, const std::string& what, std::int64_t bytes = 0, pid_t pid = ::getpid()) {
  json event = {{"what", what}, {"pid", pid}, {"monotonic_ms", monotonic_ms()}};
  if (bytes > 0) event["bytes"] = bytes;
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, event.dump() + "\n");
  ::close(fd);
}

// The process a run leaves behind. It waits until `go` closes (the run has
// written its reply, or has ended), writes `err_bytes` on standard error, and
// ends `hold_ms` after its start.
[[noreturn]] void descendant(const json& wanted, const fs::path& log, int go) {
  const std::int64_t started = monotonic_ms();
  const int hold_ms = wanted.value("hold_ms", 0);
  if (wanted.value("own_group", false)) ::setsid();
  // Never outlives a test by much, whatever happens to the reader.
  ::alarm(static_cast<unsigned>(hold_ms / 1000 + 60));
  char byte;
  while (::read(go, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(go);
  std::int64_t left = wanted.value("err_bytes", std::int64_t{0});
  std::int64_t written = 0;
  const std::string chunk(64 * 1024, 'x');
  while (left > 0) {
    const ssize_t n = ::write(2, chunk.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, chunk.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= n;
    written += n;
  }
  const std::int64_t rest = started + hold_ms - monotonic_ms();
  if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
  log_process(log, "descendant ended", written);
  std::_Exit(0);
}

json load_answers(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return json::object();
  std::stringstream text;
  text << in.rdbuf();
  json answers = json::parse(text.str(), nullptr, false);
  if (answers.is_discarded() || !answers.is_object()) fail("unreadable answers file " + file.string());
  return answers;
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = std::getenv("QOR_AZ_SCENARIO");
  if (folder == nullptr || *folder == '\0') fail("QOR_AZ_SCENARIO is not set");
  const fs::path scenario(folder);

  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  const std::string line = args.dump(-1, ' ', false, json::error_handler_t::replace);
  const std::size_t earlier = record_call(scenario / "calls.jsonl", line);

  const json answers = load_answers(scenario / "answers.json");
  json replies;
  for (const auto& answer : answers.value("answers", json::array())) {
    if (answer.value("args", json()) == args) replies = answer.value("replies", json());
  }
  if (!replies.is_array() || replies.empty()) fail("no answer for " + line);

  const json& reply = replies[std::min(earlier, replies.size() - 1)];
  const fs::path process_log = scenario / "processes.jsonl";
  log_process(process_log, "run");
  int go = -1;  // closed once the reply is written: the descendant's cue
  if (reply.contains("descendant")) {
    int cue[2];
    if (::pipe2(cue, O_CLOEXEC) != 0) fail("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
      ::close(cue[1]);
      descendant(reply["descendant"], process_log, cue[0]);
    }
    ::close(cue[0]);
    go = cue[1];
    log_process(process_log, "descendant", 0, pid);
  }
  int delay_ms = reply.value("delay_ms", 0);
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  write_all(1, reply.value("stdout", std::string()));
  write_all(2, reply.value("stderr", std::string()));
  if (go >= 0) ::close(go);
  log_process(process_log, "ended");
  if (reply.value("break_cli", false)) {
    std::error_code ignored;
    fs::remove(scenario / "bin" / "az", ignored);
  }
  int signal = reply.value("signal", 0);
  if (signal > 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return reply.value("exit", 0);
}

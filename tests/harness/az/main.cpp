// A stand-in for the Azure command-line tool, for tests.
//
// It answers each command line from the scenario folder named by the
// environment variable QOR_AZ_SCENARIO; tests/support/az_fixture.hpp describes
// the folder and writes it. Every argument list received is appended to the
// call log first, also when no answer exists for it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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
  int delay_ms = reply.value("delay_ms", 0);
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  write_all(1, reply.value("stdout", std::string()));
  write_all(2, reply.value("stderr", std::string()));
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

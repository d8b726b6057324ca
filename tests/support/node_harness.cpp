/*
 * Starts a node script as a child with pipes on its standard input and output. It reads only the
 * first output line and keeps the write end of the input open for the object's lifetime. The
 * static control calls send one loopback HTTP request with libcurl and parse a 200 answer as JSON.
 * Destruction closes the input, then reaps the child.
 */
#include "support/node_harness.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

// Hands this process's environment to the spawned node unchanged.
extern char** environ;

namespace test_support {
namespace {

// Reads one line from `fd`, waiting at most `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout, const std::string& who) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is recomputed before each byte, so the whole line shares one timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(who + ": no start-up line");
    pollfd p{fd, POLLIN, 0};
    // On a poll timeout or error the loop goes round, and the deadline check above ends it.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    // One byte at a time, so nothing past the newline is consumed here.
    ssize_t n = read(fd, &c, 1);
    // End of file (0) or a read error means the child gave up its output before a whole line.
    if (n <= 0) throw std::runtime_error(who + ": exited during start-up (is node installed?)");
    if (c == '\n') return line;
    line += c;
  }
}

// libcurl write callback. It appends each chunk to the std::string set as WRITEDATA and returns
// the full size, since a smaller count makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

NodeHarness::NodeHarness(const std::string& script, const std::vector<std::string>& args) {
  int in[2], out[2];
  // O_CLOEXEC keeps every pipe end out of the child except the two that dup2 places as descriptors
  // 0 and 1.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(script + ": pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // A relative script resolves under the source tree, e.g. "latency/proxy.js" becomes
  // QOR_SOURCE_DIR/tests/harness/latency/proxy.js.
  const std::string path = script.starts_with('/') ? script : std::string(QOR_SOURCE_DIR) + "/tests/harness/" + script;
  std::vector<std::string> words{"node", path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, which must stay alive until the spawn call returns.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so end of file on out[0] comes as soon as the child closes
  // its output.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    throw std::runtime_error(script + ": cannot start node");
  }
  pid_ = pid;
  // The write end stays open for the object's lifetime; closing it in the destructor is what tells
  // the child to exit.
  stdin_fd_ = in[1];
  try {
    first_line_ = read_line(out[0], std::chrono::seconds(60), script);
  } catch (...) {
    close(out[0]);
    throw;
  }
  close(out[0]);
}

NodeHarness::~NodeHarness() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the program exits when its input ends
  if (pid_ <= 0) return;
  // Checks up to 100 times, 20 ms apart (about 2 s), before killing the child.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

nlohmann::json NodeHarness::control(int port, const std::string& method, const std::string& path,
                                    const nlohmann::json& body) {
  // A null body becomes an empty text, which control_text sends without a body.
  return control_text(port, method, path, body.is_null() ? "" : body.dump());
}

nlohmann::json NodeHarness::control_text(int port, const std::string& method, const std::string& path,
                                         const std::string& text) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("test harness control: curl");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // With an empty text no POST fields are set, so only CUSTOMREQUEST decides the method and no
  // body goes out.
  if (!text.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Any transfer failure or a status other than 200 throws, with the answer text in the message.
  if (rc != CURLE_OK || status != 200) {
    throw std::runtime_error("test harness control: " + method + " " + path + " failed: " + answer);
  }
  // parse throws when the answer is not JSON.
  return nlohmann::json::parse(answer);
}

}  // namespace test_support

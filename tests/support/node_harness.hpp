#pragma once
// A node program of tests/harness/ started by a test: it prints one line once
// it listens (its ports) and exits when its standard input closes, so it never
// outlives the test process. Its control interface takes JSON over loopback.
//
//   test_support::NodeHarness proxy("latency/proxy.js", {"--upstream", "4711"});
//   int port = std::stoi(proxy.first_line().substr(5));          // "port N"
//   auto log = test_support::NodeHarness::control(port, "GET", "/_proxy/log", nullptr);
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class NodeHarness {
 public:
  // Starts `node tests/harness/<script> <args...>` (or the script at an
  // absolute path) and waits for its first line.
  NodeHarness(const std::string& script, const std::vector<std::string>& args);
  ~NodeHarness();  // closes its input and waits for it (kills it after 2 s)
  NodeHarness(const NodeHarness&) = delete;
  NodeHarness& operator=(const NodeHarness&) = delete;

  const std::string& first_line() const { return first_line_; }

  // Sends `body` (none when null) to http://127.0.0.1:<port><path> and returns
  // the JSON answer; throws unless the answer is 200.
  static nlohmann::json control(int port, const std::string& method, const std::string& path,
                                const nlohmann::json& body);
  // The same with a body given as JSON text, sent as it is: for texts that no
  // nlohmann::json value can hold, such as a lone surrogate escape.
  static nlohmann::json control_text(int port, const std::string& method, const std::string& path,
                                     const std::string& text);

 private:
  int pid_ = -1;
  int stdin_fd_ = -1;
  std::string first_line_;
};

}  // namespace test_support

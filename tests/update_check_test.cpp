// The update check against a local HTTPS server that plays the maker's download server.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "rt/task.hpp"
#include "support/test_ca.hpp"
#include "update_check.hpp"

namespace {

using namespace std::chrono_literals;
using update_check::UpdateInfo;

// Runs the node script under tests/harness/manifest as an HTTPS server in a private temporary
// directory. The script prints its port as its first output line, serves whatever answer() last
// wrote there and logs each request to requests.log. The constructor points platform::http at the
// test CA so the client accepts the server, and the destructor undoes that.
class ManifestServer {
 public:
  ManifestServer() {
    char tmpl[] = "/tmp/qor-manifest-XXXXXX";
    dir_ = mkdtemp(tmpl);
    certs_ = test_support::make_test_certificates(dir_);
    const std::string script = std::string(QOR_SOURCE_DIR) + "/tests/harness/manifest/server.js";
    const gchar* argv[] = {"node", script.c_str(), dir_.c_str(), nullptr};
    gint in = -1, out = -1;
    GError* error = nullptr;
    // On a failed spawn the failure is recorded and the constructor returns early, leaving origin_
    // empty and stdin_ at -1 so the destructor closes nothing.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &pid_, &in, &out, nullptr, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    stdin_ = in;
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    origin_ = "https://127.0.0.1:" + line;
    platform::http::set_ca_file(certs_.ca_file);
  }
  ~ManifestServer() {
    platform::http::set_ca_file("");
    if (stdin_ >= 0) close(stdin_);  // the server ends when its input closes
    g_spawn_close_pid(pid_);
    std::filesystem::remove_all(dir_);
  }

  // Each call overwrites both files, so the next request gets the latest status, body and delay;
  // the body is written in binary mode so bytes such as 0xff pass as they are.
  void answer(int status, const std::string& body, int delay_ms = 0) {
    nlohmann::json a = {{"status", status}, {"delay_ms", delay_ms}};
    std::ofstream(dir_ + "/body.bin", std::ios::binary) << body;
    std::ofstream(dir_ + "/answer.json") << a.dump();
  }
  // With no log file yet, the stream stays unopened and the result is empty, which is what a test
  // that made no request expects.
  std::string requests() const {
    std::ifstream in(dir_ + "/requests.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const std::string& origin() const { return origin_; }

 private:
  std::string dir_, origin_;
  test_support::TestCertificates certs_;
  GPid pid_ = 0;
  int stdin_ = -1;
};

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("DISABLE_UPDATE_CHECK"); }
  void TearDown() override { unsetenv("DISABLE_UPDATE_CHECK"); }
  // Runs the real check against this test's server on the fixture's executor and blocks until it
  // has a result.
  std::optional<UpdateInfo> check() { return rt::block_on(update_check::check_at(server.origin())); }

  // Members are built in declaration order: the executor exists before the scope installs it, and
  // the server, built last, is torn down first.
  rt::TestExecutor executor;
  rt::ExecutorScope scope{executor};
  ManifestServer server;
};

TEST_F(UpdateCheck, ANewerVersionAfterThreeSeconds) {
  server.answer(200, R"({"version": "0.2.0", "tag": "v0.2.0"})");
  EXPECT_EQ(check(), (UpdateInfo{"0.2.0", "v0.2.0", server.origin() + "/en/apps"}));
  // This is the executor's virtual clock, so the check's three-second wait costs no real time.
  EXPECT_EQ(executor.now(), 3s);
  EXPECT_EQ(server.requests(), "GET /downloads/qor-tracing/latest/latest.json\n");
}

TEST_F(UpdateCheck, ManifestsThatGiveNoBanner) {
  struct Case {
    int status;
    const char* body;
    bool found;
  };
  // Each case gets a fresh answer. The status is never examined, and only a body that is exactly
  // one JSON object with string "version" and "tag", no repeated key and a newer version yields a
  // result.
  const Case cases[] = {
      {500, R"({"version": "0.2.0", "tag": "t"})", true},            // the status is not looked at
      {200, R"({"version": "0.2.0", "tag": "t", "notes": [1]})", true},  // an extra key is ignored
      {200, R"({"version": "0.2.0"})", false},                        // no "tag"
      {200, R"({"version": "0.2.0", "tag": 7})", false},
      {200, R"({"version": "0.2.0", "version": "0.3.0", "tag": "t"})", false},
      {200, R"({"version": "0.1.14", "tag": "t"})", false},           // not newer
      {200, "<html>not json</html>", false},
      {200, R"({"version": "0.2.0", "tag": "t"} {})", false},
      {404, "", false},
  };
  for (const auto& c : cases) {
    server.answer(c.status, c.body);
    EXPECT_EQ(check().has_value(), c.found) << c.status << " " << c.body;
  }
}

TEST_F(UpdateCheck, InvalidUtf8InTheBodyIsReplaced) {
  server.answer(200, "{\"version\": \"0.2.0\", \"tag\": \"t\xff\"}");
  auto found = check();
  ASSERT_TRUE(found);
  // The 0xff byte comes back as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(found->tag, "t\xEF\xBF\xBD");
}

TEST_F(UpdateCheck, TheVariableTurnsItOffEvenWhenEmpty) {
  server.answer(200, R"({"version": "9.0.0", "tag": "t"})");
  // Set but empty still counts as set: the check returns nothing without sending any request.
  setenv("DISABLE_UPDATE_CHECK", "", 1);
  EXPECT_FALSE(check());
  EXPECT_EQ(server.requests(), "");
  setenv("DISABLE_UPDATE_CHECK", "\xff", 1);  // not UTF-8: cannot be read, so the check runs
  EXPECT_TRUE(check());
}

TEST_F(UpdateCheck, ASlowServerTimesOut) {
  // The server waits 7000 ms before answering, longer than the check holds out, so nothing is
  // found.
  server.answer(200, R"({"version": "9.0.0", "tag": "t"})", 7000);
  EXPECT_FALSE(check());
}

TEST(UpdateCheckOffline, NoServerGivesNothing) {
  rt::TestExecutor executor;
  rt::ExecutorScope scope{executor};
  unsetenv("DISABLE_UPDATE_CHECK");
  // A port with no server behind it must give an empty result, not an error.
  EXPECT_FALSE(rt::block_on(update_check::check_at("https://127.0.0.1:9")));
  // A server whose certificate nobody vouches for.
  ManifestServer server;
  server.answer(200, R"({"version": "9.0.0", "tag": "t"})");
  // Clearing the CA file after the constructor set it leaves the server's test certificate
  // unverifiable, so the TLS handshake, and with it the check, fails.
  platform::http::set_ca_file("");
  EXPECT_FALSE(rt::block_on(update_check::check_at(server.origin())));
}

}  // namespace

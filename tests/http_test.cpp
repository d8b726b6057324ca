// platform::http against the local Cosmos DB test server (plain and TLS).
#include "platform/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "support/cosmos_server.hpp"

namespace http = platform::http;
using test_support::CosmosFault;
using test_support::CosmosServer;
using namespace std::chrono_literals;

namespace {

// A loopback port on which nothing listens.
int closed_port() {
  // Binding to port 0 lets the system pick a free loopback port, and getsockname reads it back.
  // The socket never listens and is closed at once, so a connection to that port is refused.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// The Cosmos test server is shared by all tests, while each test gets its own TestExecutor. The
// executor is declared before the scope because the scope is built from it.
class HttpTest : public ::testing::Test {
 protected:
  // set_ca_file is a free function not tied to the fixture, so it is set back after every test.
  // This keeps the test CA from carrying over into tests that expect an untrusted certificate.
  void TearDown() override { http::set_ca_file(""); }

  // Drives the installed executor until the send finishes. The result holds either a Response or
  // the error text.
  std::expected<http::Response, std::string> send(http::Request r) { return rt::block_on(http::send(std::move(r))); }

  CosmosServer& server = CosmosServer::shared();
  rt::TestExecutor executor;
  rt::ExecutorScope scope{executor};
};

// Header lookup ignores case: "Content-Type" and "content-type" find the same header. A header
// that is absent gives nullptr rather than an empty string.
TEST_F(HttpTest, GetReturnsStatusHeadersAndBody) {
  auto r = send({.url = server.http_endpoint()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->ok());
  ASSERT_NE(r->header("Content-Type"), nullptr);
  EXPECT_EQ(*r->header("content-type"), "application/json");
  EXPECT_EQ(r->header("x-no-such-header"), nullptr);
  auto doc = nlohmann::json::parse(r->body);
  EXPECT_TRUE(doc.contains("writableLocations"));
}

// Two databases exist, so the query answer lists both, with "second" at index 1.
TEST_F(HttpTest, PostSendsBodyAndHeaders) {
  server.add_database("first");
  server.add_database("second");
  auto r = send({.method = "POST",
                 .url = server.http_endpoint() + "dbs",
                 .headers = {{"content-type", "application/query+json"}, {"x-ms-documentdb-isquery", "True"}},
                 .body = R"({"query":"SELECT * FROM dbs","parameters":[]})"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  auto doc = nlohmann::json::parse(r->body);
  ASSERT_EQ(doc["Databases"].size(), 2u);
  EXPECT_EQ(doc["Databases"][1]["id"], "second");
}

// A 403 still arrives as a Response, not an error: the transfer worked and only ok() is false.
// status_error joins the code, the reason phrase and the answer's message.
TEST_F(HttpTest, RefusalIsAnAnswerAndItsTextCarriesStatusAndMessage) {
  server.set_faults({CosmosFault::status_on("app", "orders", 403, "Request blocked by Auth app")});
  auto r = send({.url = server.http_endpoint() + "dbs/app/colls/orders/pkranges"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 403);
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(http::status_error(*r), "403 Forbidden: Request blocked by Auth app");
}

TEST_F(HttpTest, StatusErrorTexts) {
  struct Case {
    long status;
    std::string body, expected;
  };
  // The message is taken from JSON "message". When that is empty, "code" is used instead. A
  // non-JSON body is used as is, without its trailing newline. An empty body gives only the status
  // and phrase. 418 gets the generic "Client Error", and a body that is not valid text gets a
  // fixed placeholder.
  const Case cases[] = {
      {404, R"({"code":"NotFound","message":"Resource Not Found"})", "404 Not Found: Resource Not Found"},
      {429, R"({"code":"TooManyRequests","message":""})", "429 Too Many Requests: TooManyRequests"},
      {500, "<html><body>oops</body></html>\n", "500 Internal Server Error: <html><body>oops</body></html>"},
      {503, "", "503 Service Unavailable"},
      {418, "\xff\xfe", "418 Client Error: (an answer that is not text)"},
  };
  for (const auto& c : cases) {
    http::Response r{c.status, {}, c.body};
    EXPECT_EQ(http::status_error(r), c.expected) << c.status;
  }
  // A 10000-byte body is shortened, so the whole text stays under 2100 bytes.
  http::Response huge{500, {}, std::string(10000, 'x')};
  EXPECT_LT(http::status_error(huge).size(), 2100u);
}

TEST_F(HttpTest, RefusedConnectionIsAnErrorWithItsCause) {
  auto r = send({.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/"});
  ASSERT_FALSE(r);
  // Searching for "onnect" matches the cause whether it is written "Connect" or "connect".
  EXPECT_NE(r.error().find("onnect"), std::string::npos) << r.error();
}

// No CA file is named, so the test server's certificate is not trusted and the transfer fails.
TEST_F(HttpTest, UntrustedCertificateIsRefused) {
  auto r = send({.url = server.https_endpoint()});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("SSL certificate problem"), std::string::npos) << r.error();
}

// Naming the test server's own CA makes the same request succeed.
TEST_F(HttpTest, TestCaIsTrustedWhenNamed) {
  http::set_ca_file(server.ca_file());
  auto r = send({.url = server.https_endpoint()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
}

TEST_F(HttpTest, PlainHttpToTlsPortIsAnError) {
  http::set_ca_file(server.ca_file());
  auto https = server.https_endpoint();
  auto plain = "http://localhost" + https.substr(https.rfind(':'));
  auto r = send({.url = plain, .timeout = 5s});
  // Either a transport error or a non-ok status passes. The 5 s timeout bounds how long the
  // mismatch can stall.
  EXPECT_FALSE(r && r->ok());
}

// The server delays /dbs by 3000 ms, ten times the 300 ms the request allows.
TEST_F(HttpTest, SlowAnswerEndsWithTimeout) {
  CosmosFault slow;
  slow.path = "/dbs";
  slow.delay_ms = 3000;
  server.set_faults({slow});
  auto r = send({.url = server.http_endpoint() + "dbs", .timeout = 300ms});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

// The root document is longer than 10 bytes, so the body limit ends the transfer with this exact
// text.
TEST_F(HttpTest, OversizedAnswerIsAnError) {
  auto r = send({.url = server.http_endpoint(), .max_body_bytes = 10});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "answer larger than 10 bytes");
}

// A CR LF inside a header value is refused before anything is sent, so the server records no
// request at all.
TEST_F(HttpTest, LineBreakInHeaderIsRefusedBeforeSending) {
  auto r = send({.url = server.http_endpoint(), .headers = {{"x-test", "a\r\nx-injected: 1"}}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("line break"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTest, UnsupportedSchemeIsAnError) {
  auto r = send({.url = "ftp://127.0.0.1/"});
  EXPECT_FALSE(r);
}

// All 24 sends are started before any is awaited, and when_all gives one result per task.
TEST_F(HttpTest, ManyRequestsSideBySide) {
  std::vector<rt::Task<std::expected<http::Response, std::string>>> tasks;
  for (int i = 0; i < 24; ++i) tasks.push_back(http::send({.url = server.http_endpoint()}));
  auto results = rt::block_on(rt::when_all(std::move(tasks)));
  ASSERT_EQ(results.size(), 24u);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
  }
}

// The server delays the request for 5 s. Meanwhile the task's handle is dropped while its request
// sits with the worker.
TEST_F(HttpTest, DroppingTheTaskAbandonsTheRequest) {
  CosmosFault slow;
  slow.path = "/dbs";
  slow.delay_ms = 5000;
  server.set_faults({slow});
  bool resumed = false;
  auto task = [&]() -> rt::Task<void> {
    http::Request request{.url = server.http_endpoint() + "dbs"};
    auto r = co_await http::send(std::move(request));
    resumed = true;
  };
  {
    rt::Spawned running = rt::spawn(task());
    executor.poll();  // starts the task, which hands the request to the worker
    // One external operation outstanding: the transfer handed to the worker.
    EXPECT_EQ(executor.external(), 1);
  }
  executor.run_until_idle();  // the abandoned transfer reports back without resuming anything
  EXPECT_FALSE(resumed);
  EXPECT_EQ(executor.external(), 0);
  // A fresh request after the abandoned one still gets an answer.
  server.clear_faults();
  auto r = send({.url = server.http_endpoint()});
  ASSERT_TRUE(r) << r.error();
}

// Uses a GlibExecutor instead of the test executor, so send must resume its task through the glib
// main loop.
TEST(HttpGlibTest, ResumesOnTheGlibMainLoop) {
  auto& server = CosmosServer::shared();
  rt::GlibExecutor glib;
  rt::ExecutorScope scope(glib);
  auto r = rt::block_on(http::send({.url = server.http_endpoint()}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
}

}  // namespace

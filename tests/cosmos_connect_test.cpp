// Connecting to an account: the error texts of each step and their order, and
// the developer sign-in's token (which tool, which command, caching, secrecy).
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "services/cosmos.hpp"
#include "services/cosmos_credential.hpp"
#include "support/az_command_lines.hpp"
#include "support/child_processes.hpp"
#include "support/cosmos_server.hpp"
#include "support/fake_sign_in.hpp"

namespace cosmos = services::cosmos;
using test_support::CosmosServer;
using test_support::FakeSignIn;

namespace {

// Fixture for the connect tests: each test starts from an empty token cache and its own
// FakeSignIn, while the CosmosServer is shared by every test. The executor is declared before the
// scope, so the scope is built after it and torn down before it.
class ConnectTest : public ::testing::Test {
 protected:
  // Without this, a token cached by an earlier test would be reused, and the counts of az calls
  // would no longer start at zero.
  void SetUp() override { cosmos::DeveloperCredential::clear_cache(); }

  // Runs the connect coroutine to its end on the test executor and hands back the connection or
  // the error text.
  std::expected<cosmos::CosmosConnection, std::string> connect(std::string endpoint) {
    return rt::block_on(cosmos::connect(std::move(endpoint)));
  }
  // Databases of the server through a fresh connection.
  std::expected<std::vector<std::string>, std::string> list() {
    // The shared server's endpoint is plain http on a loopback host, which connect accepts. Each
    // call makes a new connection, but tokens outlive it through the credential's cache.
    auto c = connect(server.http_endpoint());
    if (!c) return std::unexpected(c.error());
    return rt::block_on(cosmos::list_databases(*c));
  }
  // One entry per request the server saw, in order, with "" where a request carried no
  // authorization header.
  std::vector<std::string> authorizations() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.authorization.value_or(""));
    return out;
  }

  CosmosServer& server = CosmosServer::shared();
  FakeSignIn sign_in;
  rt::TestExecutor executor;
  rt::ExecutorScope scope{executor};
};

// A port, no trailing slash, plain http to loopback and an upper-case scheme and host are all
// accepted. Connecting neither sends a request nor runs az, so the token is first asked for by the
// first request.
TEST_F(ConnectTest, AcceptsHttpsAndHttpEndpoints) {
  for (std::string endpoint : {"https://acct.documents.azure.com:443/", "https://acct.documents.azure.com",
                               "http://127.0.0.1:8081/", "HTTPS://Acct.Documents.Azure.Com/"}) {
    auto c = connect(endpoint);
    EXPECT_TRUE(c) << endpoint << ": " << c.error();
  }
  EXPECT_TRUE(server.requests().empty()) << "connecting sends no request";
  EXPECT_TRUE(sign_in.calls("az").empty()) << "connecting asks for no token";
}

TEST_F(ConnectTest, PlainHttpOnlyForALoopbackHost) {
  for (std::string endpoint : {"http://127.0.0.1/", "http://127.31.4.1:8081/", "http://localhost:8081/",
                               "http://LocalHost/", "http://[::1]:8081/"}) {
    auto c = connect(endpoint);
    EXPECT_TRUE(c) << endpoint << ": " << c.error();
  }
  for (std::string endpoint : {"http://acct.documents.azure.com/", "http://10.0.0.7:8081/", "http://128.0.0.1/",
                               "http://127.0.0.1.example.com/", "http://localhost.example.com/", "http://[::2]/",
                               "http://[::ffff:10.0.0.1]/"}) {
    auto c = connect(endpoint);
    ASSERT_FALSE(c) << endpoint;
    EXPECT_EQ(c.error(), "invalid Cosmos endpoint " + endpoint +
                             ": the token would travel in the clear: an endpoint other than a loopback host "
                             "needs https://");
  }
  // The endpoint is checked before any token run, so a refused endpoint costs no az call.
  EXPECT_TRUE(sign_in.calls("az").empty()) << "refused before any token is asked for";
}

// The cases are a missing scheme, another scheme, an empty host, user info, a query, a fragment,
// empty text, and a port above 65535. Only the prefix with the text as passed is fixed; the cause
// after it just has to be non-empty.
TEST_F(ConnectTest, MalformedEndpointNamesTheTextAsPassedAndACause) {
  for (std::string endpoint : {"not a url", "acct.documents.azure.com", "ftp://acct.documents.azure.com/",
                               "https://", "https://user:pw@acct.documents.azure.com/",
                               "https://acct.documents.azure.com/?x=1", "https://acct.documents.azure.com/#top",
                               "", "https://acct.documents.azure.com:99999/"}) {
    auto c = connect(endpoint);
    ASSERT_FALSE(c) << endpoint;
    const std::string prefix = "invalid Cosmos endpoint " + endpoint + ": ";
    EXPECT_EQ(c.error().substr(0, prefix.size()), prefix) << c.error();
    EXPECT_GT(c.error().size(), prefix.size()) << "a cause follows: " << c.error();
  }
}

// With both tools gone from an isolated search path, even "not a url" reports the credential
// failure. The credential is built first, so its error hides any endpoint error.
TEST_F(ConnectTest, CredentialFailureComesBeforeTheEndpoint) {
  sign_in.isolate();
  sign_in.remove("az");
  sign_in.remove("azd");
  for (std::string endpoint : {"not a url", "https://acct.documents.azure.com/"}) {
    auto c = connect(endpoint);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "failed to build credential: neither az nor azd is on the search path");
  }
}

// The scope is the endpoint's origin plus "/.default". The header value is the URL-encoded form of
// type=aad&ver=1.0&sig=tok-1.
TEST_F(ConnectTest, TokenComesFromAzWithTheAccountScope) {
  sign_in.answer("az", "tok-1");
  ASSERT_TRUE(list());
  auto calls = sign_in.calls("az");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "account get-access-token --output json --scope http://127.0.0.1/.default");
  EXPECT_TRUE(sign_in.calls("azd").empty());
  auto auth = authorizations();
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0], "type%3Daad%26ver%3D1.0%26sig%3Dtok-1");
}

// A 3600 s token serves both lists, so az runs once. A 120 s token falls inside the refresh margin
// and is fetched again on each list: 1 + 2 = 3 calls in all.
TEST_F(ConnectTest, TokenIsCachedAcrossConnectionsUntilShortlyBeforeItExpires) {
  sign_in.answer("az", "long-lived", 3600);
  ASSERT_TRUE(list());
  ASSERT_TRUE(list());
  EXPECT_EQ(sign_in.calls("az").size(), 1u);

  cosmos::DeveloperCredential::clear_cache();
  sign_in.answer("az", "nearly-expired", 120);  // inside the refresh margin
  ASSERT_TRUE(list());
  ASSERT_TRUE(list());
  EXPECT_EQ(sign_in.calls("az").size(), 3u);
}

// az fails, so azd's answer is used; its command differs from az's but carries the same scope.
TEST_F(ConnectTest, AzdIsTheSecondSource) {
  sign_in.fail("az", "ERROR: Please run 'az login' to setup account.");
  sign_in.answer("azd", "from-azd");
  ASSERT_TRUE(list());
  auto calls = sign_in.calls("azd");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "auth token --output json --scope http://127.0.0.1/.default");
  EXPECT_EQ(authorizations().back(), "type%3Daad%26ver%3D1.0%26sig%3Dfrom-azd");

  // Clearing the cache forces a new token run, so this list proves azd alone both builds the
  // credential and gives the token.
  sign_in.remove("az");  // azd alone is enough, also to build the credential
  sign_in.isolate();
  cosmos::DeveloperCredential::clear_cache();
  ASSERT_TRUE(list());
}

// The error names the failing step of the first request and each tool's own message, az first,
// then azd. No request reaches the server without a token.
TEST_F(ConnectTest, NoTokenEndsTheFirstRequestWithWhatEachToolSaid) {
  sign_in.fail("az", "ERROR: Please run 'az login' to setup account.");
  sign_in.fail("azd", "ERROR: not logged in, run `azd auth login` to login");
  auto dbs = list();
  ASSERT_FALSE(dbs);
  EXPECT_EQ(dbs.error(),
            "query_databases item: no token from the developer sign-in (az: ERROR: Please run 'az login' to "
            "setup account.; azd: ERROR: not logged in, run `azd auth login` to login)");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConnectTest, ATokenRunThatHangsIsStoppedWithWhatItStarted) {
  // A 300 ms limit stands in for the real one; the az answer is delayed by an hour and leaves a
  // child holding for an hour.
  cosmos::DeveloperCredential::set_time_limit(std::chrono::milliseconds(300));
  sign_in.az().answer(test_support::az_lines::cosmos_token("http://127.0.0.1/.default"),
                      test_support::az_ok("").delayed(3'600'000).leaves({.hold_ms = 3'600'000}));
  sign_in.fail("azd", "ERROR: not logged in");
  auto dbs = list();
  // The limit is restored before the assertions, so an assertion that returns early cannot leave
  // the short limit for later tests.
  cosmos::DeveloperCredential::set_time_limit(cosmos::DeveloperCredential::TIME_LIMIT);
  ASSERT_FALSE(dbs);
  EXPECT_EQ(dbs.error(),
            "query_databases item: no token from the developer sign-in (az: gave no answer within 300 ms; azd: "
            "ERROR: not logged in)");

  // What the hung az started is gone too.
  const auto left = sign_in.az().process_events("descendant");
  // The hung az left one descendant. It is polled up to 1000 times, 20 ms apart (about 20 s in
  // all), until it is no longer running.
  ASSERT_EQ(left.size(), 1u);
  bool running = true;
  for (int i = 0; i < 1000 && running; ++i) {
    running = test_support::process_running(left[0].pid);
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(running) << "the token run's own child outlived its time limit";
}

// az answers JSON that lacks the expected member and azd answers text that is not JSON. No part of
// either may reach the error, yet the az cause must still be named.
TEST_F(ConnectTest, TokenNeverAppearsInErrorTexts) {
  // Output without the expected member: the text must not be echoed, it may hold a secret.
  sign_in.answer_raw("az", R"({"token_of_sorts": "SECRET-abc"})");
  sign_in.answer_raw("azd", "SECRET-xyz not json");
  auto dbs = list();
  ASSERT_FALSE(dbs);
  EXPECT_EQ(dbs.error().find("SECRET"), std::string::npos) << dbs.error();
  EXPECT_NE(dbs.error().find("az: answered without an access token"), std::string::npos) << dbs.error();
}

TEST_F(ConnectTest, ExpiryFromTheOlderLocalTimeField) {
  // az before 2.54 gives only "expiresOn", in local time.
  std::time_t later = std::time(nullptr) + 7200;
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S.000000", std::localtime(&later));
  sign_in.answer_raw("az", std::string(R"({"accessToken": "old-az", "expiresOn": ")") + buf + "\"}");
  ASSERT_TRUE(list());
  ASSERT_TRUE(list());
  EXPECT_EQ(sign_in.calls("az").size(), 1u);
  EXPECT_EQ(authorizations().back(), "type%3Daad%26ver%3D1.0%26sig%3Dold-az");
}

}  // namespace

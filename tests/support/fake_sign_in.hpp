#pragma once
// The developer sign-in for Cosmos DB tests: the `az` stand-in (AzScenario)
// answering the token command for the local server's scopes, and an `azd`
// stand-in beside it in the scenario's bin/ folder, answering from files the
// test writes. Both log their calls.
//
//   test_support::FakeSignIn sign_in;   // az and azd answer tokens valid for an hour
//   sign_in.fail("az", "ERROR: Please run 'az login' to setup account.");
//   EXPECT_EQ(sign_in.calls("azd").size(), 1u);
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/az_fixture.hpp"

namespace test_support {

class FakeSignIn {
 public:
  // Token scopes of the local test server's endpoints.
  static const std::vector<std::string>& scopes();

  FakeSignIn();  // az and azd both answer a token valid for an hour
  FakeSignIn(const FakeSignIn&) = delete;
  FakeSignIn& operator=(const FakeSignIn&) = delete;

  // `tool` ("az" or "azd") answers `token`, expiring `expires_in_s` from now.
  void answer(std::string_view tool, std::string_view token, std::int64_t expires_in_s = 3600);
  // `tool` exits with status 1 and this error output.
  void fail(std::string_view tool, std::string_view error_output);
  // `tool` exits with status 0 and prints `output` as it is.
  void answer_raw(std::string_view tool, std::string_view output);
  // `tool` is not found.
  void remove(std::string_view tool);
  // PATH holds only the stand-ins' folder, not even the scenario's few system tools.
  void isolate();

  // The command lines `tool` was called with, one per call, arguments joined by spaces.
  std::vector<std::string> calls(std::string_view tool) const;

  test_support::AzScenario& az() { return az_; }

 private:
  void az_reply(test_support::AzReply reply);
  void azd_reply(std::string_view out, std::string_view err, int status);
  std::string azd_file(std::string_view suffix) const;

  test_support::AzScenario az_;
};

}  // namespace test_support

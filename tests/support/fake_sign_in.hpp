#pragma once
// A stand-in developer sign-in for tests: executables `az` and `azd` in a
// private folder put first on PATH, answering the token commands from files
// the test writes. Each call is logged with its arguments.
//
//   test_support::FakeSignIn sign_in;              // az answers a token valid for an hour
//   sign_in.az_fails("ERROR: Please run 'az login' to setup account.");
//   EXPECT_EQ(sign_in.calls("az"), 1);
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class FakeSignIn {
 public:
  FakeSignIn();   // az and azd both answer a token valid for an hour
  ~FakeSignIn();  // restores PATH
  FakeSignIn(const FakeSignIn&) = delete;
  FakeSignIn& operator=(const FakeSignIn&) = delete;

  // `tool` ("az" or "azd") answers `token`, expiring `expires_in_s` from now.
  void answer(std::string_view tool, std::string_view token, std::int64_t expires_in_s = 3600);
  // `tool` exits with status 1 and this error output.
  void fail(std::string_view tool, std::string_view error_output);
  // `tool` exits with status 0 and prints `output` as it is.
  void answer_raw(std::string_view tool, std::string_view output);
  // `tool` is not on PATH at all.
  void remove(std::string_view tool);
  // PATH holds only the fake folder (so no other az or azd is found).
  void isolate();

  // The command lines `tool` was called with, one per call, arguments joined by spaces.
  std::vector<std::string> calls(std::string_view tool) const;

  const std::string& dir() const { return dir_; }

 private:
  void install(std::string_view tool);
  std::string dir_, old_path_;
  bool had_path_ = false;
};

}  // namespace test_support

// Short texts for `az` failures.
#include <gtest/gtest.h>

#include "support/az_command_lines.hpp"

#include "services/az.hpp"

namespace {

const std::string& kExpired = test_support::az_lines::EXPIRED_SESSION;
// The whole message of the tool's line, longer than a summary keeps.
const std::string kUnreachableInFull =
    "HTTPSConnectionPool(host='login.microsoftonline.com', port=443): Max retries exceeded with url: "
    "/organizations/v2.0/.well-known/openid-configuration (Caused by NewConnectionError('<urllib3.connection."
    "HTTPSConnection object at 0x7f0123456789>: Failed to establish a new connection: [Errno -2] Name or "
    "service not known'))";

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(AzureErrorSummary, Table) {
  struct Case {
    std::string input, text;
    bool expired;
  };
  const Case cases[] = {
      {"", "unknown error", false},
      {" \t\r\n \n\u00A0\u2003", "unknown error", false},
      {"ERROR: Subscription not found.", "Subscription not found.", false},
      {"ERROR:ERROR: word", "word", false},
      {"ERROR:ERROR:ERROR:  word  ", "word", false},
      // Only directly repeated prefixes go; one after a blank is part of the message.
      {"ERROR: ERROR: word", "ERROR: word", false},
      {"error: lower case stays", "error: lower case stays", false},
      {"ERROR: first problem\nERROR: second problem\n", "first problem", false},
      {"\n   \nERROR: second line\nthird", "second line", false},
      {"  \r\nmessage\r\nmore", "message", false},
      {"\u2003ERROR: wide blanks\u00A0\n", "wide blanks", false},
      {"ERROR:", "unknown error", false},
      {"ERROR:   \nnext", "unknown error", false},
      {repeat("a", 300), repeat("a", 220), false},
      {repeat("\u00e9", 230), repeat("\u00e9", 220), false},
      {repeat("a", 219) + "\u00e9\u00e9", repeat("a", 219) + "\u00e9", false},
      {repeat("b", 220), repeat("b", 220), false},
      {"ERROR: AADSTS700082: The refresh token has expired due to inactivity.", kExpired, true},
      {"AADSTS70043: The refresh token has expired or is invalid", kExpired, true},
      {"ERROR: something\nTrace: AADSTS50173 grant revoked", kExpired, true},
      {"the refresh token has expired", kExpired, true},
      {"aadsts70043 lower case is no marker", "aadsts70043 lower case is no marker", false},
      {"Refresh token has expired", "Refresh token has expired", false},
      // The real tool, unable to reach the sign-in service: past its lead-in, the
      // error's own line, without the traceback after it.
      {test_support::az_lines::LOGIN_UNREACHABLE, test_support::az_lines::LOGIN_UNREACHABLE_SUMMARY, false},
      {"The command failed with an unexpected error. Here is the traceback:\r\n\n  ERROR: the cause\nTraceback",
       "the cause", false},
      // A lead-in with nothing after it is all there is to say.
      {"ERROR: The command failed with an unexpected error. Here is the traceback:\n \n",
       "The command failed with an unexpected error. Here is the traceback:", false},
      // Only the first line can be a lead-in.
      {"ERROR: first\nHere is the traceback:\nthird", "first", false},
      {"ERROR: " + kUnreachableInFull + "\nTraceback (most recent call last):\n  File \"x.py\"\n",
       kUnreachableInFull.substr(0, 220), false},
  };
  for (const auto& c : cases) {
    auto [text, expired] = services::az::azure_error_summary(c.input);
    EXPECT_EQ(text, c.text) << "input: " << c.input;
    EXPECT_EQ(expired, c.expired) << "input: " << c.input;
  }
}

TEST(AzureErrorSummary, CutCountsCharactersNotBytes) {
  auto [text, expired] = services::az::azure_error_summary(repeat("\u00e9", 230));
  EXPECT_EQ(text.size(), 440u);
  EXPECT_FALSE(expired);
}

}  // namespace

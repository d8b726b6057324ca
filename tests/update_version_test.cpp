/*
 * Tests update_check::is_newer against the build's CURRENT_VERSION, which the table takes to sort
 * between 0.1.14 and 0.1.15. Lowercase leading 'v's are dropped and '-' or '+' suffixes ignored,
 * while strings such as "0.2", "V0.2.0", "1..0" or a first number past 4294967295 are never newer.
 */
#include <gtest/gtest.h>

#include "update_check.hpp"

namespace {

TEST(IsNewer, ComparesVersionTriples) {
  struct Case {
    const char* published;
    bool newer;
  };
  const Case cases[] = {
      {"0.1.15", true},        {"v0.1.15", true},     {"vv0.1.15", true},   {"0.1.15-rc1", true},
      {"0.1.15+build", true},  {"0.1.14", false},     {"0.1.14-rc1", false}, {"0.1.14.9", false},
      {"0.1.3", false},        {"0.0.99", false},     {"0.2", false},        {"V0.2.0", false},
      {" 0.2.0", false},       {"0.2.x", false},      {"0.2.-1", false},     {"+1.0.0", true},
      {"1.0.+1", false},       {"1.+0.0", true},      {"00.01.015", true},   {"4294967296.0.0", false},
      {"4294967295.0.0", true}, {"1..0", false},      {"", false},           {"1.0.0x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update_check::is_newer(c.published, CURRENT_VERSION), c.newer) << c.published;
  // An unreadable current version makes even 1.0.0 not newer.
  EXPECT_FALSE(update_check::is_newer("1.0.0", "not a version"));
}

}  // namespace

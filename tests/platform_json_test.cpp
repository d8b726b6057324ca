#include <gtest/gtest.h>

#include "platform/json.hpp"

namespace {

using platform::json::parse;

TEST(StrictJson, AcceptsExactlyOneValue) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a": 1})", true},
      {" [1, 2] \n", true},
      {R"({"a": 1} {"b": 2})", false},
      {R"({"a": 1} x)", false},
      {"", false},
      {"\"\xff\"", false},          // not UTF-8
      {"\"caf\xc3\xa9\"", true},    // UTF-8
      {R"({"a": 1,})", false},
      {"\xEF\xBB\xBF{}", false},      // a byte-order mark is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.ok) << c.text;
}

TEST(StrictJson, MarksRepeatedMembersAtAnyDepth) {
  auto v = parse(R"({"a": 1, "b": {"x": [1], "x": {"y": {"z": 1}, "y": 2}}, "a": "again"})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["a"].is_discarded());
  EXPECT_TRUE((*v)["b"]["x"].is_discarded());
  EXPECT_TRUE(platform::json::has_repeated(*v));
  EXPECT_FALSE(platform::json::has_repeated(*parse(R"({"a": [{"b": 1}, {"b": 1}]})")));
  EXPECT_FALSE(platform::json::member(*v, "a").has_value());
  EXPECT_EQ(*platform::json::member(*v, "missing"), nullptr);
}

TEST(StrictJson, StringMembers) {
  auto v = *parse(R"({"s": "t", "n": null, "i": 3})");
  EXPECT_EQ(**platform::json::string_member(v, "s", true), "t");
  EXPECT_FALSE(platform::json::string_member(v, "n", false).has_value());
  EXPECT_FALSE(platform::json::string_member(v, "i", false).has_value());
  EXPECT_FALSE(platform::json::string_member(v, "gone", true).has_value());
  EXPECT_FALSE(platform::json::string_member(v, "gone", false)->has_value());
}

TEST(StrictJson, DumpKeepsNonAsciiAndSortsKeys) {
  nlohmann::json v = {{"b", "é"}, {"a", 1}};
  EXPECT_EQ(platform::json::dump(v, false), "{\"a\":1,\"b\":\"é\"}");
  EXPECT_EQ(platform::json::dump(v, true), "{\n  \"a\": 1,\n  \"b\": \"é\"\n}");
}

}  // namespace

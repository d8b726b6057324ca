/*
 * Checks the strict JSON reader in platform::json. parse must accept exactly one complete value in
 * valid UTF-8. Repeated object members at any depth come back marked as discarded, and
 * has_repeated finds them. member and string_member tell a repeated name, a missing name and a
 * wrong type apart. dump sorts keys and keeps non-ASCII characters as they are, and
 * mend_lone_surrogates rewrites unpaired surrogate escapes in raw text before parse sees it,
 * returning how many it rewrote.
 */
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
  // Only whether parse yields a value is compared; the input text is streamed with each failure so
  // that a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.ok) << c.text;
}

TEST(StrictJson, MarksRepeatedMembersAtAnyDepth) {
  // The top-level "a" repeats, and one level down inside "b" so does "x". The inner "y" repeat
  // sits inside the "x" value that ends up discarded.
  auto v = parse(R"({"a": 1, "b": {"x": [1], "x": {"y": {"z": 1}, "y": 2}}, "a": "again"})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["a"].is_discarded());
  EXPECT_TRUE((*v)["b"]["x"].is_discarded());
  EXPECT_TRUE(platform::json::has_repeated(*v));
  // Equal objects inside an array are not repeated members, since the name "b" occurs only once in
  // each object.
  EXPECT_FALSE(platform::json::has_repeated(*parse(R"({"a": [{"b": 1}, {"b": 1}]})")));
  // A repeated name gives no value, while a missing name gives a value holding nullptr, so callers
  // can tell the two apart.
  EXPECT_FALSE(platform::json::member(*v, "a").has_value());
  EXPECT_EQ(*platform::json::member(*v, "missing"), nullptr);
}

TEST(StrictJson, StringMembers) {
  auto v = *parse(R"({"s": "t", "n": null, "i": 3})");
  // With the third argument true, a missing name gives no outer value; with false, it gives an
  // outer value holding an empty inner one. A null or a number gives no outer value even with
  // false.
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

TEST(StrictJson, LoneSurrogateEscapesReadAsTheReplacementCharacter) {
  struct Case {
    std::string text, mended;
    std::size_t count;
  };
  // This is kept as the six-character escape text, because the mending rewrites JSON source, not
  // decoded strings.
  const std::string fffd = R"(\uFFFD)";
  const Case cases[] = {
      {R"(["caf\ud800"])", R"(["caf)" + fffd + R"("])", 1},        // a high one at the end of a string
      {R"(["\uDBFFx"])", "[\"" + fffd + "x\"]", 1},               // before another character
      {R"(["\udc00"])", "[\"" + fffd + "\"]", 1},                 // a low one alone
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])", 0},          // a pair: one emoji, as sent
      {R"(["\ud800\ud83d\ude00"])", "[\"" + fffd + R"(\ud83d\ude00"])", 1},
      {R"(["\ude00\ud83d"])", "[\"" + fffd + fffd + "\"]", 2},   // the wrong way round
      {R"(["\\ud800", "\\\ud800"])", R"(["\\ud800", "\\)" + fffd + "\"]", 1},  // an escaped backslash
      {R"({"\ud800": "\u00e9\"\n"})", "{\"" + fffd + R"(": "\u00e9\"\n"})", 1},   // names too
      {R"(["\ud80"])", R"(["\ud80"])", 0},                         // no escape: the reader's fault
      {R"("\)", R"("\)", 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // The call edits the string in place and returns its count, so the copy in text is checked
    // after the call.
    EXPECT_EQ(platform::json::mend_lone_surrogates(text), c.count) << c.text;
    EXPECT_EQ(text, c.mended) << c.text;
  }
  // The mended text reads, and the rest of it as sent.
  std::string page = R"({"Documents": [{"id": "a", "note": "caf\u00e9 \ud83d"}, {"id": "b\ud83d\ude00"}]})";
  platform::json::mend_lone_surrogates(page);
  auto v = parse(page);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["Documents"][0]["note"], "caf\u00e9 \ufffd");
  // The pair decodes to a single code point, which shows the mending left it alone.
  EXPECT_EQ((*v)["Documents"][1]["id"], "b\U0001F600");
}

}  // namespace

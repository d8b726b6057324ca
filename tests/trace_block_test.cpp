// Cards from documents: path lookup, scalar text, time readings, facts, the
// time and gap texts, error rules and their captions.
#include <gtest/gtest.h>

#include <limits>

#include "services/trace.hpp"

namespace {

using nlohmann::json;
using namespace services::trace;

// Parses test JSON; malformed text throws from nlohmann::json::parse.
json doc(const char* text) { return json::parse(text); }

// lookup splits the path on dots and matches each segment against member names folded to lower
// case, including non-ASCII letters. It returns a pointer into the document, or nullptr when a
// segment is missing or a string or array is crossed. Members are met in byte order, so of "ID"
// and "id" the first folding match, "ID", wins.
TEST(TraceLookup, CaseRulesAndShapes) {
  struct Case {
    const char* doc;
    const char* path;
    std::optional<json> found;  // nullopt: none
  };
  // An empty path finds nothing, while "." is two empty segments and reaches the nested "" member.
  const Case cases[] = {
      {R"({"A":{"B":1}})", "a.b", json(1)},
      {R"({"A":{"B":1}})", "A.b", std::nullopt},    // the path itself is never lower-cased
      {R"({"ID":"upper","id":"lower"})", "id", json("upper")},  // first in byte order wins
      {R"({"a":"text"})", "a.b", std::nullopt},     // through a string
      {R"({"a":[{"b":1}]})", "a.0", std::nullopt},  // through an array
      {R"({"a":{}})", "a.b", std::nullopt},
      {R"({"a":null})", "a", json(nullptr)},
      {R"({"a":1})", "", std::nullopt},
      {R"({"":{"":5}})", ".", json(5)},  // empty segments are names too
      {R"({"a":{"b":{"c":[1,2]}}})", "a.b.c", json::array({1, 2})},
      {R"({"ÄRGER":1})", "ärger", json(1)},
      {"{\"\xC4\xB0\":1}", "i\xCC\x87", json(1)},  // İ lower-cases to i and a combining dot
      {"{\"\xC4\xB0\":1}", "i", std::nullopt},
  };
  for (const auto& c : cases) {
    const json d = doc(c.doc);
    const json* v = lookup(d, c.path);
    if (!c.found) {
      EXPECT_EQ(v, nullptr) << c.doc << " " << c.path;
    } else {
      ASSERT_NE(v, nullptr) << c.doc << " " << c.path;
      EXPECT_EQ(*v, *c.found) << c.doc << " " << c.path;
    }
  }
}

// Booleans, numbers and non-empty strings give text, and floats keep a decimal point (2.0). Empty
// strings, null, arrays and objects give nullopt.
TEST(TraceScalarText, Kinds) {
  struct Case {
    json value;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {true, "true"},
      {false, "false"},
      {42, "42"},
      {-3, "-3"},
      {json::parse("18446744073709551615"), "18446744073709551615"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {"x", "x"},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object({{"a", 1}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scalar_text(c.value), c.text) << c.value.dump();
}

// Three string forms are read: RFC 3339 with an offset, a date-time without offset taken as UTC,
// and a bare date. For example, 10:00+02:00 is 08:00Z, which is 1705305600000. The offset needs
// its colon and a fraction needs digits; extra fraction digits are cut, so .123456 gives 123. A
// lower-case t is accepted only with an offset. Integer strings go through the epoch rule: 1e9 to
// 4e9 are seconds times 1000, and 1e12 to 4e12 are milliseconds. Anything between or beyond those
// windows fails, as do zero, negatives, blanks, exponents and overflow.
TEST(TraceReadTime, Strings) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      // RFC 3339 with offset, separated by T, t or a blank
      {"2024-01-15T10:00:00+02:00", 1705305600000},
      {"2024-01-15t08:00:00Z", 1705305600000},
      {"2024-01-15 08:00:00z", 1705305600000},
      {"2024-01-15T10:00:00.123456-05:30", 1705332600123},
      {"1969-12-31T23:59:59.5Z", -500},
      {"2024-01-15T10:00:00+0200", std::nullopt},
      {"2024-01-15T10:00:00.Z", std::nullopt},
      {"2024-01-15T24:00:00Z", std::nullopt},
      // date-times without offset, as UTC; the fraction may be absent
      {"2024-01-15T10:00:00.5", 1705312800500},
      {"2024-01-15 10:00:00.5", 1705312800500},
      {"2024-01-15T10:00:00", 1705312800000},
      {"2024-01-15 10:00:00", 1705312800000},
      {"2024-01-15t10:00:00", std::nullopt},
      {"2024-01-15T10:00", std::nullopt},
      // the date alone
      {"2024-01-15", 1705276800000},
      {"2024-02-29", 1709164800000},
      {"2023-02-29", std::nullopt},
      {"2024-1-15", std::nullopt},
      {"2024-01-15 ", std::nullopt},
      // integers through the epoch rule
      {"1700000000", 1700000000000},
      {"1700000000000", 1700000000000},
      {"+1700000000", 1700000000000},
      {"1000000000", 1000000000000},
      {"4000000000", 4000000000000},
      {"999999999", std::nullopt},
      {"4000000001", std::nullopt},
      {"999999999999", std::nullopt},
      {"1000000000000", 1000000000000},
      {"4000000000000", 4000000000000},
      {"4000000000001", std::nullopt},
      {"-1700000000", std::nullopt},
      {"0", std::nullopt},
      {"9223372036854775808", std::nullopt},  // overflow
      {" 1700000000", std::nullopt},
      {"1.7e9", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_time(json(c.text)), c.ms) << c.text;
}

TEST(TraceReadTime, NumbersAndOtherKinds) {
  struct Case {
    json value;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {1700000000.9, 1700000000000},  // the fraction goes before the window test
      {1700000000, 1700000000000},
      {999999999, std::nullopt},
      {999999999.99, std::nullopt},
      {1000000000, 1000000000000},
      {4000000000, 4000000000000},
      {4000000000.5, 4000000000000},
      {4000000001, std::nullopt},
      {1e12, 1000000000000},
      {4e12, 4000000000000},
      {4000000000001, std::nullopt},
      {-1700000000, std::nullopt},
      {0, std::nullopt},
      {1e300, std::nullopt},  // saturates, outside both windows
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {json::array({1700000000}), std::nullopt},
      {json::object({{"t", 1700000000}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_time(c.value), c.ms) << c.value.dump();
}

// Other TraceSpec members keep their defaults.
TraceSpec spec(std::string time_field, std::string label_field, std::vector<std::string> facts) {
  TraceSpec s;
  s.time_field = std::move(time_field);
  s.label_field = std::move(label_field);
  s.fact_fields = std::move(facts);
  return s;
}

// Time and label are found through lookup, so the lower-case paths reach "When" and "Step".
// time_text shows month and day without the year, and the key text comes from the key member
// "OrderId".
TEST(TraceBuildBlock, TimeLabelKeyAndCopies) {
  const json d = doc(R"({"OrderId":7,"Step":"validate","When":"2024-01-15T10:00:00Z","n":"1"})");
  Block b = build_block(d, spec("when", "step", {}), "shop/orders", "OrderId", "shop/orders#3");
  EXPECT_EQ(b.id, "shop/orders#3");
  EXPECT_EQ(b.label, "validate");
  EXPECT_EQ(b.time, 1705312800000);
  EXPECT_EQ(b.time_text, "01-15 10:00:00.000");
  EXPECT_EQ(b.key_text, "7");
  EXPECT_EQ(b.container, "shop/orders");
  EXPECT_EQ(b.doc, d);
  // The key, time and label fields are no facts; "n" is.
  EXPECT_EQ(b.facts, (decltype(b.facts){{"n", "1"}}));

  // An unreadable time leaves both time and time_text empty. With no label field the label falls
  // back to the container's last segment, and a missing key gives empty key text.
  Block none = build_block(doc(R"({"When":"later"})"), spec("when", "", {}), "shop/orders", "OrderId", "x");
  EXPECT_EQ(none.time, std::nullopt);
  EXPECT_EQ(none.time_text, "");
  EXPECT_EQ(none.label, "orders");
  EXPECT_EQ(none.key_text, "");

  // No time field: the time is never read.
  EXPECT_EQ(build_block(doc(R"({"":1700000000})"), spec("", "", {}), "db/c", "k", "x").time, std::nullopt);
}

// Building and copying keep the block's document shared with the parsed one, as shares() checks,
// while == compares the JSON contents.
TEST(TraceBuildBlock, CopiesShareTheDocumentAndCompareByIt) {
  const Document shared = doc(R"({"OrderId":7,"status":"ok"})");
  const Block b = build_block(shared, spec("", "", {}), "shop/orders", "OrderId", "shop/orders#0");
  EXPECT_TRUE(b.doc.shares(shared));
  EXPECT_EQ(b.key_text, "7");
  Trace t;
  t.lanes = {Lane{"shop/orders", "OrderId", {b}, LaneStatus::Reached, std::nullopt}};
  // Copying a whole Trace copies its lanes and blocks, but the documents stay shared.
  const Trace copy = t;
  EXPECT_TRUE(copy.lanes[0].blocks[0].doc.shares(shared));

  // Blocks compare by their documents, shared or not.
  Block same_apart = b, other = b;
  // Freshly parsed JSON with equal content makes a separate document that still compares equal.
  same_apart.doc = doc(R"({"OrderId":7,"status":"ok"})");
  other.doc = doc(R"({"OrderId":7,"status":"failed"})");
  struct Case {
    const Block& with;
    bool equal;
  } cases[] = {{b, true}, {same_apart, true}, {other, false}};
  for (const auto& c : cases) EXPECT_EQ(b == c.with, c.equal) << c.with.doc->dump();
  EXPECT_FALSE(same_apart.doc.shares(b.doc));
}

// A number label becomes its text. An empty label field, a missing member, an empty string or a
// non-scalar falls back to the text after the container's last '/'.
TEST(TraceBuildBlock, Labels) {
  struct Case {
    const char* doc;
    const char* label_field;
    const char* container;
    const char* label;
  };
  const Case cases[] = {
      {R"({"step":"pay"})", "step", "db/orders", "pay"},
      {R"({"step":7})", "step", "db/orders", "7"},
      {R"({"step":""})", "step", "db/orders", "orders"},
      {R"({"step":{"a":1}})", "step", "db/orders", "orders"},
      {R"({"step":"pay"})", "", "db/orders", "orders"},
      {R"({"step":"pay"})", "missing", "orders", "orders"},
      {R"({})", "step", "a/b/c", "c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_block(doc(c.doc), spec("", c.label_field, {}), c.container, "k", "x").label, c.label) << c.doc;
}

using Facts = std::vector<std::pair<std::string, std::string>>;

TEST(TraceBuildBlock, Facts) {
  // 28 two-byte é: 28 characters but 56 bytes, so the character and byte limits differ.
  const std::string e28 = [] {
    std::string s;
    for (int i = 0; i < 28; ++i) s += "é";
    return s;
  }();
  // substr counts bytes, so 27 * 2 keeps exactly 27 é.
  const std::string e27 = e28.substr(0, 27 * 2);
  struct Case {
    const char* what;
    json doc;
    TraceSpec spec;
    Facts facts;
  };
  // Configured facts come first, in configuration order, named by the path's last segment and cut
  // past 28 characters to 27 plus an ellipsis. Automatic facts follow from top-level scalar
  // members in member order, with texts over 28 bytes dropped. _etag, members equal to the time,
  // label or key path, and members matching a configured fact's name are skipped, and at most
  // three facts are kept in all. For example, "€" takes 3 bytes, so ten of them make 30 bytes and
  // are dropped, while nine plus "a" make 28 and are shown.
  const Case cases[] = {
      {"system members skipped, first three in member order",
       {{"_etag", "e"}, {"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
       spec("", "", {}),
       {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"configured text of 28 characters stays whole",
       {{"note", e28}},
       spec("", "", {"note"}),
       {{"note", e28}}},
      {"configured text of 29 characters is cut to 27 and an ellipsis",
       {{"note", e28 + "x"}},
       spec("", "", {"note"}),
       {{"note", e27 + "…"}}},
      {"automatic texts: 28 bytes shown, 29 bytes and 30 bytes of 3-byte characters dropped",
       {{"a", std::string(28, 'a')}, {"b", std::string(29, 'b')}, {"c", "€€€€€€€€€€"}, {"d", "€€€€€€€€€a"}},
       spec("", "", {}),
       {{"a", std::string(28, 'a')}, {"d", "€€€€€€€€€a"}}},
      {"configured fields equal to the time, label or key path give no fact",
       {{"when", "1"}, {"step", "2"}, {"OrderId", "3"}, {"x", "4"}},
       spec("when", "step", {"when", "step", "orderid", "x"}),
       {{"x", "4"}}},
      {"a configured fact excludes the top-level member of that lower-case name",
       {{"Status", "ok"}, {"status", "late"}, {"z", "1"}},
       spec("", "", {"status"}),
       {{"status", "ok"}, {"z", "1"}}},
      {"nested configured fact is named by its last segment; nested objects give no automatic fact",
       {{"meta", {{"region", "eu"}}}, {"n", 5}},
       spec("", "", {"meta.region"}),
       {{"region", "eu"}, {"n", "5"}}},
      {"missing and non-scalar configured fields take no slot",
       {{"a", "1"}, {"b", nullptr}, {"c", json::array()}, {"d", "4"}, {"e", "5"}, {"f", "6"}},
       spec("", "", {"zz", "b", "c", "f", "e", "d", "a"}),
       {{"f", "6"}, {"e", "5"}, {"d", "4"}}},
      {"an empty member name is excluded by an empty time or label field",
       {{"", "x"}, {"a", "1"}},
       spec("", "", {}),
       {{"a", "1"}}},
      {"an empty member name is a fact when nothing excludes it",
       {{"", "x"}, {"a", "1"}},
       spec("t", "l", {}),
       {{"", "x"}, {"a", "1"}}},
      {"automatic facts keep the member name as written",
       {{"Region", "eu"}},
       spec("", "", {}),
       {{"Region", "eu"}}},
      {"no object, no automatic facts", json::array({1, 2}), spec("", "", {}), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_block(c.doc, c.spec, "db/c", "OrderId", "x").facts, c.facts) << c.what;
}

// The time prints as month-day and UTC time with milliseconds. Negative times floor to the earlier
// second, so -1001 is 23:59:58.999 on 12-31. Outside years -32767 to 32767, including the int64
// limits, the text is empty.
TEST(TraceFormatTime, Texts) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {1700000000123, "11-14 22:13:20.123"},
      {0, "01-01 00:00:00.000"},
      {-1, "12-31 23:59:59.999"},
      {-1000, "12-31 23:59:59.000"},
      {-1001, "12-31 23:59:58.999"},
      {971890963199999, "12-31 23:59:59.999"},  // the last millisecond of year 32767
      {971890963200000, ""},
      {-1096193779200000, "01-01 00:00:00.000"},  // the first of year -32767
      {-1096193779200001, ""},
      {max, ""},
      {min, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time(c.ms), c.text) << c.ms;
}

// Below 1000 the gap is shown in ms, then in s, min, h and d with one decimal. The unit is chosen
// by the raw milliseconds, so 59999 shows as +60.0s, not +1.0min.
TEST(TraceFormatGap, Thresholds) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "+0ms"},
      {999, "+999ms"},
      {1000, "+1.0s"},
      {1250, "+1.2s"},
      {59999, "+60.0s"},
      {60000, "+1.0min"},
      {3599999, "+60.0min"},
      {3600000, "+1.0h"},
      {5400000, "+1.5h"},
      {86399999, "+24.0h"},
      {86400000, "+1.0d"},
      {864000000000, "+10000.0d"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_gap(c.ms), c.text) << c.ms;
}

// A document is an error when any rule's path gives scalar text equal to the rule's value, folding
// only ASCII case. Empty text and null never match, and leading blanks, extra letters or an empty
// rule list give no error. The nested path folds case on each segment.
TEST(TraceIsError, RuleMatching) {
  struct Case {
    json doc;
    std::vector<ErrorRule> rules;
    bool error;
  };
  const Case cases[] = {
      {{{"status", "ERROR"}}, {{"status", "", "Error"}}, true},
      {{{"status", "error"}}, {{"status", "", "Error"}}, true},
      {{{"status", "Errör"}}, {{"status", "", "Error"}}, false},
      {{{"status", " error"}}, {{"status", "", "Error"}}, false},
      {{{"status", "errors"}}, {{"status", "", "Error"}}, false},
      {{{"status", "É"}}, {{"status", "", "é"}}, false},  // only ASCII letters fold
      {{{"code", 42}}, {{"code", "", "42"}}, true},
      {{{"ok", true}}, {{"ok", "", "TRUE"}}, true},
      {{{"status", ""}}, {{"status", "", ""}}, false},
      {{{"status", nullptr}}, {{"status", "", "null"}}, false},
      {{{"Status", {{"Code", 500}}}}, {{"status.code", "", "500"}}, true},
      {{{"status", "ok"}}, {{"missing", "", "ok"}, {"status", "", "OK"}}, true},
      {{{"status", "ok"}}, {{"missing", "", "ok"}}, false},
      {{{"status", "ok"}}, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_error(c.doc, c.rules), c.error) << c.doc.dump();
}

// The caption wins when set; otherwise the label uses the path's last segment, which is empty
// after a trailing dot.
TEST(TraceErrorRule, Captions) {
  EXPECT_EQ((ErrorRule{"status.code", "", "500"}.label()), "code = 500");
  EXPECT_EQ((ErrorRule{"status.code", "HTTP status", "500"}.label()), "HTTP status = 500");
  EXPECT_EQ((ErrorRule{"status", "", "failed"}.label()), "status = failed");
  EXPECT_EQ((ErrorRule{"a.", "", "x"}.label()), " = x");
}

}  // namespace

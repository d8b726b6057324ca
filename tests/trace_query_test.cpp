// Query texts, property references and lane order.
#include <gtest/gtest.h>

#include "services/trace.hpp"

namespace {

using nlohmann::json;
using namespace services::trace;

// Each dot-separated segment becomes a bracketed string after c. Backslashes are doubled before
// quotes are escaped, so text such as x"] OR 1=1 -- stays inside one literal. An empty path gives
// one empty segment, and "a..b" has an empty middle one.
TEST(TraceSqlPath, QuotesEverySegmentAndEscapes) {
  struct Case {
    const char* path;
    const char* sql;
  };
  const Case cases[] = {
      {"orderId", R"(c["orderId"])"},
      {"meta.Region", R"(c["meta"]["Region"])"},
      {"order id", R"(c["order id"])"},
      {"select", R"(c["select"])"},
      {"say \"hi\"", R"(c["say \"hi\""])"},
      {"back\\slash", R"(c["back\\slash"])"},
      {"\\\"", R"(c["\\\""])"},  // the backslash is doubled before the quote is escaped
      {"x\"] OR 1=1 --", R"(c["x\"] OR 1=1 --"])"},
      {"", R"(c[""])"},
      {"a..b", R"(c["a"][""]["b"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_path(c.path), c.sql) << c.path;
}

// The text is always bound as @v. When the whole value reads as a finite number, @n is also bound
// as a double and ORed in, so "007" matches both "007" and 7. Infinity, NaN, overflowing
// exponents, blanks, hex and incomplete numbers stay exact-only.
TEST(TraceBuildQuery, ExactNumericFragment) {
  using Params = std::vector<std::pair<std::string, json>>;
  const std::string exact = R"(SELECT * FROM c WHERE c["k"] = @v)";
  const std::string numeric = R"(SELECT * FROM c WHERE c["k"] = @v OR c["k"] = @n)";
  struct Case {
    const char* value;
    std::string text;
    Params params;
  };
  const Case cases[] = {
      {"abc", exact, {{"@v", "abc"}}},
      {"007", numeric, {{"@v", "007"}, {"@n", 7.0}}},
      {"1e3", numeric, {{"@v", "1e3"}, {"@n", 1000.0}}},
      {"-2.5", numeric, {{"@v", "-2.5"}, {"@n", -2.5}}},
      {"+4", numeric, {{"@v", "+4"}, {"@n", 4.0}}},
      {".5", numeric, {{"@v", ".5"}, {"@n", 0.5}}},
      {"5.", numeric, {{"@v", "5."}, {"@n", 5.0}}},
      {"1E-2", numeric, {{"@v", "1E-2"}, {"@n", 0.01}}},
      {"inf", exact, {{"@v", "inf"}}},
      {"infinity", exact, {{"@v", "infinity"}}},
      {"NaN", exact, {{"@v", "NaN"}}},
      {"1e400", exact, {{"@v", "1e400"}}},
      {" 7", exact, {{"@v", " 7"}}},
      {"7 ", exact, {{"@v", "7 "}}},
      {"0x10", exact, {{"@v", "0x10"}}},
      {"1e", exact, {{"@v", "1e"}}},
      {".", exact, {{"@v", "."}}},
      {"-", exact, {{"@v", "-"}}},
      {"", exact, {{"@v", ""}}},
  };
  for (const auto& c : cases) {
    auto q = build_query("k", c.value, false);
    EXPECT_EQ(q.text, c.text) << c.value;
    EXPECT_EQ(q.parameters, c.params) << c.value;
  }
  // A number parameter travels as a JSON number, the value as a JSON string.
  auto q = build_query("k", "007", false);
  EXPECT_TRUE(q.parameters[0].second.is_string());
  EXPECT_TRUE(q.parameters[1].second.is_number());
}

TEST(TraceBuildQuery, FragmentAndUnencodableValue) {
  // Fragment mode matches substrings of string fields only, with CONTAINS's third argument true,
  // and adds no numeric parameter even for "007".
  auto f = build_query("a.b", "007", true);
  EXPECT_EQ(f.text, R"(SELECT * FROM c WHERE IS_STRING(c["a"]["b"]) AND CONTAINS(c["a"]["b"], @v, true))");
  EXPECT_EQ(f.parameters, (std::vector<std::pair<std::string, json>>{{"@v", "007"}}));

  // A value that is not UTF-8 cannot be a JSON parameter: the query compares with null.
  for (bool fragment : {false, true}) {
    // A lone 0xff byte is not UTF-8, so in either mode the comparison becomes null and nothing is
    // bound.
    auto q = build_query("k", "ab\xff", fragment);
    EXPECT_EQ(q.text, R"(SELECT * FROM c WHERE c["k"] = null)");
    EXPECT_TRUE(q.parameters.empty());
  }
}

// Only id and time are set, which is all the ordering tests read.
Block timed(std::string id, std::optional<std::int64_t> time) {
  Block b;
  b.id = std::move(id);
  b.time = time;
  return b;
}

Lane lane(std::string name, LaneStatus status, std::vector<std::optional<std::int64_t>> times = {}) {
  Lane l;
  l.name = std::move(name);
  l.status = status;
  // Every block takes the lane name as its id.
  for (auto t : times) l.blocks.push_back(timed(l.name, t));
  return l;
}

std::vector<std::string> names(const std::vector<Lane>& lanes) {
  std::vector<std::string> out;
  for (const auto& l : lanes) out.push_back(l.name);
  return out;
}

// Status goes first: Reached, then Awaiting, then Failed, then OffPath. Reached lanes follow by
// earliest block time, so late counts as 50, not 500, and untimed lanes come last. Remaining ties
// go by name in byte order, so "B" precedes "ab" and "é" follows "z".
TEST(TraceSortLanes, StatusThenFirstTimeThenName) {
  using S = LaneStatus;
  std::vector<Lane> lanes{
      lane("db/off-a", S::OffPath),
      lane("db/failed", S::Failed),
      lane("db/late", S::Reached, {500, 50}),
      lane("db/untimed-b", S::Reached, {std::nullopt}),
      lane("db/awaiting", S::Awaiting),
      lane("db/early", S::Reached, {std::nullopt, 10}),
      lane("db/untimed-a", S::Reached, {std::nullopt}),
      lane("db/aborted", S::Failed),
      lane("db/ab", S::Awaiting),
      lane("db/B", S::Awaiting),
      lane("db/é", S::Awaiting),
      lane("db/z", S::Awaiting),
  };
  sort_lanes(lanes);
  EXPECT_EQ(names(lanes), (std::vector<std::string>{"db/early", "db/late", "db/untimed-a", "db/untimed-b", "db/B",
                                                    "db/ab", "db/awaiting", "db/z", "db/é", "db/aborted",
                                                    "db/failed", "db/off-a"}));
}

// With equal status, first time and name, the input order stays.
TEST(TraceSortLanes, StableForEqualKeys) {
  std::vector<Lane> lanes{lane("same", LaneStatus::Reached, {5}), lane("same", LaneStatus::Reached, {5, 9})};
  lanes[0].detail = "first";
  lanes[1].detail = "second";
  sort_lanes(lanes);
  EXPECT_EQ(lanes[0].detail, "first");
  EXPECT_EQ(lanes[1].detail, "second");
}

// Timed blocks come first in ascending time, ties in input order, and untimed blocks follow in
// their original order.
TEST(TraceSortBlocks, TimedFirstUntimedInQueryOrder) {
  std::vector<Block> blocks{timed("c#0", std::nullopt), timed("c#1", 36000000), timed("c#2", std::nullopt),
                            timed("c#3", 32400000), timed("c#4", 32400000)};
  sort_blocks(blocks);
  std::vector<std::string> ids;
  for (const auto& b : blocks) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c#3", "c#4", "c#1", "c#0", "c#2"}));
}

}  // namespace

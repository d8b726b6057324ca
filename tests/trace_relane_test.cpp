// Regrouping a trace by the values of a field.
#include <gtest/gtest.h>

#include <map>

#include "services/trace.hpp"

namespace {

using nlohmann::json;
using namespace services::trace;

// Ids follow the container#position form that the tests compare.
Block block(std::string container, int pos, std::optional<std::int64_t> time, json doc) {
  Block b;
  b.id = container + "#" + std::to_string(pos);
  b.container = std::move(container);
  b.time = time;
  b.doc = std::move(doc);
  return b;
}

// A fetched trace: two reached lanes, an awaiting, an off-path and a failed one.
Trace fetched() {
  Trace t;
  t.value = "A-1";
  t.key = "orderId";
  // The lanes are unsorted on purpose, and db/b holds both "status" and "Status", so case folding
  // decides its grouping.
  t.lanes = {
      Lane{"db/b", "orderId",
           {block("db/b", 0, 100, {{"status", "ok"}}), block("db/b", 1, 300, {{"Status", "ok"}})},
           LaneStatus::Reached,
           std::nullopt},
      Lane{"db/a", "order_id", {block("db/a", 0, 200, {{"other", 1}})}, LaneStatus::Reached, std::nullopt},
      Lane{"db/empty", "orderId", {}, LaneStatus::Awaiting, std::nullopt},
      Lane{"db/broken", "orderId", {}, LaneStatus::Failed, "query_items: 500"},
      Lane{"db/off", std::nullopt, {}, LaneStatus::OffPath, std::nullopt},
  };
  // The span runs from the earliest to the latest block time, and total counts the three blocks.
  t.span = std::pair<std::int64_t, std::int64_t>{100, 300};
  t.total = 3;
  t.matches = {{"A-1", 3}};
  return t;
}

// Only what the tests compare is kept, with block ids in lane order.
struct Shape {
  std::string name;
  LaneStatus status;
  std::optional<std::string> detail;
  std::vector<std::string> ids;
  bool operator==(const Shape&) const = default;
};

// Lets gtest print Shapes on failure; the status prints as its integer.
std::ostream& operator<<(std::ostream& os, const Shape& s) {
  os << s.name << " status=" << static_cast<int>(s.status) << " detail=" << s.detail.value_or("-") << " [";
  for (const auto& id : s.ids) os << id << " ";
  return os << "]";
}

std::vector<Shape> shape(const Trace& t) {
  std::vector<Shape> out;
  for (const auto& l : t.lanes) {
    Shape s{l.name, l.status, l.detail, {}};
    for (const auto& b : l.blocks) s.ids.push_back(b.id);
    out.push_back(s);
  }
  return out;
}

// An empty field returns the trace unchanged, whatever known values are given.
TEST(TraceRelane, EmptyFieldKeepsTheTrace) {
  const Trace t = fetched();
  EXPECT_EQ(relane(t, "", {"x"}), t);
}

// Every fetched block comes back exactly once, still sharing the fetched document.
TEST(TraceRelane, RegroupedBlocksShareTheFetchedDocuments) {
  const Trace t = fetched();
  std::map<std::string, const Block*> fetched_blocks;
  for (const auto& lane : t.lanes)
    for (const auto& b : lane.blocks) fetched_blocks[b.id] = &b;
  const Trace regrouped = relane(t, "status", {"ok"});
  std::size_t seen = 0;
  for (const auto& lane : regrouped.lanes) {
    for (const auto& b : lane.blocks) {
      EXPECT_TRUE(b.doc.shares(fetched_blocks.at(b.id)->doc)) << b.id;
      ++seen;
    }
  }
  EXPECT_EQ(seen, fetched_blocks.size());
}

// Reached blocks are grouped by the field's scalar text, found through case-folding lookup, so
// "Status" and "status" both land in ok. Blocks without it go to "(no status)". Each group's
// detail lists its source lanes. Known values without blocks become empty Awaiting lanes, the
// input's awaiting and off-path lanes are dropped, and lanes are then ordered as in sort_lanes.
TEST(TraceRelane, KnownValuesMissingLabelAndFailedLanes) {
  using S = LaneStatus;
  const Trace in = fetched();
  const Trace out = relane(in, "status", {"error", "ok", "pending"});
  EXPECT_EQ(shape(out), (std::vector<Shape>{
                            {"ok", S::Reached, "db/b", {"db/b#0", "db/b#1"}},
                            {"(no status)", S::Reached, "db/a", {"db/a#0"}},
                            {"error", S::Awaiting, std::nullopt, {}},
                            {"pending", S::Awaiting, std::nullopt, {}},
                            {"db/broken", S::Failed, "orderId", {}},
                        }));
  EXPECT_EQ(out.lanes[4], in.lanes[3]);  // the failed lane comes back unchanged
  EXPECT_EQ(out.value, in.value);
  EXPECT_EQ(out.key, in.key);
  EXPECT_EQ(out.span, in.span);
  EXPECT_EQ(out.total, in.total);
  EXPECT_EQ(out.matches, in.matches);
  EXPECT_EQ(out.fragment, in.fragment);
  EXPECT_EQ(fetched(), in);  // the input is untouched
}

// The missing label's first time is 10, so it leads, then "7" at 50; "true" has no time and comes
// last.
TEST(TraceRelane, GroupNamesFromScalarTexts) {
  using S = LaneStatus;
  Trace t;
  t.lanes = {
      Lane{"db/b",
           "k",
           {block("db/b", 0, 50, {{"meta", {{"region", 7}}}}),
            block("db/b", 1, std::nullopt, {{"meta", {{"region", true}}}}),
            block("db/b", 2, 40, {{"meta", {{"region", {{"x", 1}}}}}})},
           S::Reached,
           std::nullopt},
      Lane{"db/a",
           "k",
           {block("db/a", 0, 60, {{"meta", {{"region", "7"}}}}),
            block("db/a", 1, 10, {{"meta", {{"region", json::array({"eu"})}}}}),
            block("db/a", 2, std::nullopt, {{"meta", {{"region", ""}}}})},
           S::Reached,
           std::nullopt},
  };
  // The number 7 and the string 7 share a lane; true is a lane; objects, arrays and
  // empty strings go to the missing label, whose blocks are sorted by time, untimed last.
  EXPECT_EQ(shape(relane(t, "meta.region", {})),
            (std::vector<Shape>{
                {"(no region)", S::Reached, "db/a, db/b", {"db/a#1", "db/b#2", "db/a#2"}},
                {"7", S::Reached, "db/a, db/b", {"db/b#0", "db/a#0"}},
                {"true", S::Reached, "db/b", {"db/b#1"}},
            }));
}

// When no block holds the field, every reached block goes to the missing label, in time order 100,
// 200, 300.
TEST(TraceRelane, FieldNobodyHoldsAndKnownValueMetInBlocks) {
  using S = LaneStatus;
  const Trace out = relane(fetched(), "zone", {"west", "(no zone)", "east", "east"});
  // The known value equal to the missing label shares its lane; duplicates give one lane.
  EXPECT_EQ(shape(out), (std::vector<Shape>{
                            {"(no zone)", S::Reached, "db/a, db/b", {"db/b#0", "db/a#0", "db/b#1"}},
                            {"east", S::Awaiting, std::nullopt, {}},
                            {"west", S::Awaiting, std::nullopt, {}},
                            {"db/broken", S::Failed, "orderId", {}},
                        }));
  // The off-path input lane is dropped rather than carried over.
  for (const auto& l : out.lanes) EXPECT_NE(l.status, S::OffPath);
}

// Untimed groups come after timed ones and order by name among themselves, so "c" (time 5) leads,
// then "a" and "b".
TEST(TraceRelane, LanesWithoutTimesOrderByName) {
  using S = LaneStatus;
  Trace t;
  t.lanes = {Lane{"db/a",
                  "k",
                  {block("db/a", 0, std::nullopt, {{"s", "b"}}), block("db/a", 1, std::nullopt, {{"s", "a"}}),
                   block("db/a", 2, 5, {{"s", "c"}})},
                  S::Reached,
                  std::nullopt}};
  EXPECT_EQ(shape(relane(t, "s", {})), (std::vector<Shape>{
                                           {"c", S::Reached, "db/a", {"db/a#2"}},
                                           {"a", S::Reached, "db/a", {"db/a#1"}},
                                           {"b", S::Reached, "db/a", {"db/a#0"}},
                                       }));
}

}  // namespace

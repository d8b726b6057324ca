/*
 * Checks how services::discover guesses field roles from sampled container schemas:
 * timestamp-shaped text, time, label and scalar candidates, and the sample values gathered for one
 * key. Schemas come from the schema and field helpers, each field carrying its path, seen types,
 * times seen and sample values. Candidates group by lower-cased path, keep the first spelling as
 * display name and list one container entry per matching field, and the tests pin thresholds,
 * reason texts and ranking.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/discover.hpp"
#include "support/discover_accounts.hpp"

namespace {

using namespace services::discover;
using test_support::discover_accounts::field;
using test_support::discover_accounts::schema;
using services::cosmos::ContainerSchema;
using services::cosmos::FieldInfo;

const std::vector<std::string> STRING{"string"};

// `count` distinct short texts.
std::set<std::string> words(int count, const std::string& prefix = "w") {
  // Index suffixes make every member differ, so words(3) is w0, w1, w2, which sets a field's
  // distinct count.
  std::set<std::string> out;
  for (int k = 0; k < count; ++k) out.insert(prefix + std::to_string(k));
  return out;
}

// Keeps only the keys, in returned order, so a test can compare ranking alone.
std::vector<std::string> keys_of(const std::vector<RoleCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.key);
  return out;
}

// Accepted shapes are date-like text of at least ten bytes with four leading digits and dashes
// where YYYY-MM-DD has them, or an optional plus and digits whose value lies in 10^9..4·10^9 or
// 10^12..4·10^12, both ends included.
TEST(DiscoverRoles, TimestampShapedTable) {
  struct Case {
    const char* text;
    bool shaped;
  };
  const Case cases[] = {
      {"2024-01-15T10:00:00Z", true},
      {"2024-01-15", true},
      {"2024-1-15", false},   // nine bytes
      {"2024-01-1x", true},   // the ninth and tenth bytes are not looked at
      {"2024/01/15", false},
      {"20240115XX", false},
      {"abcd-01-15", false},
      {"1000000000", true},
      {"+1000000000", true},
      {"4000000000", true},
      {"1000000000000", true},
      {"4000000000000", true},
      {"0001000000000", true},  // leading zeros: still 10^9
      {"999999999", false},
      {"4000000001", false},
      {"999999999999", false},   // between the two ranges
      {"4000000000001", false},
      {"-1000000000", false},
      {"1.7e9", false},
      {"17e8", false},
      {"1700000000 ", false},
      {"", false},
      {"+", false},
      {"-", false},
      {"9223372036854775807", false},    // fits, far out of range
      {"9223372036854775808", false},    // does not fit
      {"-9223372036854775808", false},   // fits, negative
      {"99999999999999999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(timestamp_shaped(c.text), c.shaped) << '"' << c.text << '"';
}

// Three of five shaped samples qualify while two of four do not, a field without samples is
// skipped, and the sampled top-level _ts is no ordinary candidate, though meta._ts is.
TEST(DiscoverRoles, TimeFieldsNeedThreeInFiveShapedValues) {
  const std::vector<ContainerSchema> schemas{
      schema("db", "a", 10,
             {field("three_of_five", STRING, 5, {"2024-01-01", "2024-01-02", "2024-01-03", "x", "y"}),
              field("two_of_four", STRING, 4, {"2024-01-01", "2024-01-02", "x", "y"}),
              field("epoch", {"number"}, 3, {"1700000000", "1700000000000", "1700000001"}),
              field("empty", STRING, 3, {}), field("_ts", {"number"}, 10, {"1700000000"}),
              field("meta._ts", {"number"}, 10, {"1700000000"})}),
      schema("db", "b", 10, {field("Epoch", {"bool", "number"}, 3, {"1700000002"})}),
  };
  // The listed containers are the ones the fixed _ts candidate reports.
  const auto times = time_candidates(schemas, {"db/a", "db/b"});
  ASSERT_EQ(times.size(), 4u);
  // epoch and Epoch group under one key named by the first spelling, and the score 2 is the number
  // of container entries.
  EXPECT_EQ(times[0], (RoleCandidate{"epoch", "epoch", {"db/a", "db/b"}, "timestamp-shaped, in 2 container(s)", 2}));
  // meta._ts and three_of_five tie at score 1 and are ordered by the bytes of their field names.
  EXPECT_EQ(times[1].key, "meta._ts");
  EXPECT_EQ(times[2], (RoleCandidate{"three_of_five", "three_of_five", {"db/a"}, "timestamp-shaped, in 1 container(s)", 1}));
  // The fixed write-time entry comes last with score 0.5 and names db/b too, though no _ts was
  // sampled there.
  EXPECT_EQ(times[3], (RoleCandidate{"_ts", "_ts", {"db/a", "db/b"},
                                     "Cosmos write time — always present, but not your domain timestamp", 0.5f}));
}

TEST(DiscoverRoles, WithoutTimesOnlyTheWriteTimeRemains) {
  const auto times = time_candidates({schema("db", "a", 2, {field("name", STRING, 2, {"x"})})}, {"db/a"});
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].key, "_ts");
  EXPECT_EQ(times[0].containers, std::vector<std::string>{"db/a"});
}

// These are the bounds of the label rule: 2 to 25 distinct values, presence (times seen over
// sampled documents) of at least one half, values up to 60 bytes, a string type and no system
// field. For near-unique fields, 7 of 7 passes, 7 distinct in 8 fails and 8 in 10 passes. The last
// row shows a given distinct count overriding the sample size.
TEST(DiscoverRoles, LabelTestBoundaries) {
  struct Case {
    const char* what;
    FieldInfo field;
    std::uint64_t sampled_docs;
    bool qualifies;
  };
  const std::string sixty(60, 'a'), sixty_one(61, 'a');
  const Case cases[] = {
      {"two distinct", field("f", STRING, 4, words(2)), 8, true},
      {"one distinct", field("f", STRING, 4, words(1)), 8, false},
      {"25 distinct", field("f", STRING, 40, words(25)), 40, true},
      {"26 distinct", field("f", STRING, 40, words(26)), 40, false},
      {"seen 7, distinct 7", field("f", STRING, 7, words(7)), 8, true},
      {"seen 8, distinct 7", field("f", STRING, 8, words(7)), 8, false},
      {"seen 10, distinct 8", field("f", STRING, 10, words(8)), 10, true},
      {"presence exactly 0.5", field("f", STRING, 10, words(3)), 20, true},
      {"presence 0.45", field("f", STRING, 9, words(3)), 20, false},
      {"no sampled documents", field("f", STRING, 4, words(3)), 0, false},
      {"a 60-byte value", field("f", STRING, 4, {sixty, "b"}), 4, true},
      {"a 61-byte value", field("f", STRING, 4, {sixty_one, "b"}), 4, false},
      {"all values id-shaped", field("f", STRING, 4, {"a1b2c3d4e5f6", "b1b2c3d4e5f6"}), 4, false},
      {"half the values id-shaped", field("f", STRING, 4, {"a1b2c3d4e5f6", "open"}), 4, true},
      {"number only", field("f", {"number"}, 4, {"1", "2"}), 4, false},
      {"number and string", field("f", {"number", "string"}, 4, {"1", "2"}), 4, true},
      {"system field", field("_etag", STRING, 4, {"1", "2"}), 4, false},
      {"distinct above the values", field("f", STRING, 4, words(1), 3), 4, true},
  };
  for (const auto& c : cases) {
    const auto labels = label_candidates({schema("db", "a", c.sampled_docs, {c.field})});
    EXPECT_EQ(labels.size(), c.qualifies ? 1u : 0u) << c.what;
  }
}

TEST(DiscoverRoles, LabelsGroupByLowerCasedPath) {
  const auto labels = label_candidates({
      schema("db", "a", 10, {field("Status", STRING, 10, words(3))}),
      schema("db", "b", 10, {field("status", STRING, 10, words(5)), field("STATUS", STRING, 10, words(4))}),
      schema("db", "c", 10, {field("step", STRING, 10, words(2)), field("status", STRING, 10, words(1))}),
  });
  ASSERT_EQ(labels.size(), 2u);
  // db/b appears twice for its two matching fields, the distinct count 5 is the largest of 3, 5, 4
  // and 1 rather than their sum, and the score 3 counts container entries.
  EXPECT_EQ(labels[0], (RoleCandidate{"status", "Status", {"db/a", "db/b", "db/b"}, "5 distinct values, in 3 container(s)", 3}));
  EXPECT_EQ(labels[1], (RoleCandidate{"step", "step", {"db/c"}, "2 distinct values, in 1 container(s)", 1}));
}

TEST(DiscoverRoles, EqualScoresRankByFieldBytes) {
  const auto labels = label_candidates({schema("db", "a", 4,
                                               {field("alpha", STRING, 4, words(2)), field("Zeta", STRING, 4, words(2)),
                                                field("beta", STRING, 4, words(2))})});
  // Scores tie, so order follows field names as spelled: 'Z' sorts before lowercase bytes, putting
  // zeta ahead of alpha.
  EXPECT_EQ(keys_of(labels), (std::vector<std::string>{"zeta", "alpha", "beta"}));
}

TEST(DiscoverRoles, ScalarFieldsInKeyOrder) {
  const auto fields = scalar_fields({
      schema("db", "a", 4,
             {field("b", STRING, 4, {}), field("A", {"number"}, 4, {}), field("_rid", STRING, 4, {}),
              field("flag", {"bool"}, 4, {}), field("a", STRING, 4, {})}),
      schema("db", "b", 4, {field("B", {"null", "string"}, 4, {})}),
  });
  // Only string and number fields qualify, with null beside them allowed. A and a merge under key
  // a and B joins b, while _rid and the bool flag are dropped, and results follow key order.
  EXPECT_EQ(fields, (std::vector<RoleCandidate>{{"a", "A", {"db/a", "db/a"}, "in 2 container(s)", 2},
                                                {"b", "b", {"db/a", "db/b"}, "in 2 container(s)", 2}}));
}

TEST(DiscoverRoles, FieldValues) {
  const std::vector<ContainerSchema> schemas{
      schema("db", "a", 4, {field("Count", {"number"}, 4, {"9", "10"}), field("_ts", {"number"}, 4, {"1700000000"})}),
      schema("db", "b", 4, {field("count", {"bool", "number"}, 4, {"9", "2"}), field("other", STRING, 4, {"x"})}),
  };
  // Matching is on the exact lower-cased key, so Count finds nothing. Both containers' samples
  // merge, lose the repeated 9 and sort as text.
  EXPECT_EQ(field_values(schemas, "count"), (std::vector<std::string>{"10", "2", "9"}));
  EXPECT_EQ(field_values(schemas, "_ts"), (std::vector<std::string>{"1700000000"}));
  EXPECT_TRUE(field_values(schemas, "Count").empty());
  EXPECT_TRUE(field_values(schemas, "").empty());
  EXPECT_TRUE(field_values({}, "count").empty());
}

}  // namespace

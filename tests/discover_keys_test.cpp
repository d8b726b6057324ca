/*
 * Tests key discovery over sampled container schemas. Eligible fields become nodes (key_nodes).
 * join_nodes groups nodes by case-folded name or by shared long values, transitively. Each group
 * becomes a KeyCandidate with one binding per container, signed evidence lines, a score and the
 * containers missing it, ranked by score and then by name bytes. Schemas come from the schema and
 * field helpers. Scores are compared as exact floats, so expected values are written out as sums
 * of their terms.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "services/discover.hpp"
#include "support/discover_accounts.hpp"

namespace {

using namespace services::discover;
using test_support::discover_accounts::field;
using test_support::discover_accounts::schema;
using services::cosmos::ContainerSchema;

// The only kind most fields use: plain string fields.
const std::vector<std::string> STRING{"string"};

// `count` values of twelve letters and digits: prefix, then a zero-padded number.
std::set<std::string> codes(const std::string& prefix, int from, int count) {
  // For example, codes("shared", 0, 5) gives "shared000000" to "shared000004". A 6-letter prefix
  // plus a 1-digit number needs 5 zeros. The prefix and number together must fit in twelve bytes.
  std::set<std::string> out;
  for (int k = from; k < from + count; ++k) {
    std::string number = std::to_string(k);
    out.insert(prefix + std::string(12 - prefix.size() - number.size(), '0') + number);
  }
  return out;
}

// Union of two sets. a is taken by value, so the caller's set is unchanged.
std::set<std::string> joined(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

std::vector<KeyCandidate> keys_of(const std::vector<ContainerSchema>& schemas) { return analyze(schemas).keys; }

// Writes each evidence line as "+ " or "- " plus its text, so sign and order are checked together.
std::vector<std::string> texts_of(const KeyCandidate& key) {
  std::vector<std::string> out;
  for (const auto& line : key.evidence) out.push_back((line.positive ? "+ " : "- ") + line.text);
  return out;
}

TEST(DiscoverKeys, WorkedExampleOfTwoRenamedIdFields) {
  const auto shared = codes("shared", 0, 5);
  const std::vector<ContainerSchema> schemas{
      schema("shop", "orders", 20, {field("orderId", STRING, 20, joined(shared, codes("orders", 0, 15)))}),
      schema("shop", "payments", 20, {field("order_id", STRING, 18, joined(shared, codes("paymnt", 0, 13)))}),
  };
  const Insights insights = analyze(schemas);
  EXPECT_EQ(insights.containers, (std::vector<std::string>{"shop/orders", "shop/payments"}));
  ASSERT_EQ(insights.keys.size(), 1u);
  const KeyCandidate& key = insights.keys[0];

  // 11.9 = 3.0 for two containers, plus 5·0.3 + 4.0 = 5.5 for five shared values, plus the 1.5
  // also seen in the same-name test, plus twice the presence of 0.95 ((20/20 + 18/20)/2). The bit
  // comparison and %.9g print check the exact float, not only a near value.
  EXPECT_EQ(key.score, 11.8999996f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(key.score), std::bit_cast<std::uint32_t>(11.9f));
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.9g", static_cast<double>(key.score));
  EXPECT_STREQ(printed, "11.8999996");

  EXPECT_EQ(texts_of(key), (std::vector<std::string>{
                               "+ present in 2 containers",
                               "+ 5 values seen in more than one container",
                               "+ same values under different names: orderId, order_id",
                               "+ values look like identifiers",
                           }));
  // "orderId" beats "order_id" as the shorter name, each used once. id joins the first binding's
  // container and field with \x01.
  EXPECT_EQ(key.name, "orderId");
  EXPECT_EQ(key.id, std::string("shop/orders\x01orderId"));
  EXPECT_TRUE(key.missing.empty());
  EXPECT_TRUE(key.renamed);
  EXPECT_TRUE(key.id_like);
  EXPECT_EQ(key.shared_values, 5u);
  EXPECT_EQ(key.uniqueness, 1.0f);
  EXPECT_EQ(key.presence, 0.95f);
  EXPECT_EQ(key.bindings, (std::vector<Binding>{{"shop/orders", "orderId", 20, 20, 20},
                                                {"shop/payments", "order_id", 18, 20, 18}}));
}

TEST(DiscoverKeys, EmptyAccountHasNoKeysAndOnlyTheWriteTime) {
  // Even with no schemas, times holds one "_ts" entry with no containers, while keys and labels
  // stay empty.
  const Insights insights = analyze({});
  EXPECT_TRUE(insights.containers.empty());
  EXPECT_TRUE(insights.keys.empty());
  EXPECT_TRUE(insights.labels.empty());
  ASSERT_EQ(insights.times.size(), 1u);
  EXPECT_EQ(insights.times[0].key, "_ts");
  EXPECT_TRUE(insights.times[0].containers.empty());
}

TEST(DiscoverKeys, IdShapedTable) {
  struct Case {
    const char* text;
    bool shaped;
  };
  const Case cases[] = {
      {"a1b2c3d4e5f6", true},         // twelve letters and digits
      {"a1b2c3d4e5f", false},         // eleven
      {"12345678-1234-1234", true},   // eighteen hexadecimal digits and dashes
      {"1234567-1234", false},        // a dash, too short for the hexadecimal form
      {"abcdefghijklmnop", false},    // no digit
      {"1234567", false},             // shorter than eight
      {"12345678", false},            // digits only, but neither twelve long nor sixteen
      {"deadbeef-0000-00", true},     // sixteen, hexadecimal with dashes
      {"ghijklmn-0000-00", false},    // letters beyond f with a dash
      {"a1b2c3d4e5f6_", false},       // an underscore breaks both forms
      {"ÄÖÜ123456789", false},        // non-ASCII letters
  };
  // Rows sit on both sides of each length and character bound. Each row's note gives the reason
  // for its result.
  for (const auto& c : cases) EXPECT_EQ(id_shaped(c.text), c.shaped) << c.text;
}

TEST(DiscoverKeys, LoneFieldIsItsOwnCandidate) {
  // A field in only one container is still a candidate, and db/b, which lacks it, is listed as
  // missing. The two distinct values of ten seen do not trigger the low-uniqueness warning.
  const auto keys = keys_of({schema("db", "a", 10, {field("note", STRING, 10, {"x", "y"})}),
                             schema("db", "b", 10, {})});
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(texts_of(keys[0]), (std::vector<std::string>{"- only in one container — nothing to trace across"}));
  EXPECT_EQ(keys[0].score, 2.0f);  // 0, plus twice the presence of 1
  EXPECT_EQ(keys[0].missing, (std::vector<std::string>{"db/b"}));
}

TEST(DiscoverKeys, SameNameIgnoringCaseJoinsWithoutSharedValues) {
  // UserId and userid fold to one name, so they form one key with no shared values. The renamed
  // line still appears because the spellings differ. The score has 3.0 for two containers, 1.5,
  // and 2.0 for full presence, but no shared-value term.
  const auto keys = keys_of({schema("db", "a", 10, {field("UserId", STRING, 10, codes("aaaaaa", 0, 10))}),
                             schema("db", "b", 10, {field("userid", STRING, 10, codes("bbbbbb", 0, 10))})});
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(texts_of(keys[0]), (std::vector<std::string>{
                                   "+ present in 2 containers",
                                   "- no shared values in the sample — the link is unproven",
                                   "+ same values under different names: UserId, userid",
                                   "+ values look like identifiers",
                               }));
  EXPECT_EQ(keys[0].score, 3.0f + 1.5f + 2.0f);
}

TEST(DiscoverKeys, FullLowerCaseMappingMatchesNames) {
  // Full lower-casing turns "İ" into "i" followed by U+0307, the bytes written for db/b, and a
  // word-final "Σ" into "ς", so "ΣΑΣ" meets "σας". The one-letter values cannot join, so the names
  // alone make two keys of two bindings each.
  const auto keys = keys_of({schema("db", "a", 4, {field("İD", STRING, 4, {"x"})}),
                             schema("db", "b", 4, {field("i\xcc\x87" "d", STRING, 4, {"y"})}),
                             schema("db", "c", 4, {field("ΣΑΣ", STRING, 4, {"z"})}),
                             schema("db", "d", 4, {field("σας", STRING, 4, {"w"})})});
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].bindings.size(), 2u);
  EXPECT_EQ(keys[1].bindings.size(), 2u);
}

TEST(DiscoverKeys, TwoSharedLongValuesJoinButOneOrShortOnesDoNot) {
  auto account = [](std::set<std::string> a, std::set<std::string> b) {
    return keys_of({schema("db", "a", 5, {field("left", STRING, 5, std::move(a))}),
                    schema("db", "b", 5, {field("right", STRING, 5, std::move(b))})});
  };
  // Two shared texts of at least eight bytes join left and right. The second account shares only
  // value-0001. The third shares only texts under eight bytes. The fourth shares two texts of
  // exactly eight.
  EXPECT_EQ(account({"value-0001", "value-0002", "x"}, {"value-0001", "value-0002", "y"}).size(), 1u);
  EXPECT_EQ(account({"value-0001", "value-0002"}, {"value-0001", "value-0003"}).size(), 2u);
  // Texts shorter than eight bytes never count, however many are shared.
  EXPECT_EQ(account({"1234567", "abcdefg", "42"}, {"1234567", "abcdefg", "42"}).size(), 2u);
  EXPECT_EQ(account({"12345678", "abcdefgh"}, {"12345678", "abcdefgh"}).size(), 1u);
}

TEST(DiscoverKeys, TwoSpellingsInOneContainerKeepTheRicherOne) {
  const auto shared = codes("shared", 0, 4);
  struct Case {
    std::uint64_t first_distinct, first_seen, second_distinct, second_seen;
    const char* kept;
  };
  const Case cases[] = {
      {4, 10, 6, 10, "userId"},   // more distinct values
      {6, 10, 6, 12, "userId"},   // equal distinct, seen in more documents
      {6, 12, 6, 12, "UserID"},   // equal in both: the first met
      {6, 12, 4, 20, "UserID"},   // distinct counts before seen_in
  };
  for (const auto& c : cases) {
    const auto keys = keys_of({
        schema("db", "a", 20,
               {field("UserID", STRING, c.first_seen, shared, c.first_distinct),
                field("userId", STRING, c.second_seen, shared, c.second_distinct)}),
        schema("db", "b", 20, {field("user_ref", STRING, 20, shared)}),
    });
    ASSERT_EQ(keys.size(), 1u) << c.kept;
    ASSERT_EQ(keys[0].bindings.size(), 2u);
    EXPECT_EQ(keys[0].bindings[0].field, c.kept);
    EXPECT_EQ(keys[0].bindings[1].field, "user_ref");
  }
}

TEST(DiscoverKeys, SpellingsOfOneContainerAloneStayApart) {
  const auto shared = codes("shared", 0, 4);
  // Two spellings in one container share a folded name and four values, yet with no other
  // container they are not merged and give two keys.
  const auto keys = keys_of({schema("db", "a", 20, {field("UserID", STRING, 20, shared), field("userId", STRING, 20, shared)})});
  EXPECT_EQ(keys.size(), 2u);
}

TEST(DiscoverKeys, ChainsJoinTransitively) {
  // first and third share nothing, but each shares two values with second. Joining is transitive,
  // so all three form one key with 4 shared values.
  const auto keys = keys_of({
      schema("db", "a", 10, {field("first", STRING, 10, {"value-0001", "value-0002"})}),
      schema("db", "b", 10, {field("second", STRING, 10, {"value-0001", "value-0002", "value-0003", "value-0004"})}),
      schema("db", "c", 10, {field("third", STRING, 10, {"value-0003", "value-0004"})}),
  });
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].bindings.size(), 3u);
  EXPECT_EQ(keys[0].shared_values, 4u);
  EXPECT_EQ(texts_of(keys[0])[2], "+ same values under different names: first, second, third");
}

TEST(DiscoverKeys, ThreeContainersOneWithTwoFieldsGiveThreeBindings) {
  const auto shared = codes("shared", 0, 3);
  // The schemas come in the order c, a, b, but bindings come in ascending container path. db/a
  // keeps "ref" (first met, equal counts), so every binding reads "ref" and the key is not
  // renamed.
  const auto keys = keys_of({
      schema("db", "c", 10, {field("ref", STRING, 10, shared)}),
      schema("db", "a", 10, {field("ref", STRING, 10, shared), field("REF", STRING, 10, shared)}),
      schema("db", "b", 10, {field("ref", STRING, 10, shared)}),
  });
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(keys[0].bindings.size(), 3u);
  EXPECT_EQ(keys[0].bindings[0].container, "db/a");  // ascending container path
  EXPECT_EQ(keys[0].bindings[2].container, "db/c");
  EXPECT_EQ(keys[0].id, std::string("db/a\x01ref"));
  EXPECT_EQ(texts_of(keys[0])[0], "+ present in 3 containers");
  EXPECT_FALSE(keys[0].renamed);
}

TEST(DiscoverKeys, ScoreSteps) {
  // Mean uniqueness 0.1 and presence 0.25, no shared values, no id shape.
  auto lone = [](std::uint64_t seen_in, std::uint64_t sampled, std::uint64_t distinct, const char* name = "kind") {
    // Uniqueness is distinct over seen_in and presence is seen_in over sampled. In lone(5, 20, 0)
    // the two warnings together cost 5.0, and twice the presence of 0.25 adds 0.5.
    return keys_of({schema("db", "a", sampled, {field(name, STRING, seen_in, {}, distinct)})}).at(0);
  };
  const KeyCandidate status = lone(5, 20, 0);
  EXPECT_EQ(texts_of(status), (std::vector<std::string>{
                                  "- only in one container — nothing to trace across",
                                  "- only 0% distinct values — looks like a status, not an id",
                                  "- set on only 25% of sampled documents",
                              }));
  EXPECT_EQ(status.score, -5.0f + 0.5f);

  EXPECT_EQ(texts_of(lone(20, 20, 2))[1], "- only 10% distinct values — looks like a status, not an id");
  // Boundaries: a uniqueness of exactly 0.15 and a presence of exactly 0.5 warn of nothing.
  EXPECT_EQ(texts_of(lone(20, 20, 3)).size(), 1u);
  EXPECT_EQ(texts_of(lone(10, 20, 10)).size(), 1u);
  // Percentages round an exact half to the even neighbour: 12.5 and 37.5.
  EXPECT_EQ(texts_of(lone(8, 8, 1))[1], "- only 12% distinct values — looks like a status, not an id");
  EXPECT_EQ(texts_of(lone(3, 8, 3))[1], "- set on only 38% of sampled documents");
  // No sampled documents: presence 0.
  EXPECT_EQ(texts_of(lone(0, 0, 0)).back(), "- set on only 0% of sampled documents");
}

TEST(DiscoverKeys, NameHints) {
  struct Case {
    const char* name;
    bool hint;
  };
  // Only the listed camel-case forms hint. The snake-case request_id and orderId do not. A hint
  // adds 1.0 and is the last evidence line.
  const Case cases[] = {{"traceId", true},  {"sessionKey", true}, {"x.correlationRef", true}, {"requestId", true},
                        {"request_id", false}, {"FlowID", true},  {"conversationNo", true},   {"orderId", false}};
  for (const auto& c : cases) {
    const auto key = keys_of({schema("db", "a", 10, {field(c.name, STRING, 10, {"a", "b", "c", "d"})})}).at(0);
    const bool hinted = !key.evidence.empty() && key.evidence.back().text == "name follows a common id convention";
    EXPECT_EQ(hinted, c.hint) << c.name;
    EXPECT_EQ(key.score, hinted ? 3.0f : 2.0f) << c.name;
  }
}

TEST(DiscoverKeys, OnlyStringOrNumberFieldsOutsideTheSystemOnes) {
  // Only string or number fields count. Top-level _ts and _etag are left out, but nested
  // "meta._ts" stays. "maybe", with null and string kinds, qualifies, while bool and object fields
  // do not.
  const auto keys = keys_of({schema("db", "a", 10,
                                    {field("_ts", {"number"}, 10, {"1700000000"}), field("_etag", STRING, 10, {"e"}),
                                     field("meta._ts", {"number"}, 10, {"1"}), field("flag", {"bool"}, 10, {}),
                                     field("nested", {"object"}, 10, {}), field("maybe", {"null", "string"}, 10, {"v"}),
                                     field("count", {"number"}, 10, {"3"})})});
  std::vector<std::string> names;
  for (const auto& key : keys) names.push_back(key.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"count", "maybe", "meta._ts"}));
}

TEST(DiscoverKeys, DisplayNamePrefersMostUsedThenShorterThenLastInByteOrder) {
  const auto shared = codes("shared", 0, 3);
  auto name_of = [&](std::vector<const char*> spellings) {
    std::vector<ContainerSchema> schemas;
    for (std::size_t k = 0; k < spellings.size(); ++k) {
      schemas.push_back(schema("db", "c" + std::to_string(k), 10, {field(spellings[k], STRING, 10, shared)}));
    }
    const auto keys = keys_of(schemas);
    EXPECT_EQ(keys.size(), 1u);
    return keys.at(0).name;
  };
  // order_id wins by use (2 to 1). Among single uses, the shorter orderId wins. Between equal
  // lengths, the last in byte order wins, "orderId" over "OrderId" ('o' 0x6F > 'O' 0x4F), whatever
  // the input order.
  EXPECT_EQ(name_of({"order_id", "orderId", "order_id"}), "order_id");
  EXPECT_EQ(name_of({"order_id", "orderId"}), "orderId");
  EXPECT_EQ(name_of({"OrderId", "orderId"}), "orderId");
  EXPECT_EQ(name_of({"orderId", "OrderId"}), "orderId");
}

TEST(DiscoverKeys, EqualScoresRankByNameBytes) {
  // The single-value fields are each alone, and ties sort by name bytes, putting "Zeta" (0x5A)
  // before lowercase names.
  const auto keys = keys_of({schema("db", "a", 10, {field("alpha", STRING, 10, {"1"})}),
                             schema("db", "b", 10, {field("Zeta", STRING, 10, {"2"}), field("mid", STRING, 5, {})}),
                             schema("db", "c", 10, {field("beta", STRING, 10, {"4"})})});
  std::vector<std::string> names;
  for (const auto& key : keys) names.push_back(key.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "beta", "mid"}));
}

TEST(DiscoverKeys, HigherScoresRankFirst) {
  const auto shared = codes("shared", 0, 3);
  // zref joins two containers with three shared twelve-byte codes and outscores the lone aaa,
  // which lists db/b as missing.
  const auto keys = keys_of({schema("db", "a", 10, {field("aaa", STRING, 10, {"1"}), field("zref", STRING, 10, shared)}),
                             schema("db", "b", 10, {field("zref", STRING, 10, shared)})});
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].name, "zref");
  EXPECT_EQ(keys[0].missing, std::vector<std::string>{});
  EXPECT_EQ(keys[1].missing, (std::vector<std::string>{"db/b"}));
}

TEST(DiscoverKeys, SharedValuesAreCappedInTheScore) {
  auto score_with = [](int shared) {
    // The score uses at most 10 shared values: 3.0 + (10·0.3 + 4.0) + 1.5 + 2.0. shared_values
    // itself still reports 12.
    const auto values = codes("shared", 0, shared);
    return keys_of({schema("db", "a", 10, {field("l", STRING, 10, values, 10)}),
                    schema("db", "b", 10, {field("r", STRING, 10, values, 10)})})
        .at(0);
  };
  const auto ten = score_with(10), twelve = score_with(12);
  EXPECT_EQ(twelve.shared_values, 12u);
  EXPECT_EQ(ten.score, twelve.score);
  EXPECT_EQ(ten.score, 3.0f + (10 * 0.3f + 4.0f) + 1.5f + 2.0f);
}

TEST(DiscoverKeys, ContainersBeyondSixAddNoScore) {
  auto score_of = [](int containers) {
    std::vector<ContainerSchema> schemas;
    // Each container shares "ref" but only a one-byte value, so only names join. The container
    // term is 3.0 at two containers and 15.0 at six, then stays at 15.0. Full presence adds 2.0.
    for (int k = 0; k < containers; ++k) schemas.push_back(schema("db", "c" + std::to_string(k), 1, {field("ref", STRING, 1, {"v"})}));
    return keys_of(schemas).at(0).score;
  };
  EXPECT_EQ(score_of(6), 15.0f + 2.0f);
  EXPECT_EQ(score_of(9), 15.0f + 2.0f);
}

TEST(DiscoverKeys, GroupsComeInTheOrderOfTheirRoots) {
  // Node 0 and node 3 share two values; node 2 then joins node 3 by name, so the
  // root of {0, 2, 3} is node 2 and the lone node 1 comes first.
  const std::set<std::string> pair{"value-0001", "value-0002"};
  const std::vector<ContainerSchema> schemas{
      schema("db", "a", 5, {field("p", STRING, 5, pair)}),
      schema("db", "b", 5, {field("s", STRING, 5, {})}),
      schema("db", "c", 5, {field("q", STRING, 5, {})}),
      schema("db", "d", 5, {field("Q", STRING, 5, pair)}),
  };
  // Nodes keep schema order: p, s, q, Q become 0..3. In the expected groups, members ascend within
  // a group.
  const auto nodes = key_nodes(schemas);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(join_nodes(nodes), (std::vector<std::vector<std::size_t>>{{1}, {0, 2, 3}}));
}

TEST(DiscoverKeys, AnEmptyGroupBindsNothing) {
  // With no nodes there are no bindings, and every listed container is missing.
  const KeyCandidate candidate = build_candidate({}, {}, {"db/a"});
  EXPECT_TRUE(candidate.bindings.empty());
  EXPECT_EQ(candidate.missing, std::vector<std::string>{"db/a"});
}

TEST(DiscoverKeys, NodesCarryTheirRatiosAndLongValues) {
  // Nodes borrow from the schemas, which must outlive them.
  const std::vector<ContainerSchema> schemas{
      schema("db", "a", 8, {field("Ref", STRING, 4, {"short", "long-enough", "a1b2c3d4e5f6"}, 2)})};
  // The key is the folded name. Only values of at least eight bytes are kept, sorted, so "short"
  // is dropped. Presence is 4/8 and uniqueness 2/4.
  const auto nodes = key_nodes(schemas);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].container, "db/a");
  EXPECT_EQ(nodes[0].key, "ref");
  EXPECT_EQ(nodes[0].field, "Ref");
  EXPECT_EQ(nodes[0].values, (std::vector<std::string_view>{"a1b2c3d4e5f6", "long-enough"}));
  EXPECT_EQ(nodes[0].presence, 0.5f);
  EXPECT_EQ(nodes[0].uniqueness, 0.5f);
  EXPECT_FALSE(nodes[0].id_like);  // one of three is not more than half
}

}  // namespace

// Flattening, sampled texts and schema inference (the last against the local server).
#include <gtest/gtest.h>

#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "services/cosmos.hpp"
#include "services/cosmos_credential.hpp"
#include "support/cosmos_server.hpp"
#include "support/fake_sign_in.hpp"

namespace cosmos = services::cosmos;
using nlohmann::json;
using test_support::CosmosServer;

namespace {

using Flat = std::vector<std::pair<std::string, json>>;

// Calls flatten at the top level, with an empty prefix and depth 0, and collects its (path, value)
// pairs.
Flat flat(const json& doc) {
  Flat out;
  cosmos::flatten("", doc, 0, out);
  return out;
}

// Keeps only the paths, in flatten's output order.
std::vector<std::string> paths(const Flat& f) {
  std::vector<std::string> out;
  for (const auto& [p, v] : f) out.push_back(p);
  return out;
}

// ---- flatten, scalar_repr, path ----------------------------------------------------

TEST(Flatten, DepthFirstInMemberOrderUpToThreeNames) {
  // nlohmann::json objects keep members in sorted key order, so "a" comes before "b" although "b"
  // is written first. "a" (first name) and "a.y" (second) are entered. "a.y.x" is a third name, so
  // its object {"w":1} stays whole rather than producing "a.y.x.w".
  auto f = flat(json::parse(R"({"b": 1, "a": {"z": true, "y": {"x": {"w": 1}, "v": [1, {"u": 2}]}}, "c": {}})"));
  EXPECT_EQ(paths(f), (std::vector<std::string>{"a", "a.y", "a.y.v", "a.y.x", "a.z", "b", "c"}));
  EXPECT_EQ(f[0].second, json::object()) << "an entered object is listed as an empty object";
  EXPECT_EQ(f[1].second, json::object());
  EXPECT_EQ(f[2].second, json::parse(R"([1, {"u": 2}])")) << "arrays are never entered";
  EXPECT_EQ(f[3].second, json::parse(R"({"w": 1})")) << "a third-level object is a value";
  EXPECT_EQ(f[6].second, json::object()) << "an empty object yields only its own entry";
}

TEST(Flatten, TheDocumentExampleStopsAtABC) {
  // From depth 0, three names is the limit, so "a.b.c" keeps {"d":1} whole.
  auto f = flat(json::parse(R"({"a": {"b": {"c": {"d": 1}}}})"));
  EXPECT_EQ(paths(f), (std::vector<std::string>{"a", "a.b", "a.b.c"}));
  EXPECT_EQ(f[2].second, json::parse(R"({"d": 1})"));
}

TEST(Flatten, NothingForNonObjectsAndEmptyObjects) {
  // The document itself never gets an entry. A non-object gives nothing, and so does {}, which has
  // no members to list.
  for (const char* text : {"[1,2]", "5", "\"s\"", "null", "true", "{}"}) {
    EXPECT_TRUE(flat(json::parse(text)).empty()) << text;
  }
}

TEST(Flatten, PrefixAndDepthOfACallerAreHonoured) {
  Flat out;
  // Starting at depth 1 with prefix "top", names are joined as "top.k", and only two levels are
  // named. "top.k.j" therefore keeps {"i":1}, where a depth-0 call would have gone one level
  // further.
  cosmos::flatten("top", json::parse(R"({"k": {"j": {"i": 1}}})"), 1, out);
  EXPECT_EQ(paths(out), (std::vector<std::string>{"top.k", "top.k.j"}));
  EXPECT_EQ(out[1].second, json::parse(R"({"i": 1})"));
}

TEST(Flatten, NamesInByteOrderAsWritten) {
  // Byte order puts "B" (0x42) before "_" (0x5F) before lowercase letters, and the UTF-8 "é",
  // whose first byte is above 0x7F, last. The name "a.b" stays one path text, indistinguishable
  // from a nested a then b.
  auto f = flat(json::parse(R"({"b": 1, "B": 1, "é": 1, "a.b": 1, "quo\"te": 1, "back\\slash": 1, "_ts": 1})"));
  EXPECT_EQ(paths(f), (std::vector<std::string>{"B", "_ts", "a.b", "b", "back\\slash", "quo\"te", "é"}));
}

TEST(ScalarRepr, NumbersAndStringsShareOneTextForm) {
  // Number 5 and string "5" give the same text. Integers keep the full signed and unsigned 64-bit
  // range, 5.0 keeps its ".0" and so differs from 5, and 1e300 prints as "1e+300". Booleans, null,
  // arrays and objects give no text.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"5", "5"},
      {"\"5\"", "5"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.5", "1.5"},
      {"0.1", "0.1"},
      {"1e300", "1e+300"},
      {"5.0", "5.0"},
      {"\"\"", ""},
      {"\"naïve\"", "naïve"},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"a\":1}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(cosmos::scalar_repr(json::parse(text)), expected) << text;
}

TEST(ContainerPath, JoinsWithASlashWithoutEscaping) {
  // path() joins database and container with "/" even when either contains "/" or spaces, so "my
  // db/orders/2024" cannot be split back unambiguously.
  cosmos::ContainerSchema s{"my db", "orders/2024", 0, {}};
  EXPECT_EQ(s.path(), "my db/orders/2024");
}

// ---- inference against the server -------------------------------------------------

class InferTest : public ::testing::Test {
 protected:
  // Clears cached credentials before each test, as in the scan tests.
  void SetUp() override { cosmos::DeveloperCredential::clear_cache(); }

  // Adds container "c" to database "app" on every call, then connects and infers. On failure it
  // records the failure and returns an empty schema, so later field lookups return nullptr.
  cosmos::ContainerSchema infer(const std::vector<json>& docs) {
    server.add_container("app", {.id = "c", .documents = docs});
    auto c = rt::block_on(cosmos::connect(server.http_endpoint()));
    EXPECT_TRUE(c) << c.error();
    auto s = rt::block_on(cosmos::infer_container_schema(*c, "app", "c"));
    EXPECT_TRUE(s) << s.error();
    return s ? *s : cosmos::ContainerSchema{};
  }
  // Linear search by exact name. It returns nullptr when the name is absent, which the tests check
  // before dereferencing.
  static const cosmos::FieldInfo* field(const cosmos::ContainerSchema& s, std::string_view name) {
    for (const auto& f : s.fields) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }

  CosmosServer& server = CosmosServer::shared();
  test_support::FakeSignIn sign_in;
  rt::TestExecutor executor;
  rt::ExecutorScope scope{executor};
};

// 50 documents, sampled 20 at most. Each sampled n is a different number, so seen_in, distinct and
// values all reach 20.
TEST_F(InferTest, SamplesTwentyOfFifty) {
  std::vector<json> docs;
  for (int i = 0; i < 50; ++i) docs.push_back({{"id", std::to_string(i)}, {"n", i}});
  auto s = infer(docs);
  EXPECT_EQ(s.database, "app");
  EXPECT_EQ(s.container, "c");
  EXPECT_EQ(s.sampled_docs, 20u);
  auto* n = field(s, "n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->seen_in, 20u);
  EXPECT_EQ(n->distinct, 20u);
  EXPECT_EQ(n->values.size(), 20u);
}

TEST_F(InferTest, EmptyContainerHasNoFields) {
  auto s = infer({});
  EXPECT_EQ(s.sampled_docs, 0u);
  EXPECT_TRUE(s.fields.empty());
}

// types records each kind once, in order of first appearance: number (doc 1), string, bool, null,
// array. The second 5 adds nothing. The number 5 and the string "5" share the text "5", so
// distinct is 1 and there is only one value.
TEST_F(InferTest, KindsInTheOrderSeenAndFiveIsOneText) {
  auto s = infer({{{"id", "1"}, {"v", 5}},
                  {{"id", "2"}, {"v", "5"}},
                  {{"id", "3"}, {"v", true}},
                  {{"id", "4"}, {"v", nullptr}},
                  {{"id", "5"}, {"v", 5}},
                  {{"id", "6"}, {"v", json::array({1})}}});
  auto* v = field(s, "v");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->types, (std::vector<std::string>{"number", "string", "bool", "null", "array"}));
  EXPECT_EQ(v->seen_in, 6u);
  EXPECT_EQ(v->values, (std::set<std::string>{"5"}));
  EXPECT_EQ(v->distinct, 1u);
}

TEST_F(InferTest, BooleansAndNullsAddKindsButNoText) {
  // Booleans and nulls add to types and seen_in but give no text, so distinct stays 0. gone is
  // counted once, because document 2 lacks it.
  auto s = infer({{{"id", "1"}, {"flag", true}, {"gone", nullptr}}, {{"id", "2"}, {"flag", false}}});
  auto* flag = field(s, "flag");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->types, (std::vector<std::string>{"bool"}));
  EXPECT_EQ(flag->distinct, 0u);
  EXPECT_TRUE(flag->values.empty());
  auto* gone = field(s, "gone");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->types, (std::vector<std::string>{"null"}));
  EXPECT_EQ(gone->seen_in, 1u);
}

TEST_F(InferTest, DottedNameAndNestedPathCountTwiceInOneDocument) {
  // The top-level name "a.b" and the nested a then b flatten to the same path. seen_in counts
  // occurrences, not documents, so it is 2 from 1 sampled document, with texts "1" and "2".
  auto s = infer({{{"id", "1"}, {"a.b", 1}, {"a", {{"b", 2}}}}});
  EXPECT_EQ(s.sampled_docs, 1u);
  auto* ab = field(s, "a.b");
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->seen_in, 2u) << "more than sampled_docs";
  EXPECT_EQ(ab->values, (std::set<std::string>{"1", "2"}));
  auto* a = field(s, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->types, (std::vector<std::string>{"object"}));
  EXPECT_TRUE(a->values.empty());
}

TEST_F(InferTest, DepthThreeArraysAndEmptyObjects) {
  // "a.b.c" stays an object with no "a.b.c.d". tags is an array and is never entered. meta is an
  // empty object, so it gives only its own entry.
  auto s = infer({{{"id", "1"},
                   {"a", {{"b", {{"c", {{"d", 1}}}}}}},
                   {"tags", {"x", "y"}},
                   {"meta", json::object()}}});
  std::set<std::string> names;
  for (const auto& f : s.fields) names.insert(f.name);
  EXPECT_TRUE(names.count("a.b.c"));
  EXPECT_FALSE(names.count("a.b.c.d"));
  EXPECT_EQ(field(s, "a.b.c")->types, (std::vector<std::string>{"object"}));
  EXPECT_TRUE(field(s, "a.b.c")->values.empty());
  EXPECT_EQ(field(s, "tags")->types, (std::vector<std::string>{"array"}));
  EXPECT_TRUE(field(s, "tags")->values.empty());
  EXPECT_EQ(field(s, "meta")->types, (std::vector<std::string>{"object"}));
  for (const auto& n : names) EXPECT_FALSE(n.starts_with("meta.")) << n;
}

TEST_F(InferTest, OrderedBySeenInThenNameInByteOrder) {
  // Fields sort by seen_in descending, then by name bytes. System properties, id and mid appear in
  // all 3 documents, and "_" (0x5F) < "i" < "m". Zed and zeta both have 2, and "Z" (0x5A) comes
  // before "z". apple has 1.
  auto s = infer({{{"id", "1"}, {"zeta", 1}, {"Zed", 1}, {"apple", 1}, {"mid", 1}},
                  {{"id", "2"}, {"zeta", 2}, {"Zed", 2}, {"mid", 2}},
                  {{"id", "3"}, {"mid", 3}}});
  std::vector<std::string> order;
  for (const auto& f : s.fields) order.push_back(f.name);
  // The service's system properties are ordinary fields, seen in every document.
  EXPECT_EQ(order, (std::vector<std::string>{"_attachments", "_etag", "_rid", "_self", "_ts", "id", "mid", "Zed",
                                             "zeta", "apple"}));
  EXPECT_EQ(field(s, "mid")->seen_in, 3u);
  EXPECT_EQ(field(s, "Zed")->seen_in, 2u);
  EXPECT_EQ(field(s, "apple")->seen_in, 1u);
}

TEST_F(InferTest, AtMost256TextsPerField) {
  // One path reached through every split of 24 dotted names into at most three
  // member names: 1 + 23 + 253 = 277 occurrences with different numbers.
  std::vector<std::string> names;
  // Names n0..n23. join(from, to) dots together names[from..to).
  for (int i = 0; i < 24; ++i) names.push_back(std::string("n").append(std::to_string(i)));
  auto join = [&](int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += (i > from ? "." : "") + names[i];
    return out;
  };
  json doc = {{"id", "big"}};
  int value = 0;
  // The whole dotted path as one top-level name: 1 occurrence. The next loop adds 23 two-name
  // splits, and the nested loop adds 253 (23·22/2) three-name splits. All flatten to join(0, 24).
  doc[join(0, 24)] = value++;
  for (int i = 1; i < 24; ++i) doc[join(0, i)][join(i, 24)] = value++;
  for (int i = 1; i < 24; ++i) {
    for (int j = i + 1; j < 24; ++j) doc[join(0, i)][join(i, j)][join(j, 24)] = value++;
  }
  ASSERT_EQ(value, 277);
  // seen_in counts all 277 occurrences, but values and distinct both stop at 256 rather than
  // reaching 277.
  auto s = infer({doc});
  auto* f = field(s, join(0, 24));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->seen_in, 277u);
  EXPECT_EQ(f->values.size(), 256u);
  EXPECT_EQ(f->distinct, 256u);
}

TEST_F(InferTest, LargeAndOddlyNamedDocuments) {
  // A 1 MiB string is kept whole as one text. A name with non-ASCII letters, quotes and a
  // backslash is matched byte for byte.
  const std::string big(1 << 20, 'x');
  auto s = infer({{{"id", "1"}, {"blob", big}, {"naïve \"quoted\" back\\slash", "日本語"}}});
  ASSERT_NE(field(s, "blob"), nullptr);
  EXPECT_EQ(*field(s, "blob")->values.begin(), big);
  auto* odd = field(s, "naïve \"quoted\" back\\slash");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->values, (std::set<std::string>{"日本語"}));
}

TEST_F(InferTest, SamplingErrorsKeepTheQueryPrefixes) {
  // A missing container fails at the container_client step with 404. A fault on the first page of
  // the sample fails with the query_items prefix, the same prefixes a scan reports.
  server.add_container("app", {.id = "c", .documents = {{{"id", "1"}}}});
  auto c = rt::block_on(cosmos::connect(server.http_endpoint()));
  ASSERT_TRUE(c);
  auto missing = rt::block_on(cosmos::infer_container_schema(*c, "app", "nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "container_client: 404 Not Found: Resource Not Found");

  auto fault = test_support::CosmosFault::status_on_page("app", "c", 1, 500, "sample broke");
  server.set_faults({fault});
  auto broken = rt::block_on(cosmos::infer_container_schema(*c, "app", "c"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "query_items item: 500 Internal Server Error: sample broke");
}

}  // namespace

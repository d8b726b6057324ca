/*
 * Tests the scan cache: how a key becomes a file name (slug), how an age is worded, how a scan is
 * written as JSON (encode) and read back strictly (decode), and how save and load put that text at
 * path(key) under the configuration directory. save stamps the schemas with the current time,
 * encodes them and writes the file with a ".lock" file beside it; load reads the file and decodes
 * it, and any text decode refuses counts as no cache. The CacheFiles fixture gives each test its
 * own configuration directory, so the tests start with no scans folder and see only their own
 * files.
 */
#include "services/cache.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "platform/files.hpp"
#include "support/file_text.hpp"
#include "support/temp_config.hpp"

namespace {

namespace fs = std::filesystem;
namespace cache = services::cache;
using cache::CachedScan;
using services::cosmos::ContainerSchema;
using services::cosmos::FieldInfo;

using test_support::put;
using test_support::slurp;

// Seconds since the Unix epoch, the unit of scanned_at and of age's arguments, so a save's stamp
// can be bracketed between two calls.
std::int64_t now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// One schema has two fields whose values are listed out of order, the other has none; encode is
// expected to write the values as ["a","b"], because they are held in a sorted set.
const std::vector<ContainerSchema> SCHEMAS{
    {"db", "orders", 2, {{"id", {"string"}, 2, 2, {"b", "a"}}, {"n", {"number", "null"}, 1, 0, {}}}},
    {"db2", "empty", 0, {}},
};

TEST(CacheSlug, KeepsAsciiLettersAndDigitsOnly) {
  // Each character that is not an ASCII letter or digit becomes one "-", and leading and trailing
  // "-" are then dropped: "--a--b--" keeps its inner "--", and "\xc3\xa9" alone gives "".
  const std::pair<std::string, std::string> cases[] = {
      {"https://acct.documents.azure.com:443/", "https---acct-documents-azure-com-443"},
      {"AbC09", "AbC09"},
      {"--a--b--", "a--b"},
      {"caf\xc3\xa9-x", "caf--x"},             // a two-byte character is one "-"
      {"a\xe6\x97\xa5\xf0\x9f\x98\x80z", "a--z"},  // three- and four-byte characters
      {"a\xff\xfe" "b", "a--b"},                // each stray byte counts as one character
      {"a\xe6\x97z", "a-z"},                    // so does a cut-off sequence
      {"://", ""},
      {"", ""},
      {"\xc3\xa9", ""},
  };
  for (const auto& [key, slug] : cases) EXPECT_EQ(cache::slug(key), slug) << key;
}

TEST(CacheAge, Boundaries) {
  constexpr std::int64_t t = 1'700'000'000;
  // The text floors the difference: under 60 s, including a negative difference (a time in the
  // future), is "just now", 119 s is "1m ago", 3599 s "59m ago", 86399 s "23h ago", and days have
  // no upper unit.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "just now"},         {59, "just now"},        {-5, "just now"},      {60, "1m ago"},
      {119, "1m ago"},         {3599, "59m ago"},       {3600, "1h ago"},      {86399, "23h ago"},
      {86400, "1d ago"},       {86400 * 400 + 5, "400d ago"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(cache::age(t - d, t), text) << d;
  // The difference cannot overflow.
  EXPECT_EQ(cache::age(std::numeric_limits<std::int64_t>::min(), t), "106751991167300d ago");
  // The true difference in the line above would exceed the largest int64; the expected day count
  // is that largest value (9223372036854775807) divided by 86400, floored, so the difference is
  // held at the bound instead of wrapping. Here the difference is hugely negative and reads like
  // any future time.
  EXPECT_EQ(cache::age(std::numeric_limits<std::int64_t>::max(), -t), "just now");
  // Against the clock.
  EXPECT_EQ(cache::age(now() + 3600), "just now");
  // 7230 s floors to 2 hours.
  EXPECT_EQ(cache::age(now() - 7200 - 30), "2h ago");
}

TEST(CacheFormat, EncodeIsCompactInKeyOrder) {
  // No blanks, keys in a fixed order, and the field's values sorted, so equal scans give equal
  // bytes.
  EXPECT_EQ(*cache::encode({1700000000, SCHEMAS}),
            R"({"scanned_at":1700000000,"schemas":[{"database":"db","container":"orders","sampled_docs":2,"fields":[)"
            R"({"name":"id","types":["string"],"seen_in":2,"distinct":2,"values":["a","b"]},)"
            R"({"name":"n","types":["number","null"],"seen_in":1,"distinct":0,"values":[]}]},)"
            R"({"database":"db2","container":"empty","sampled_docs":0,"fields":[]}]})");
  // A quote, a backslash and a newline are escaped, "é" goes out as its raw UTF-8 bytes, and a
  // negative scanned_at is written as it is.
  EXPECT_EQ(*cache::encode({-1, {{"d\"b\\", "\xc3\xa9\n", 0, {}}}}),
            "{\"scanned_at\":-1,\"schemas\":[{\"database\":\"d\\\"b\\\\\",\"container\":\"\xc3\xa9\\n\","
            "\"sampled_docs\":0,\"fields\":[]}]}");
  // A name that is not valid UTF-8 cannot be encoded, so encode returns no text.
  EXPECT_FALSE(cache::encode({0, {{"\xff", "c", 0, {}}}}));
}

// A cache text built from its members, so that each case changes one member.
using Members = std::vector<std::pair<std::string, std::string>>;
// Values go in as raw JSON text, neither quoted nor escaped; the size check puts a comma before
// every member but the first.
std::string object(const Members& members) {
  std::string out = "{";
  for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  return out + "}";
}
// A valid field, members in the order encode writes them.
const Members FIELD{{"name", R"("id")"}, {"types", R"(["string"])"}, {"seen_in", "2"}, {"distinct", "2"},
                    {"values", R"(["b","a"])"}};
Members schema_members(const Members& field) {
  return {{"database", R"("db")"}, {"container", R"("c")"}, {"sampled_docs", "2"}, {"fields", "[" + object(field) + "]"}};
}
Members root_members(const Members& schema) { return {{"scanned_at", "7"}, {"schemas", "[" + object(schema) + "]"}}; }

enum class Level { Root, Schema, Field };
// The valid text with `change` applied to the members of one object.
template <class Change>
std::string variant(Level level, Change change) {
  Members field = FIELD;
  if (level == Level::Field) change(field);
  Members schema = schema_members(field);
  if (level == Level::Schema) change(schema);
  Members root = root_members(schema);
  if (level == Level::Root) change(root);
  return object(root);
}

TEST(CacheFormat, EveryKeyIsRequiredOnceAndMayComeInAnyOrder) {
  // The values come back sorted although FIELD lists them as "b","a".
  const CachedScan expected{7, {{"db", "c", 2, {{"id", {"string"}, 2, 2, {"a", "b"}}}}}};
  EXPECT_EQ(cache::decode(variant(Level::Root, [](Members&) {})), expected);
  for (Level level : {Level::Root, Level::Schema, Level::Field}) {
    // Only the number of members is used here; the lambda below removes or copies entry i of the
    // object that variant builds.
    const auto members = level == Level::Root ? root_members({}) : level == Level::Schema ? schema_members({}) : FIELD;
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Dropping any one required key, at any level, makes the text unreadable, and so does giving
      // a key a second time.
      const auto missing = variant(level, [&](Members& m) { m.erase(m.begin() + static_cast<long>(i)); });
      EXPECT_FALSE(cache::decode(missing)) << missing;
      const auto twice = variant(level, [&](Members& m) { m.push_back(m[i]); });
      EXPECT_FALSE(cache::decode(twice)) << twice;
    }
    const auto reversed = variant(level, [](Members& m) { std::reverse(m.begin(), m.end()); });
    EXPECT_EQ(cache::decode(reversed), expected) << reversed;
    // Unknown keys are skipped whatever they hold, nested objects and arrays included, and may
    // repeat, unlike the known ones.
    const auto extra = variant(level, [](Members& m) {
      m.insert(m.begin(), {"extra", R"({"x":[1,{"y":null}]})"});
      m.push_back({"more", "1"});
      m.push_back({"more", "2"});  // an ignored key may repeat
    });
    EXPECT_EQ(cache::decode(extra), expected) << extra;
  }
}

TEST(CacheFormat, TypesAndRanges) {
  // Replaces the value of `key` in the object at `level`, leaving everything else valid.
  auto set = [](Level level, std::string key, std::string value) {
    return variant(level, [&](Members& m) {
      for (auto& [k, v] : m)
        if (k == key) v = value;
    });
  };
  struct Case {
    Level level;
    std::string key, value;
    bool ok;
  };
  const Case cases[] = {
      {Level::Root, "scanned_at", "-9223372036854775808", true},
      {Level::Root, "scanned_at", "9223372036854775807", true},
      {Level::Root, "scanned_at", "-0", true},
      {Level::Root, "scanned_at", "9223372036854775808", false},
      {Level::Root, "scanned_at", "-9223372036854775809", false},
      {Level::Root, "scanned_at", "7.0", false},
      {Level::Root, "scanned_at", "\"7\"", false},
      {Level::Root, "scanned_at", "null", false},
      {Level::Root, "schemas", "{}", false},
      {Level::Root, "schemas", "[\"db\"]", false},
      {Level::Root, "schemas", "[]", true},
      {Level::Schema, "database", "null", false},
      {Level::Schema, "container", "1", false},
      {Level::Schema, "sampled_docs", "18446744073709551615", true},
      {Level::Schema, "sampled_docs", "0", true},
      {Level::Schema, "sampled_docs", "-0", true},
      {Level::Schema, "sampled_docs", "18446744073709551616", false},
      {Level::Schema, "sampled_docs", "-1", false},
      {Level::Schema, "sampled_docs", "1e1", false},
      {Level::Schema, "sampled_docs", "true", false},
      {Level::Schema, "fields", "[[]]", false},
      {Level::Schema, "fields", "null", false},
      {Level::Field, "name", "[\"id\"]", false},
      {Level::Field, "types", "[1]", false},
      {Level::Field, "types", "\"string\"", false},
      {Level::Field, "types", "[]", true},
      {Level::Field, "seen_in", "2.5", false},
      {Level::Field, "distinct", "\"2\"", false},
      {Level::Field, "distinct", "999", true},  // taken as written
      {Level::Field, "values", "[null]", false},
      {Level::Field, "values", "{}", false},
      {Level::Field, "values", "[\"" "\xff" "\"]", false},
      {Level::Field, "values", "[\"\\ud800\"]", false},
  };
  for (const Case& c : cases) {
    const auto text = set(c.level, c.key, c.value);
    EXPECT_EQ(cache::decode(text).has_value(), c.ok) << text;
  }
  // The extremes come back exact, not rounded.
  auto max = cache::decode(set(Level::Schema, "sampled_docs", "18446744073709551615"));
  EXPECT_EQ(max->schemas[0].sampled_docs, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(cache::decode(set(Level::Root, "scanned_at", "-9223372036854775808"))->scanned_at,
            std::numeric_limits<std::int64_t>::min());
}

TEST(CacheFormat, ValuesAreASet) {
  auto scan = cache::decode(variant(Level::Field, [](Members& m) { m[4].second = R"(["z","a","z","\u00e9","A"])"; }));
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->schemas[0].fields[0].values, (std::set<std::string>{"A", "a", "z", "\xc3\xa9"}));
  // distinct is kept as written (2), not recomputed from the four values.
  EXPECT_EQ(scan->schemas[0].fields[0].distinct, 2u);
}

TEST(CacheFormat, ExactlyOneValue) {
  const std::string valid = variant(Level::Root, [](Members&) {});
  // Whitespace around the one JSON value is allowed.
  EXPECT_TRUE(cache::decode(" \n" + valid + "\t\r\n"));
  // Anything after the object, wrapping it in an array, an empty text, a byte order mark, a
  // cut-off object or a top-level string is refused.
  for (const std::string& bad : {valid + " {}", valid + "0", valid + "x", "[" + valid + "]", std::string(),
                                 "\xEF\xBB\xBF" + valid, valid.substr(0, valid.size() - 1), std::string("\"text\"")})
    EXPECT_FALSE(cache::decode(bad)) << bad;
}

class CacheFiles : public ::testing::Test {
 protected:
  test_support::TempConfig dirs;
  // Where save and path are expected to keep scans, under the fixture's configuration directory.
  fs::path scans() const { return dirs.config() / "qor-tracing" / "scans"; }
};

TEST_F(CacheFiles, PathUnderTheConfigurationDirectory) {
  // The file name is the slug plus ".json"; a key whose slug is empty still gets ".json", and
  // letter case is kept, so "A" and "a" get different files.
  EXPECT_EQ(cache::path("https://a.b:443/"), scans() / "https---a-b-443.json");
  EXPECT_EQ(cache::path("://"), scans() / ".json");
  EXPECT_NE(cache::path("https://A/"), cache::path("https://a/"));
}

TEST_F(CacheFiles, SaveThenLoad) {
  const std::string key = "https://acct.documents.azure.com:443/";
  // Before any save there is no file, and load reports no cache.
  EXPECT_FALSE(cache::load(key));
  const std::int64_t before = now();
  cache::save(key, SCHEMAS);
  const std::int64_t after = now();
  const fs::path file = scans() / "https---acct-documents-azure-com-443.json";
  ASSERT_TRUE(fs::exists(file));
  auto loaded = cache::load(key);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->schemas, SCHEMAS);
  EXPECT_GE(loaded->scanned_at, before);
  EXPECT_LE(loaded->scanned_at, after);
  // The file holds exactly what encode gives for the loaded scan, with nothing added.
  EXPECT_EQ(slurp(file), *cache::encode(*loaded));
}

TEST_F(CacheFiles, SavingNothingKeepsWhatIsThere) {
  // Saving an empty list is a no-op: no folders are made, and an existing file, even one decode
  // would refuse, is left untouched.
  cache::save("k", {});
  EXPECT_FALSE(fs::exists(dirs.config()));  // no folder made
  put(scans() / "k.json", "old bytes");
  cache::save("k", {});
  EXPECT_EQ(slurp(scans() / "k.json"), "old bytes");
}

TEST_F(CacheFiles, KeysWithOneSlugShareAFile) {
  const std::vector<ContainerSchema> other{{"x", "y", 1, {}}};
  cache::save("https://a.b/", SCHEMAS);
  // Both keys reduce to "https---a-b": the leading "-" and the trailing "/" are trimmed, so the
  // second save overwrites the first.
  cache::save("-https:/\xc3\xa9" "a-b", other);  // "-", ":", "/" and "é" all become one "-"
  EXPECT_EQ(cache::path("-https:/\xc3\xa9" "a-b"), cache::path("https://a.b/"));
  EXPECT_EQ(cache::load("https://a.b/")->schemas, other);
}

TEST_F(CacheFiles, UnreadableFilesAreNoCache) {
  // The field has no "values" key, so decode refuses it and load reports no cache.
  put(scans() / "k.json", R"({"scanned_at":1,"schemas":[{"database":"d","container":"c","sampled_docs":1,"fields":[)"
                          R"({"name":"n","types":["string"],"seen_in":1,"distinct":1}]}]})");
  EXPECT_FALSE(cache::load("k"));
  put(scans() / "k.json", "{\"scanned_at\":1,\"schemas\":[]} {}");
  EXPECT_FALSE(cache::load("k"));
  fs::remove(scans() / "k.json");
  // load gets no cache here too, rather than an error.
  fs::create_directories(scans() / "k.json");  // a folder where the file should be
  EXPECT_FALSE(cache::load("k"));
}

TEST_F(CacheFiles, AFailedSaveLeavesTheOldFile) {
  cache::save("k", SCHEMAS);
  const std::string before = slurp(scans() / "k.json");
  // Encoding fails on the 0xFF name, so the save writes nothing.
  cache::save("k", {{"\xff", "c", 0, {}}});  // cannot be encoded
  EXPECT_EQ(slurp(scans() / "k.json"), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(scans())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the data file and its ".lock" sibling remain: the lock file stays between saves and a
  // failed save leaves no temporary file.
  EXPECT_EQ(names, (std::vector<std::string>{"k.json", "k.json.lock"}));  // no temporary file
}

TEST_F(CacheFiles, FilesAndFoldersAreTheOwnersAlone) {
  // A mask of 022 would leave group and others able to read, yet the folders come out 0700 and the
  // file 0600, so the modes do not come from the mask.
  const mode_t old_mask = ::umask(022);
  cache::save("k", SCHEMAS);
  ::umask(old_mask);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  // The "qor-tracing" folder above "scans" is owner-only too.
  EXPECT_EQ(mode(scans().parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode(scans()), fs::perms::owner_all);
  EXPECT_EQ(mode(scans() / "k.json"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CacheFiles, ASaveWaitsForAnotherWriterOfTheSameFile) {
  cache::save("k", {{"x", "y", 1, {}}});
  // Takes the lock that save uses for this file; held is an optional so that the writer thread can
  // release it by resetting it after 300 ms.
  auto taken = platform::files::lock(scans() / "k.json");
  ASSERT_TRUE(taken);
  std::optional<platform::files::Lock> held(std::move(*taken));
  std::atomic<bool> let_go{false};
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    let_go = true;
    held.reset();
  });
  // Blocks until the thread lets go of the lock; let_go is already true when it returns.
  cache::save("k", SCHEMAS);
  EXPECT_TRUE(let_go);
  writer.join();
  EXPECT_EQ(cache::load("k")->schemas, SCHEMAS);
}

TEST_F(CacheFiles, ALockFileThatIsNoRegularFileCostsTheSaveAndBlocksNothing) {
  cache::save("k", {{"x", "y", 1, {}}});
  const std::string before = slurp(scans() / "k.json");
  fs::remove(scans() / "k.json.lock");
  // A FIFO in place of the lock file, which is no regular file.
  ASSERT_EQ(::mkfifo((scans() / "k.json.lock").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  cache::save("k", SCHEMAS);
  // The save gives up within LOCK_WAIT, and writes nothing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, platform::files::LOCK_WAIT);
  EXPECT_EQ(slurp(scans() / "k.json"), before);
}

}  // namespace

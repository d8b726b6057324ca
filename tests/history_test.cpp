#include "services/history.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/file_text.hpp"
#include "support/temp_config.hpp"

namespace {

namespace fs = std::filesystem;
namespace history = services::history;
using history::Entry;
using history::Store;
using services::az::CosmosAccount;
using services::trace::ErrorRule;

using test_support::put;
using test_support::slurp;

// Names of the files in `dir`, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

CosmosAccount account(std::string name, std::string endpoint) { return {std::move(name), "rg", std::move(endpoint), "sub"}; }

class History : public ::testing::Test {
 protected:
  test_support::TempConfig dirs;
  fs::path file() const { return dirs.config() / "qor-tracing" / "history.json"; }
};

TEST_F(History, PathFollowsTheConfigurationDirectory) {
  EXPECT_EQ(history::path(), file());
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(history::path(), dirs.home() / ".config" / "qor-tracing" / "history.json");
}

TEST_F(History, EmptyStoreIsFiveLines) {
  history::write(Store{});
  EXPECT_EQ(slurp(file()), "{\n  \"accounts\": {},\n  \"recent_accounts\": [],\n  \"error_rules\": {}\n}");
}

TEST_F(History, EverySectionHasItsExactLayout) {
  Store s;
  s.accounts["https://b/"] = {{"v1", "Key A"}};
  s.accounts["https://a/"] = {{"caf\xc3\xa9 \"q\" \\ /", "k\n\t\x01\x7f"}, {"2", "K"}};
  s.recent_accounts = {{"n\xc3\xa4me", "rg", "https://a/", "s1"}};
  s.error_rules["https://a/"] = {{"status", "Status", "failed"}, {"code", "", "500"}};
  history::write(s);
  const std::string expected = R"({
  "accounts": {
    "https://a/": [
      {
        "value": "café \"q\" \\ /",
        "key": "k\n\t\u0001)"
                               "\x7f"
                               R"("
      },
      {
        "value": "2",
        "key": "K"
      }
    ],
    "https://b/": [
      {
        "value": "v1",
        "key": "Key A"
      }
    ]
  },
  "recent_accounts": [
    {
      "name": "näme",
      "resourceGroup": "rg",
      "documentEndpoint": "https://a/",
      "subscription_id": "s1"
    }
  ],
  "error_rules": {
    "https://a/": [
      {
        "field": "status",
        "display": "Status",
        "value": "failed"
      },
      {
        "field": "code",
        "display": "",
        "value": "500"
      }
    ]
  }
})";
  EXPECT_EQ(slurp(file()), expected);
  EXPECT_EQ(history::read(), s);
}

TEST_F(History, ReadingRules) {
  const std::string A = R"({"name":"n","resourceGroup":"g","documentEndpoint":"k","subscription_id":"s"})";
  const std::string R = R"({"field":"f","display":"D","value":"x"})";
  Store full;
  full.accounts["k"] = {{"v", "K"}};
  full.recent_accounts = {{"n", "g", "k", "s"}};
  full.error_rules["k"] = {{"f", "D", "x"}};
  Store only_accounts;
  only_accounts.accounts = full.accounts;
  Store defaults;
  defaults.recent_accounts = {{"n", "g", "k", ""}};
  defaults.error_rules["k"] = {{"f", "", "x"}};

  auto with = [&](std::string extra) {
    return R"({"accounts":{"k":[{"value":"v","key":"K"}]},"recent_accounts":[)" + A + R"(],"error_rules":{"k":[)" + R +
           "]}" + extra + "}";
  };
  struct Case {
    std::string text;
    std::optional<Store> store;  // none: unreadable
  };
  const Case cases[] = {
      // readable
      {with(""), full},
      {" \n\t" + with("") + "\r\n ", full},
      {"{}", Store{}},
      {R"({"accounts":{"k":[{"key":"K","value":"v"}]}})", only_accounts},
      {with(R"(,"version":2,"other":{"x":[null]})"), full},
      {with(R"(,"x":1,"x":2)"), full},  // an ignored key may repeat
      {R"({"accounts":{"k":[{"value":"v","key":"K","when":5,"when":6}]}})", only_accounts},
      {R"({"recent_accounts":[{"name":"n","resourceGroup":"g","documentEndpoint":"k"}],"error_rules":{"k":[{"field":"f","value":"x"}]}})",
       defaults},
      // not an object, empty, a second value after the first, a byte-order mark
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[]", std::nullopt},
      {"null", std::nullopt},
      {"{} {}", std::nullopt},
      {"{} null", std::nullopt},
      {"{}x", std::nullopt},
      {with("").substr(0, with("").size() - 1), std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      // duplicated keys
      {R"({"accounts":{},"accounts":{}})", std::nullopt},
      {R"({"recent_accounts":[],"recent_accounts":[]})", std::nullopt},
      {R"({"error_rules":{},"error_rules":{}})", std::nullopt},
      {R"({"accounts":{"k":[],"k":[{"value":"v","key":"K"}]}})", std::nullopt},
      {R"({"accounts":{"k":[{"value":"v","value":"w","key":"K"}]}})", std::nullopt},
      {R"({"recent_accounts":[{"name":"n","name":"m","resourceGroup":"g","documentEndpoint":"k"}]})", std::nullopt},
      {R"({"error_rules":{"k":[{"field":"f","value":"x","value":"y"}]}})", std::nullopt},
      // missing required keys
      {R"({"accounts":{"k":[{"value":"v"}]}})", std::nullopt},
      {R"({"accounts":{"k":[{"key":"K"}]}})", std::nullopt},
      {R"({"recent_accounts":[{"name":"n","resourceGroup":"g"}]})", std::nullopt},
      {R"({"error_rules":{"k":[{"display":"d","value":"x"}]}})", std::nullopt},
      // wrong types
      {R"({"accounts":[]})", std::nullopt},
      {R"({"accounts":null})", std::nullopt},
      {R"({"accounts":{"k":{}}})", std::nullopt},
      {R"({"accounts":{"k":["v"]}})", std::nullopt},
      {R"({"accounts":{"k":[{"value":"v","key":1}]}})", std::nullopt},
      {R"({"accounts":{"k":[{"value":null,"key":"K"}]}})", std::nullopt},
      {R"({"recent_accounts":{}})", std::nullopt},
      {R"({"recent_accounts":[{"name":"n","resourceGroup":"g","documentEndpoint":"k","subscription_id":null}]})",
       std::nullopt},
      {R"({"error_rules":[]})", std::nullopt},
      {R"({"error_rules":{"k":[{"field":"f","value":true}]}})", std::nullopt},
      // text that is not UTF-8, also where the key is ignored
      {R"({"accounts":{"k":[{"value":")" "\xff" R"(","key":"K"}]}})", std::nullopt},
      {R"({"other":")" "\xC0\x80" R"("})", std::nullopt},
      {R"({"other":")" "\xED\xA0\x80" R"("})", std::nullopt},
      {R"({"other":"\ud800"})", std::nullopt},
      {"{}\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    put(file(), c.text);
    EXPECT_EQ(history::read(), c.store.value_or(Store{})) << c.text;
    EXPECT_EQ(history::decode(c.text), c.store) << c.text;
  }
}

TEST_F(History, MapKeysAreWrittenInByteOrder) {
  put(file(), R"({"accounts":{"b":[],"\u00e9":[],"B":[],"a":[]},"error_rules":{"z":[{"field":"f","value":"v"}],"Z":[{"field":"f","value":"v"}]}})");
  history::clear("none");
  const std::string text = slurp(file());
  const auto at = [&](std::string_view needle) { return text.find(needle); };
  EXPECT_LT(at("\"B\""), at("\"a\""));
  EXPECT_LT(at("\"a\""), at("\"b\""));
  EXPECT_LT(at("\"b\""), at("\"\xc3\xa9\""));
  EXPECT_LT(at("\"Z\""), at("\"z\""));
}

TEST_F(History, MissingFileReadsEmptyAndTheFirstChangeCreatesIt) {
  EXPECT_EQ(history::read(), Store{});
  EXPECT_TRUE(history::load_accounts().empty());
  EXPECT_FALSE(fs::exists(file().parent_path()));
  history::forget_account("https://nowhere/");
  EXPECT_EQ(slurp(file()), "{\n  \"accounts\": {},\n  \"recent_accounts\": [],\n  \"error_rules\": {}\n}");
}

TEST_F(History, RecordKeepsFiveDistinctValuesNewestFirst) {
  const std::string k = "https://a/";
  for (std::string v : {"1", "2", "3", "4", "5"}) history::record(k, {v, "Key"});
  EXPECT_EQ(history::record(k, {"3", "Other key"}),
            (std::vector<Entry>{{"3", "Other key"}, {"5", "Key"}, {"4", "Key"}, {"2", "Key"}, {"1", "Key"}}));
  EXPECT_EQ(history::record(k, {"x", "Key"}),
            (std::vector<Entry>{{"x", "Key"}, {"3", "Other key"}, {"5", "Key"}, {"4", "Key"}, {"2", "Key"}}));
  EXPECT_EQ(history::record(k, {"X", "Key"}).front(), (Entry{"X", "Key"}));  // case matters
  EXPECT_EQ(history::read().accounts.at(k).size(), history::MAX_RECENT);
  EXPECT_EQ(history::record("https://b/", {"x", "Key"}), (std::vector<Entry>{{"x", "Key"}}));
  EXPECT_EQ(history::read().accounts.at(k)[1], (Entry{"x", "Key"}));
}

TEST_F(History, RecordAccountReplacesAndMovesToTheFront) {
  for (int i = 1; i <= 5; ++i) history::record_account(account("n" + std::to_string(i), "e" + std::to_string(i)));
  auto list = history::record_account(account("renamed", "e2"));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], account("renamed", "e2"));
  EXPECT_EQ(list[1].document_endpoint, "e5");
  EXPECT_EQ(list[4].document_endpoint, "e1");
  list = history::record_account(account("n6", "e6"));
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(list.back().document_endpoint, "e3");
  EXPECT_EQ(history::load_accounts(), list);
}

TEST_F(History, ForgetAccountKeepsTheOthersAndAlwaysRewrites) {
  history::record_account(account("a", "e1"));
  history::record_account(account("b", "e2"));
  history::record_account(account("c", "e3"));
  EXPECT_EQ(history::forget_account("e2"), (std::vector<CosmosAccount>{account("c", "e3"), account("a", "e1")}));

  // The same store, written compactly: a call that changes nothing still rewrites it.
  const Store before = history::read();
  put(file(), R"({"recent_accounts":[{"name":"c","resourceGroup":"rg","documentEndpoint":"e3","subscription_id":"sub"},)"
              R"({"name":"a","resourceGroup":"rg","documentEndpoint":"e1","subscription_id":"sub"}]})");
  EXPECT_EQ(history::forget_account("E1"), before.recent_accounts);
  EXPECT_EQ(slurp(file()), *history::encode(before));
}

TEST_F(History, ClearRemovesTheKey) {
  history::record("k", {"v", "K"});
  history::record("other", {"w", "K"});
  EXPECT_TRUE(history::clear("k").empty());
  EXPECT_FALSE(history::read().accounts.contains("k"));
  EXPECT_TRUE(history::read().accounts.contains("other"));
  EXPECT_TRUE(history::clear("absent").empty());
  EXPECT_EQ(slurp(file()).find("\"k\""), std::string::npos);
}

TEST_F(History, SaveRulesReplacesOrRemovesTheList) {
  const std::vector<ErrorRule> rules{{"status", "Status", "failed"}, {"code", "Code", "500"}};
  history::save_rules("k", {{"old", "", "x"}});
  history::save_rules("k", rules);
  history::save_rules("other", {{"a", "", "b"}});
  EXPECT_EQ(history::read().error_rules.at("k"), rules);
  history::save_rules("k", {});
  const Store s = history::read();
  EXPECT_FALSE(s.error_rules.contains("k"));
  EXPECT_TRUE(s.error_rules.contains("other"));
}

TEST_F(History, ChangesKeepTheOtherSections) {
  history::record_account(account("a", "e1"));
  history::save_rules("e1", {{"f", "F", "v"}});
  history::record("e1", {"v", "K"});
  history::clear("e2");
  const Store s = history::read();
  EXPECT_EQ(s.recent_accounts.size(), 1u);
  EXPECT_EQ(s.error_rules.at("e1").size(), 1u);
  EXPECT_EQ(s.accounts.at("e1").size(), 1u);
}

TEST_F(History, AnUnreadableFileIsMovedAsideBeforeItIsReplaced) {
  put(file(), "{\"accounts\": {\"k\": [{\"value\": \"lost?\"}]}}");
  EXPECT_EQ(history::read(), Store{});
  EXPECT_EQ(listing(file().parent_path()), std::vector<std::string>{"history.json"});  // reading moves nothing

  EXPECT_EQ(history::record("k", {"v", "K"}), (std::vector<Entry>{{"v", "K"}}));
  auto names = listing(file().parent_path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "history.json");
  EXPECT_TRUE(names[1].starts_with("history.json.unreadable-")) << names[1];
  EXPECT_EQ(slurp(file().parent_path() / names[1]), "{\"accounts\": {\"k\": [{\"value\": \"lost?\"}]}}");
  EXPECT_EQ(history::read().accounts.at("k"), (std::vector<Entry>{{"v", "K"}}));

  // A second bad file in the same second gets a name of its own.
  put(file(), "second");
  history::clear("k");
  names = listing(file().parent_path());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(slurp(file().parent_path() / names[1]) + slurp(file().parent_path() / names[2]),
            "{\"accounts\": {\"k\": [{\"value\": \"lost?\"}]}}second");
}

TEST_F(History, AStoreThatCannotBeWrittenLeavesTheFile) {
  history::record("k", {"v", "K"});
  const std::string before = slurp(file());
  Store bad;
  bad.accounts["k"] = {{"\xff", "K"}};
  EXPECT_FALSE(history::encode(bad));
  history::write(bad);
  EXPECT_EQ(slurp(file()), before);
  history::record("k", {"\xc3", "K"});  // the change is shown, not stored
  EXPECT_EQ(slurp(file()), before);
}

TEST_F(History, AFullDiskLeavesTheOldFileWhole) {
  history::record("k", {"v", "K"});
  const std::string before = slurp(file());

  // A file-size limit makes writes fail the way a full disk does.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  history::record("k", {std::string(1000, 'x'), "K"});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(slurp(file()), before);
  EXPECT_EQ(listing(file().parent_path()), std::vector<std::string>{"history.json"});  // no temporary file left
}

TEST_F(History, ReplacementKeepsPermissionsAndFollowsALink) {
  history::record("k", {"v", "K"});
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  history::record("k", {"w", "K"});
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const fs::path real = dirs.root() / "dotfiles" / "history.json";
  fs::create_directories(real.parent_path());
  fs::rename(file(), real);
  fs::create_symlink(real, file());
  history::record("k", {"x", "K"});
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(history::decode(slurp(real))->accounts.at("k").front(), (Entry{"x", "K"}));
}

}  // namespace

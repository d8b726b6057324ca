/*
 * Tests for the history store, which keeps, in one JSON file under the configuration folder,
 * recent followed values per key, recently opened accounts and error rules per key. Each change
 * re-reads the file under a lock file, applies itself and replaces the file whole. If it cannot be
 * stored, it still returns the list it would have stored and logs one warning naming the change,
 * or gives the reason in `unsaved`. Reading is strict: any malformed text reads as an empty store,
 * and the first later write moves that text aside. The last test runs two copies of this program
 * against one file.
 */
#include "services/history.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/files.hpp"
#include "support/file_text.hpp"
#include "support/lock_holder.hpp"
#include "support/no_root_override.hpp"
#include "support/temp_config.hpp"
#include "support/warnings.hpp"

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
  // Tests compare these sorted names to show that no temporary, moved-aside or extra file stays
  // behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Only the name and the endpoint vary; record_account and forget_account match accounts by the
// endpoint.
CosmosAccount account(std::string name, std::string endpoint) { return {std::move(name), "rg", std::move(endpoint), "sub"}; }

class History : public ::testing::Test {
 protected:
  // Each test gets its own configuration and home folders, and file() is where history::path() is
  // expected to point inside them.
  test_support::TempConfig dirs;
  fs::path file() const { return dirs.config() / "qor-tracing" / "history.json"; }
};

// A relative XDG_CONFIG_HOME is not used; the path falls back to .config under the home folder.
TEST_F(History, PathFollowsTheConfigurationDirectory) {
  EXPECT_EQ(history::path(), file());
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(history::path(), dirs.home() / ".config" / "qor-tracing" / "history.json");
}

// Two-space indent, every section present even when empty, and no newline after the closing brace.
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
  // The literal is split so that the 0x7f byte can be given as "\x7f"; it is expected unescaped in
  // the file.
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
  // Reading the written text gives back the same store.
  EXPECT_EQ(history::read(), s);
}

// Key order, surrounding white space and unknown keys, repeated or not, are accepted, and a
// missing subscription_id or display reads as "". Repeated known keys, missing required fields,
// wrong types, trailing text, a byte-order mark or non-UTF-8 text anywhere make the whole text
// unreadable.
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

  // Builds a document with one account value, one recent account and one rule; `extra` is inserted
  // before the final brace and must begin with a comma.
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
  // Each text is checked both ways: decode gives nullopt for unreadable text, while read() of the
  // same file gives an empty Store.
  for (const Case& c : cases) {
    put(file(), c.text);
    EXPECT_EQ(history::read(), c.store.value_or(Store{})) << c.text;
    EXPECT_EQ(history::decode(c.text), c.store) << c.text;
  }
}

// Keys are ordered by their UTF-8 bytes: "B" (0x42) before "a" (0x61) before "b" before "é" (0xC3
// 0xA9). clear on an absent key still rewrites the file, which gives this test its output.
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

// Reading a missing file creates nothing; the first change writes the empty layout even when it
// finds nothing to change.
TEST_F(History, MissingFileReadsEmptyAndTheFirstChangeCreatesIt) {
  EXPECT_EQ(history::read(), Store{});
  EXPECT_TRUE(history::load_accounts().empty());
  EXPECT_FALSE(fs::exists(file().parent_path()));
  history::forget_account("https://nowhere/");
  EXPECT_EQ(slurp(file()), "{\n  \"accounts\": {},\n  \"recent_accounts\": [],\n  \"error_rules\": {}\n}");
}

// A value already present, compared by value only, moves to the front with its new key text.
// Trace: 1..5 gives 5,4,3,2,1; "3" gives 3,5,4,2,1; "x" pushes 1 out, leaving x,3,5,4,2; "X"
// differs from "x", so x becomes second.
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

// Trace: five accounts give e5..e1; renaming e2 gives e2,e5,e4,e3,e1; adding e6 drops e1, so e3
// ends the list.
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

// Forgetting removes the matching endpoint and returns the rest, in order.
TEST_F(History, ForgetAccountKeepsTheOthersAndAlwaysRewrites) {
  history::record_account(account("a", "e1"));
  history::record_account(account("b", "e2"));
  history::record_account(account("c", "e3"));
  EXPECT_EQ(history::forget_account("e2"), (std::vector<CosmosAccount>{account("c", "e3"), account("a", "e1")}));

  // The same store, written compactly: a call that changes nothing still rewrites it.
  const Store before = history::read();
  put(file(), R"({"recent_accounts":[{"name":"c","resourceGroup":"rg","documentEndpoint":"e3","subscription_id":"sub"},)"
              R"({"name":"a","resourceGroup":"rg","documentEndpoint":"e1","subscription_id":"sub"}]})");
  // Endpoints are compared by case, so "E1" matches nothing, yet the compact file is rewritten in
  // the canonical layout.
  EXPECT_EQ(history::forget_account("E1"), before.recent_accounts);
  EXPECT_EQ(slurp(file()), *history::encode(before));
}

// Clearing returns the key's now empty list, also for a key that was never stored, and removes the
// key from the file rather than writing an empty list.
TEST_F(History, ClearRemovesTheKey) {
  history::record("k", {"v", "K"});
  history::record("other", {"w", "K"});
  EXPECT_TRUE(history::clear("k").empty());
  EXPECT_FALSE(history::read().accounts.contains("k"));
  EXPECT_TRUE(history::read().accounts.contains("other"));
  EXPECT_TRUE(history::clear("absent").empty());
  EXPECT_EQ(slurp(file()).find("\"k\""), std::string::npos);
}

// Each call replaces the key's whole list; an empty list removes the key, and other keys keep
// theirs.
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

// Each call reads the whole store, changes only its own section, and writes the whole store back.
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

// The moved-aside copy keeps the unreadable bytes; the sorted listing puts it after the lock file
// created by the same write.
TEST_F(History, AnUnreadableFileIsMovedAsideBeforeItIsReplaced) {
  put(file(), "{\"accounts\": {\"k\": [{\"value\": \"lost?\"}]}}");
  EXPECT_EQ(history::read(), Store{});
  EXPECT_EQ(listing(file().parent_path()), std::vector<std::string>{"history.json"});  // reading moves nothing

  EXPECT_EQ(history::record("k", {"v", "K"}), (std::vector<Entry>{{"v", "K"}}));
  auto names = listing(file().parent_path());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "history.json");
  EXPECT_EQ(names[1], "history.json.lock");
  EXPECT_TRUE(names[2].starts_with("history.json.unreadable-")) << names[2];
  EXPECT_EQ(slurp(file().parent_path() / names[2]), "{\"accounts\": {\"k\": [{\"value\": \"lost?\"}]}}");
  EXPECT_EQ(history::read().accounts.at("k"), (std::vector<Entry>{{"v", "K"}}));

  // A second bad file in the same second gets a name of its own.
  put(file(), "second");
  // The two moved-aside names are expected to sort in the order the files were moved, so their
  // contents concatenate in that order.
  history::clear("k");
  names = listing(file().parent_path());
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(slurp(file().parent_path() / names[2]) + slurp(file().parent_path() / names[3]),
            "{\"accounts\": {\"k\": [{\"value\": \"lost?\"}]}}second");
}

// encode returns an empty optional for a value that is not UTF-8, and neither write nor record
// touches the file then.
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

// EXPECT_EXIT runs the lambda in a child process, so the file-size limit and the signal setting
// never reach the test process. All checks are folded into its exit code.
TEST_F(History, AFullDiskLeavesTheOldFileWhole) {
  history::record("k", {"v", "K"});
  const std::string before = slurp(file());

  // In a child process that has SIGXFSZ at its default action (ending the
  // process), a file-size limit makes the write fail the way a full disk does.
  const auto write_over_the_limit = [&] {
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit small{};
    ::getrlimit(RLIMIT_FSIZE, &small);
    // 16 bytes is below the size of the file already written, so every attempt to write the store
    // fails.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    history::record("k", {std::string(1000, 'x'), "K"});
    // The unsaved reason carries the system's text for the failed write.
    const bool why = history::change_rules("k", {}, {{"f", "", std::string(1000, 'x')}}).unsaved == "File too large";
    const bool whole = why && slurp(file()) == before;
    const std::vector<std::string> kept{"history.json", "history.json.lock"};  // no temporary file
    std::_Exit(whole && listing(file().parent_path()) == kept ? 0 : 1);
  };
  EXPECT_EXIT(write_over_the_limit(), ::testing::ExitedWithCode(0), "");
}

// At the next write, regular files in the folder named with the pattern: a dot, a name, ".tmp-",
// digits, "-", digits, are removed when two minutes old, kept when ten seconds old, and a folder
// with such a name is kept.
TEST_F(History, TemporaryFilesLeftByACrashGoAtTheNextWrite) {
  history::record("k", {"v", "K"});
  const fs::path dir = file().parent_path();
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  const auto young = fs::file_time_type::clock::now() - std::chrono::seconds(10);
  struct Case {
    std::string name;
    bool old, removed;
  };
  const Case cases[] = {
      {".history.json.tmp-4242-0", true, true},
      {".other.json.tmp-17-3", true, true},         // the same pattern for another file of the folder
      {".history.json.tmp-4242-1", false, false},   // another process may be writing it
      {"history.json.tmp-4242-2", true, false},     // not the pattern
      {".history.json.tmp-4242-x", true, false},
      {".history.json.tmp-notes", true, false},
      {".tmp-1-2", true, false},
      {"notes.txt", true, false},
  };
  for (const Case& c : cases) {
    put(dir / c.name, "left over");
    fs::last_write_time(dir / c.name, c.old ? old : young);
  }
  fs::create_directory(dir / ".folder.tmp-1-2");
  fs::last_write_time(dir / ".folder.tmp-1-2", old);

  history::record("k", {"w", "K"});
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / ".folder.tmp-1-2"));
  EXPECT_EQ(history::read().accounts.at("k").front(), (Entry{"w", "K"}));
}

// umask 022 would let the group and others read; the store still makes folders 0700 and files
// 0600. The umask is restored at once so later tests keep theirs.
TEST_F(History, NewFilesAndFoldersAreTheOwnersAlone) {
  const mode_t old_mask = ::umask(022);
  history::record("k", {"v", "K"});
  ::umask(old_mask);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(mode(dirs.config()), fs::perms::owner_all);  // missing folders above are made the same way
  EXPECT_EQ(mode(file().parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode(file()), rw);
  EXPECT_EQ(mode(fs::path(file()) += ".lock"), rw);

  // Modes that exist are not loosened (nor tightened).
  fs::permissions(file().parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(file(), rw | fs::perms::group_read);
  history::record("k", {"w", "K"});
  EXPECT_EQ(mode(file().parent_path()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(mode(file()), rw | fs::perms::group_read);
}

// change_rules re-reads the stored list, removes every rule equal to one in the removal list, and
// appends each added rule not already present. It returns the result, and an emptied list removes
// its key.
TEST_F(History, RuleChangesKeepWhatAnotherWindowStored) {
  const ErrorRule exception{"status", "status", "exception"};
  const ErrorRule error{"level", "level", "error"};
  using Rules = std::vector<ErrorRule>;
  const auto add = [](std::string_view key, const ErrorRule& rule) { return history::change_rules(key, {}, {rule}); };
  const auto remove = [](std::string_view key, const ErrorRule& rule) { return history::change_rules(key, {rule}, {}); };
  EXPECT_EQ(add("k", exception).rules, (Rules{exception}));
  // Another window, which never saw the first rule, adds its own.
  EXPECT_EQ(add("k", error).rules, (Rules{exception, error}));
  EXPECT_EQ(add("k", exception).rules, (Rules{exception, error}));  // no second copy
  add("other", error);

  // This write stands in for another window storing [level/error, a/1, level/error]; removing
  // `error` takes out both copies, leaving [a/1].
  put(file(), R"({"error_rules":{"k":[)"
              R"({"field":"level","display":"level","value":"error"},{"field":"a","display":"","value":"1"},)"
              R"({"field":"level","display":"level","value":"error"}]}})");
  EXPECT_EQ(remove("k", error).rules, (Rules{{"a", "", "1"}}));  // every equal one
  EXPECT_EQ(remove("k", exception).rules, (Rules{{"a", "", "1"}}));
  EXPECT_TRUE(remove("k", {"a", "", "1"}).rules.empty());
  EXPECT_FALSE(history::read().error_rules.contains("k"));  // the emptied list goes
  EXPECT_TRUE(remove("never", error).rules.empty());
  EXPECT_FALSE(history::read().error_rules.contains("never"));

  // Removals and additions of one change are stored together; each was stored.
  add("k", {"a", "", "1"});
  // Removal runs before the additions, and the duplicate `exception` in the additions is added
  // once.
  const history::RuleChange both = history::change_rules("k", {{"a", "", "1"}}, {exception, error, exception});
  EXPECT_EQ(both.rules, (Rules{exception, error}));
  EXPECT_EQ(both.unsaved, std::nullopt);
  EXPECT_EQ(history::read().error_rules.at("k"), (Rules{exception, error}));
}

// While another lock holds the file past the wait, record returns the list it would have stored
// and writes nothing. The later result x,v shows that w was never stored.
TEST_F(History, AChangeWaitsForTheLockAndIsSkippedWhenItStaysTaken) {
  history::record("k", {"v", "K"});
  const std::string before = slurp(file());

  // Held for longer than a change waits: the change is shown but not stored.
  {
    auto held = platform::files::lock(file());
    ASSERT_TRUE(held);
    EXPECT_EQ(history::record("k", {"w", "K"}), (std::vector<Entry>{{"w", "K"}, {"v", "K"}}));
    EXPECT_EQ(slurp(file()), before);
  }

  // Let go within the wait: the change waits for it, then is stored.
  auto taken = platform::files::lock(file());
  ASSERT_TRUE(taken);
  std::optional<platform::files::Lock> held(std::move(*taken));
  std::atomic<bool> let_go{false};
  // The holder lets go after 300 ms, inside the wait; let_go being true after record returns shows
  // that record waited for it.
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    let_go = true;
    held.reset();
  });
  history::record("k", {"x", "K"});
  EXPECT_TRUE(let_go);
  holder.join();
  EXPECT_EQ(history::read().accounts.at("k"), (std::vector<Entry>{{"x", "K"}, {"v", "K"}}));
}

// Each fault is undone before the checks, and only the held case is expected to block.
TEST_F(History, AChangeThatCannotBeStoredSaysWhyAndLeavesTheFile) {
  history::change_rules("k", {}, {{"a", "", "1"}});
  const fs::path dir = file().parent_path();
  const fs::path lock_file = fs::path(file()) += ".lock";
  const auto read_only = [&] { fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec); };
  struct Case {
    std::string name;
    std::function<void()> make;  // the fault, undone by restoring the folder and its lock file
    std::string why;
    bool waits;  // the change waits for the lock
    bool as_a_user = false;
  };
  const std::string held = "another copy of qor-tracing holds the history file";
  const std::string not_a_file = "history.json.lock is not a regular file";
  const std::string dev_null = "/dev/null";
  const Case cases[] = {
      {"held by another process", [] {}, held, true},
      {"a folder that cannot be written", read_only, "Permission denied", false, true},
      {"and no lock file in it", [&] { fs::remove(lock_file); read_only(); }, "Permission denied", false, true},
      {"a pipe at the lock path", [&] { fs::remove(lock_file); ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0); },
       not_a_file, false},
      {"a link to a device", [&] { fs::remove(lock_file); fs::create_symlink(dev_null, lock_file); }, not_a_file, false},
      {"a link to a file", [&] { fs::remove(lock_file); fs::create_symlink(dirs.root() / "elsewhere", lock_file); },
       not_a_file, false},
      {"a folder at the lock path", [&] { fs::remove(lock_file); fs::create_directory(lock_file); }, not_a_file, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreated on every pass because the case that links the lock path to a file needs it to
    // exist.
    put(dirs.root() / "elsewhere", "");
    const std::string before = slurp(file());
    test_support::Warnings warnings;
    std::optional<test_support::LockHolder> other;
    // Only the held case takes the lock from outside; reset() releases it before the checks.
    if (c.waits) other.emplace(history::path());
    c.make();
    std::optional<history::RuleChange> change;
    std::vector<Entry> shown;
    const auto start = std::chrono::steady_clock::now();
    {
      std::optional<test_support::WithoutRootOverride> as_a_user;
      if (c.as_a_user) as_a_user.emplace();
      change = history::change_rules("k", {}, {{"b", "", "2"}});
      shown = history::record("k", {"v", "K"});
    }
    const auto took = std::chrono::steady_clock::now() - start;
    other.reset();
    // Restoring the folder and removing whatever is at the lock path lets the next case start
    // clean, which is also why the listing expects history.json alone.
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(lock_file);

    // Nothing blocks but a lock that is really held; nothing is written.
    if (!c.waits) {
      EXPECT_LT(took, platform::files::LOCK_WAIT);
    }
    EXPECT_EQ(change->unsaved, c.why);
    // The result includes the new rule even though it was not stored.
    EXPECT_EQ(change->rules, (std::vector<ErrorRule>{{"a", "", "1"}, {"b", "", "2"}}));
    EXPECT_EQ(shown, (std::vector<Entry>{{"v", "K"}}));  // shown all the same
    EXPECT_EQ(slurp(file()), before);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"history.json"});  // no temporary file
    // The change the caller shows without a word is logged, once.
    EXPECT_EQ(warnings.lines(), std::vector<std::string>{"history: the followed value was not stored: " + c.why});
  }

  // Once the file can be written again, a change is stored and nothing is logged.
  test_support::Warnings warnings;
  const history::RuleChange change = history::change_rules("k", {}, {{"b", "", "2"}});
  EXPECT_EQ(change.unsaved, std::nullopt);
  EXPECT_EQ(history::read().error_rules.at("k"), (std::vector<ErrorRule>{{"a", "", "1"}, {"b", "", "2"}}));
  history::record_account(account("a", "e1"));
  EXPECT_TRUE(warnings.lines().empty());
}

// Each kind of change names itself in its warning, one line per call that was not stored.
TEST_F(History, EveryChangeThatIsNotStoredIsLoggedOnce) {
  history::record("k", {"v", "K"});
  test_support::Warnings warnings;
  {
    test_support::LockHolder other(history::path());
    history::record_account(account("a", "e1"));
    history::forget_account("e1");
    history::clear("k");
    history::save_rules("k", {{"a", "", "1"}});
  }
  const std::string why = " was not stored: another copy of qor-tracing holds the history file";
  EXPECT_EQ(warnings.lines(), (std::vector<std::string>{"history: the opened account" + why,
                                                        "history: the forgotten account" + why,
                                                        "history: clearing the recent values" + why,
                                                        "history: the error rules" + why}));
}

// Replacement keeps the file's permission bits, and when history.json is a symbolic link, the link
// stays and its target receives the new text.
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

// ---- processes sharing one file ---------------------------------------------

// Set in the two copies of this test program that TwoProcessesLoseNoRecord starts.
constexpr const char* WRITER = "QOR_HISTORY_WRITER";

// Starts this test program again to run only `test`, with `variable`=`value`
// added to the environment, and returns its process id.
pid_t start_self(const std::string& test, const std::string& variable, const std::string& value) {
  // The added variable is placed before the inherited environment, which still holds the parent's
  // configuration settings, so the copy uses the same folder.
  std::vector<std::string> env{variable + "=" + value};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=" + test;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // The copy's standard output goes to /dev/null so its test report does not mix with the
  // parent's.
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  // Returns -1 when the copy could not be started; the caller asserts a positive id.
  return error == 0 ? pid : -1;
}

// Each writer records 200 values over 40 keys of its own in the shared file; a change lost between
// the two processes would show as a missing key or value.
TEST(HistoryProcesses, TwoProcessesLoseNoRecord) {
  constexpr int VALUES = 200, KEYS = 40;
  const auto key = [](const std::string& writer, int i) { return writer + "-" + std::to_string(i % KEYS); };
  // In a copy, the test records its share and returns; the parent judges it only by its exit
  // status.
  if (const char* writer = std::getenv(WRITER)) {
    // One of the two writers: the configuration folder is the parent's.
    for (int i = 0; i < VALUES; ++i) history::record(key(writer, i), {std::to_string(i), writer});
    return;
  }

  test_support::TempConfig dirs;
  const pid_t a = start_self("HistoryProcesses.TwoProcessesLoseNoRecord", WRITER, "a");
  const pid_t b = start_self("HistoryProcesses.TwoProcessesLoseNoRecord", WRITER, "b");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // Each key got five values, one every KEYS records; all of them are there, newest first.
  const Store s = history::read();
  EXPECT_EQ(s.accounts.size(), 2u * KEYS);
  for (std::string writer : {"a", "b"}) {
    for (int k = 0; k < KEYS; ++k) {
      std::vector<Entry> expected;
      // Key k got the values i with i % 40 == k, five of them, which fits MAX_RECENT; for k = 3
      // the expected list is 163, 123, 83, 43, 3.
      for (int i = VALUES - KEYS + k; i >= 0; i -= KEYS) expected.push_back({std::to_string(i), writer});
      auto found = s.accounts.find(key(writer, k));
      ASSERT_NE(found, s.accounts.end()) << key(writer, k);
      EXPECT_EQ(found->second, expected) << key(writer, k);
    }
  }
}

}  // namespace

// The workspace's error rules in the history file when a change cannot be
// stored: the editor keeps the list the user made and says why under it, and
// the next change that is stored takes that one along and clears the line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "services/history.hpp"
#include "support/home_workspace.hpp"
#include "support/lock_holder.hpp"
#include "support/no_root_override.hpp"

namespace {

namespace fs = std::filesystem;
namespace history = services::history;
using Labels = std::vector<std::string>;

constexpr const char* SETUP_TAB = ".topbar-tab:text('\u2699')";
constexpr const char* TRACE_TAB = ".topbar-tab:text('\U0001F50E')";
constexpr const char* UNSAVED = ".panel .rule-unsaved";

class HomeRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ws.seed_shop();
    w = ws.mount();
    w->click(SETUP_TAB);
  }
  void add_rule(const std::string& field, const std::string& value) {
    w->click(".field-list button[title='" + field + "']");
    w->input(".rule-form input[placeholder='e.g. 3']", value);
    w->click(".rule-form button:text('Add rule')");
  }
  void remove_rule(const std::string& label) { w->click(".rule-chip:text('" + label + "\u2715') .rule-drop"); }
  Labels chips() const {
    Labels out;
    for (const std::string& text : w->page.texts(".rule-list .rule-chip")) out.push_back(text.substr(0, text.rfind("\u2715")));
    return out;
  }
  std::optional<std::string> unsaved_line() const {
    if (!w->page.exists(UNSAVED)) return std::nullopt;
    return w->page.get(UNSAVED).text();
  }
  Labels stored() const {
    Labels labels;
    const history::Store store = history::read();
    if (auto found = store.error_rules.find(ws.account.document_endpoint); found != store.error_rules.end()) {
      for (const auto& rule : found->second) labels.push_back(rule.label());
    }
    return labels;
  }
  fs::path folder() const { return history::path().parent_path(); }

  test_support::HomeWorkspace ws;
  std::unique_ptr<ui::TestWindow> w;
};

TEST_F(HomeRules, AFolderThatCannotBeWrittenKeepsTheRuleShownAndSaysWhy) {
  add_rule("status", "failed");
  ASSERT_EQ(stored(), Labels{"status = failed"});
  EXPECT_EQ(unsaved_line(), std::nullopt);

  // As a user without root's override of file permissions.
  fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
  {
    test_support::WithoutRootOverride as_a_user;
    add_rule("step", "paid");
    EXPECT_EQ(chips(), (Labels{"status = failed", "step = paid"}));
    EXPECT_EQ(unsaved_line(), "not saved: Permission denied");
    // The line sits right under the list.
    Labels blocks;
    for (const auto& block : w->page.all("div.panel > div")) blocks.push_back(block.attr("class").value_or(""));
    const auto list = std::ranges::find(blocks, "rule-list");
    ASSERT_NE(list, blocks.end());
    EXPECT_EQ(*std::next(list), "az-error rule-unsaved");

    // The window's next change keeps the rule shown, stored or not.
    remove_rule("status = failed");
    EXPECT_EQ(chips(), Labels{"step = paid"});
    EXPECT_EQ(unsaved_line(), "not saved: Permission denied");
    w->click(TRACE_TAB);
    w->click(SETUP_TAB);
    EXPECT_EQ(chips(), Labels{"step = paid"});
    EXPECT_EQ(unsaved_line(), "not saved: Permission denied");
  }
  EXPECT_EQ(stored(), Labels{"status = failed"});

  // The next change that is stored takes the earlier ones along and clears the line.
  fs::permissions(folder(), fs::perms::owner_all);
  add_rule("step", "placed");
  EXPECT_EQ(unsaved_line(), std::nullopt);
  EXPECT_EQ(stored(), (Labels{"step = paid", "step = placed"}));
  EXPECT_EQ(chips(), (Labels{"step = paid", "step = placed"}));
}

TEST_F(HomeRules, ALockHeldByAnotherProcessKeepsTheListShownAndSaysWhy) {
  add_rule("status", "failed");
  {
    test_support::LockHolder other(history::path());
    add_rule("step", "paid");
    EXPECT_EQ(chips(), (Labels{"status = failed", "step = paid"}));
    EXPECT_EQ(unsaved_line(), "not saved: another copy of qor-tracing holds the history file");
    EXPECT_EQ(stored(), Labels{"status = failed"});
  }

  // Let go: the next change (a removal) is stored with the addition before it.
  remove_rule("status = failed");
  EXPECT_EQ(unsaved_line(), std::nullopt);
  EXPECT_EQ(stored(), Labels{"step = paid"});
  EXPECT_EQ(chips(), Labels{"step = paid"});

  // Removing the last rule while the lock is held leaves no list, but the line.
  {
    test_support::LockHolder other(history::path());
    remove_rule("step = paid");
    EXPECT_EQ(chips(), Labels{});
    EXPECT_EQ(unsaved_line(), "not saved: another copy of qor-tracing holds the history file");
  }
  EXPECT_EQ(stored(), Labels{"step = paid"});
  add_rule("status", "ok");
  EXPECT_EQ(stored(), Labels{"status = ok"});
  EXPECT_EQ(unsaved_line(), std::nullopt);
}

TEST_F(HomeRules, APipeAtTheLockPathAnswersWithinTheWaitAndTheWindowGoesOn) {
  add_rule("status", "failed");
  const fs::path lock_file = fs::path(history::path()) += ".lock";
  fs::remove(lock_file);
  ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);

  const auto start = std::chrono::steady_clock::now();
  add_rule("step", "paid");
  EXPECT_LT(std::chrono::steady_clock::now() - start, platform::files::LOCK_WAIT);
  EXPECT_EQ(chips(), (Labels{"status = failed", "step = paid"}));
  EXPECT_EQ(unsaved_line(), "not saved: history.json.lock is not a regular file");

  // The window goes on: a value is followed (and, not recorded, still shown).
  w->click(TRACE_TAB);
  w->input(".follow-panel input", "ORD-1003");
  w->click(".follow-panel button.btn-primary");
  EXPECT_EQ(w->page.get(".trace-panel .panel-head h3").text(), "orderId = ORD-1003");
  EXPECT_EQ(w->page.texts(".recent-chip"), Labels{"ORD-1003"});

  fs::remove(lock_file);
  w->click(SETUP_TAB);
  add_rule("step", "placed");
  EXPECT_EQ(unsaved_line(), std::nullopt);
  EXPECT_EQ(stored(), (Labels{"status = failed", "step = paid", "step = placed"}));
}

}  // namespace

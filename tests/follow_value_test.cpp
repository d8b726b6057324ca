// The follow panel: the typed value, Enter and the button, value suggestions,
// recent values and "clear".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/home/follow_value.hpp"
#include "ui/test_renderer.hpp"

namespace {

using screens::home::FollowValue;
using services::history::Entry;
using Texts = std::vector<std::string>;

// What the owner passes in, as signals a test can change, and what the panel
// reported through its callbacks.
struct Owner {
  ui::Signal<bool> following{false};
  ui::Signal<std::vector<Entry>> recent{{}};
  ui::Signal<Texts> suggestions{{}};
  ui::Signal<bool> suggesting{false};
  ui::Signal<bool> shown{true};
  Texts follows, typed;
  int clears = 0;
};

struct HostProps {
  Owner* owner;
  bool operator==(const HostProps&) const = default;
};

ui::Element Host(ui::Scope&, const HostProps& p) {
  Owner* o = p.owner;
  if (!o->shown.read()) return ui::none();
  return ui::component(FollowValue, {.key_name = "orderId",
                                     .following = o->following.read(),
                                     .recent_values = o->recent.read(),
                                     .suggestions = o->suggestions.read(),
                                     .suggesting = o->suggesting.read(),
                                     .on_follow = [o](std::string v) { o->follows.push_back(std::move(v)); },
                                     .on_typed = [o](std::string t) { o->typed.push_back(std::move(t)); },
                                     .on_clear = [o] { ++o->clears; }});
}

constexpr const char* INPUT = "input[type='text']";
constexpr const char* BUTTON = "button.btn-primary";

class FollowValueTest : public ::testing::Test {
 protected:
  ui::TestWindow& mount(std::vector<Entry> recent = {}) {
    o.recent.set(std::move(recent));
    window_.emplace(ui::component(Host, {.owner = &o}));
    return *window_;
  }
  // Changes what the owner passes and lets the panel render again.
  template <class T>
  void pass(const ui::Signal<T>& s, T v) {
    s.set(std::move(v));
    window_->settle();
  }
  ui::TestNode input() { return window_->page.get(INPUT); }
  ui::TestNode button() { return window_->page.get(BUTTON); }

  Owner o;
  std::optional<ui::TestWindow> window_;
};

TEST_F(FollowValueTest, AFreshPanelOnAnAccountWithoutHistory) {
  auto& w = mount();
  auto panel = w.page.get("div.panel.follow-panel");
  EXPECT_EQ(panel.get(".follow-row > .az-field > label").text(), "Follow one value of orderId");
  EXPECT_EQ(input().attr("placeholder"), "paste a value, or type part of one…");
  EXPECT_EQ(input().value(), "");
  EXPECT_EQ(panel.get(".follow-row > button.btn-primary").text(), "Follow →");
  EXPECT_TRUE(button().disabled());
  EXPECT_FALSE(w.page.exists(".suggest-list"));
  EXPECT_FALSE(w.page.exists(".recent-row"));
}

TEST_F(FollowValueTest, StartsWithTheMostRecentValueAndKeepsTheTypedTextAfterwards) {
  auto& w = mount({{"ord-1", "orderId"}, {"ord-0", "orderId"}});
  EXPECT_EQ(input().value(), "ord-1");
  EXPECT_FALSE(button().disabled());

  w.input(INPUT, "ord-2");
  pass(o.recent, std::vector<Entry>{{"ord-9", "orderId"}});
  EXPECT_EQ(input().value(), "ord-2");

  // Shown again, the panel starts afresh from the recent values.
  pass(o.shown, false);
  pass(o.shown, true);
  EXPECT_EQ(input().value(), "ord-9");
}

TEST_F(FollowValueTest, TypingReportsTheWholeUntrimmedText) {
  auto& w = mount();
  w.input(INPUT, " ab");
  w.input(INPUT, " abc ");
  EXPECT_EQ(o.typed, (Texts{" ab", " abc "}));
  EXPECT_EQ(input().value(), " abc ");
  EXPECT_TRUE(o.follows.empty());
}

TEST_F(FollowValueTest, EnterAndTheButtonFollowTheTrimmedValue) {
  auto& w = mount();
  w.input(INPUT, " \t ");
  EXPECT_TRUE(button().disabled());
  w.keydown(INPUT, "Enter");
  EXPECT_FALSE(w.click(BUTTON));  // a disabled button takes no click
  EXPECT_TRUE(o.follows.empty());

  w.input(INPUT, "\u00a0 ord-7 \n");  // Unicode white space around it
  EXPECT_FALSE(button().disabled());
  w.keydown(INPUT, "a");
  EXPECT_TRUE(o.follows.empty());
  w.keydown(INPUT, "Enter");
  w.click(BUTTON);
  EXPECT_EQ(o.follows, (Texts{"ord-7", "ord-7"}));
  EXPECT_EQ(input().value(), "\u00a0 ord-7 \n");  // the input keeps what was typed
}

TEST_F(FollowValueTest, WhileFollowingOnlySuggestionsCanStartAnother) {
  auto& w = mount({{"ord-1", "orderId"}});
  pass(o.suggestions, Texts{"ord-10", "ord-11"});
  pass(o.following, true);
  EXPECT_EQ(button().text(), "Following...");
  EXPECT_TRUE(button().disabled());
  w.keydown(INPUT, "Enter");
  EXPECT_TRUE(w.page.get("button.recent-chip").disabled());
  EXPECT_FALSE(w.click("button.recent-chip"));
  EXPECT_TRUE(o.follows.empty());

  w.click("button.suggest-row:text('ord-11')");
  EXPECT_EQ(o.follows, Texts{"ord-11"});

  pass(o.following, false);
  EXPECT_EQ(button().text(), "Follow →");
  EXPECT_FALSE(w.page.get("button.recent-chip").disabled());
}

TEST_F(FollowValueTest, SuggestionList) {
  struct Case {
    std::string typed;
    bool suggesting;
    Texts suggestions;
    bool list;  // a suggest-list is shown
    bool searching;
    Texts rows;
  };
  const Case cases[] = {
      {"ord", false, {}, false, false, {}},
      {"ord", true, {}, true, true, {}},
      {"ord", true, {"ord-1", "ord-2"}, true, false, {"ord-1", "ord-2"}},
      {"ord", false, {"ord-2", "ord-1"}, true, false, {"ord-2", "ord-1"}},  // in the order received
      {" ord-2 ", false, {"ord-1", "ord-2"}, false, false, {}},              // trimmed text is one of them
      {" ord-2 ", true, {"ord-1", "ord-2"}, false, false, {}},
      {"ORD-2", false, {"ord-1", "ord-2"}, true, false, {"ord-1", "ord-2"}},  // bytes, not case
  };
  auto& w = mount();
  for (const Case& c : cases) {
    w.input(INPUT, c.typed);
    pass(o.suggesting, c.suggesting);
    pass(o.suggestions, c.suggestions);
    const std::string what = "'" + c.typed + "' suggesting=" + std::to_string(c.suggesting);
    ASSERT_EQ(w.page.exists(".az-field > div.suggest-list"), c.list) << what;
    EXPECT_EQ(w.page.exists(".suggest-list > div.suggest-empty:text('searching…')"), c.searching) << what;
    EXPECT_EQ(w.page.texts(".suggest-list > button.suggest-row"), c.rows) << what;
  }
}

TEST_F(FollowValueTest, PickingASuggestionFillsTheInputWithoutReportingTyping) {
  auto& w = mount();
  w.input(INPUT, "  ord");
  pass(o.suggestions, Texts{" ord-1", "ord-2"});
  w.click("button.suggest-row:text(' ord-1')");
  EXPECT_EQ(o.follows, Texts{" ord-1"});  // untrimmed
  EXPECT_EQ(o.typed, Texts{"  ord"});
  EXPECT_EQ(input().value(), " ord-1");
  // " ord-1" trims to "ord-1", which is not a suggestion; the list stays.
  EXPECT_TRUE(w.page.exists(".suggest-list"));
  w.click("button.suggest-row:text('ord-2')");
  EXPECT_EQ(input().value(), "ord-2");
  EXPECT_FALSE(w.page.exists(".suggest-list"));
}

TEST_F(FollowValueTest, RecentChipsShortenTheirTextAndFollowTheFullValue) {
  const std::string long_value = "ääääääääää-middle-part-bbbbbb";  // 29 characters
  auto& w = mount({{"ord-1", "orderId"}, {long_value, "customer id"}, {"exactly-twenty-chars", "orderId"}});
  auto row = w.page.get("div.follow-panel > div.recent-row");
  EXPECT_EQ(row.get("span.recent-label").text(), "Recent");
  auto chips = row.all("button.recent-chip");
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0].text(), "ord-1");
  EXPECT_EQ(chips[1].text(), "ääääääääää…bbbbbb");
  EXPECT_EQ(chips[1].attr("title"), long_value + "\ntraced on customer id");
  EXPECT_EQ(chips[2].text(), "exactly-twenty-chars");
  EXPECT_EQ(row.children().back().attr("class"), "recent-clear");
  EXPECT_TRUE(row.exists("div.spacer"));

  w.click("button.recent-chip:text('ääääääääää…bbbbbb')");
  EXPECT_EQ(o.follows, Texts{long_value});
  EXPECT_EQ(input().value(), long_value);
  EXPECT_TRUE(o.typed.empty());
}

TEST_F(FollowValueTest, ClearOnlyAsksTheOwner) {
  auto& w = mount({{"ord-1", "orderId"}});
  auto clear = w.page.get("button.recent-clear");
  EXPECT_EQ(clear.text(), "clear");
  EXPECT_EQ(clear.attr("title"), "Forget these values");
  w.click("button.recent-clear");
  EXPECT_EQ(o.clears, 1);
  EXPECT_TRUE(o.follows.empty());
  EXPECT_TRUE(o.typed.empty());
  EXPECT_TRUE(w.page.exists(".recent-row"));  // until the owner passes the emptied list

  pass(o.recent, std::vector<Entry>{});
  EXPECT_FALSE(w.page.exists(".recent-row"));
  EXPECT_EQ(input().value(), "ord-1");
}

}  // namespace

// The error-rule editor: rule chips, the filterable field list, sampled
// values, and adding and removing rules through on_change.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screens/home/error_rules.hpp"
#include "ui/test_renderer.hpp"

namespace {

using screens::home::ErrorRules;
using services::cosmos::ContainerSchema;
using services::cosmos::FieldInfo;
using services::discover::RoleCandidate;
using services::trace::ErrorRule;
using Rules = std::vector<ErrorRule>;

// Both counts are set to the number of distinct values, and every field is given the single type
// "string".
FieldInfo field(std::string name, std::set<std::string> values) {
  const uint64_t n = values.size();
  return FieldInfo{std::move(name), {"string"}, n, n, std::move(values)};
}

std::set<std::string> regions(int n) {
  std::set<std::string> out;
  // Numbers below ten get a leading zero, so text order matches numeric order: 3 becomes "r03" and
  // 12 becomes "r12". The set therefore sorts r00 to r13 in sequence.
  for (int i = 0; i < n; ++i) out.insert((i < 10 ? "r0" : "r") + std::to_string(i));
  return out;
}

// orders spells the field "Status" and payments spells it "status". Both are covered by the single
// candidate keyed "status".
const std::vector<ContainerSchema> SCHEMAS{
    {"shop", "orders", 20,
     {field("Status", {"ok", "failed"}), field("status.code", {"200", "500", "9", "10"}), field("region", regions(14))}},
    {"shop", "payments", 20, {field("status", {"pending", "ok"})}},
};

// Going by the assertions below, the first field is the key shown as the button title, the second
// the displayed name, and the fourth the note. The list order is the order the field list shows.
const std::vector<RoleCandidate> CANDIDATES{
    {"region", "region", {"shop/orders"}, "in 1 container(s)", 1},
    {"status", "Status", {"shop/orders", "shop/payments"}, "in 2 container(s)", 2},
    {"status.code", "status.code", {"shop/orders"}, "in 1 container(s)", 1},
};

// Owns the rules the way the workspace does: every on_change is recorded,
// stored, and passed back as the new `rules`.
struct HostProps {
  ui::Signal<std::vector<RoleCandidate>> candidates;
  ui::Signal<Rules> rules;
  ui::Signal<std::optional<std::string>> unsaved;
  // This points at the fixture's changes_, which lives longer than any window that mount creates.
  std::vector<Rules>* changes;
  bool operator==(const HostProps&) const = default;
};

ui::Element Host(ui::Scope&, const HostProps& p) {
  return ui::component(ErrorRules, {.candidates = p.candidates.read(),
                                    .schemas = SCHEMAS,
                                    .rules = p.rules.read(),
                                    .unsaved = p.unsaved.read(),
                                    .on_change = [p](Rules next) {
                                      // Each emitted list is recorded before it is stored, so
                                      // tests can count on_change calls even when a call leaves
                                      // the rules as they were.
                                      p.changes->push_back(next);
                                      // Storing next in the signal makes Host render again with
                                      // the new rules, so the editor sees its own change the way
                                      // it would in the workspace.
                                      p.rules.set(std::move(next));
                                    }});
}

class ErrorRulesTest : public ::testing::Test {
 protected:
  // The signals are set before the window is built, so the first render already sees the given
  // rules and candidates. emplace replaces any earlier window.
  ui::TestWindow& mount(Rules rules = {}, std::vector<RoleCandidate> candidates = CANDIDATES) {
    candidates_.set(std::move(candidates));
    rules_.set(std::move(rules));
    window_.emplace(
        ui::component(Host, {.candidates = candidates_, .rules = rules_, .unsaved = unsaved_, .changes = &changes_}));
    return *window_;
  }
  ui::TestNode value_input() { return window_->page.get("input[placeholder='e.g. 3']"); }
  void choose(const std::string& key) { window_->click("button[title='" + key + "']"); }
  ui::TestNode add_button() { return window_->page.get("button.btn:text('Add rule')"); }

  // These start empty, and mount overwrites them on each call.
  ui::Signal<std::vector<RoleCandidate>> candidates_{{}};
  ui::Signal<Rules> rules_{{}};
  ui::Signal<std::optional<std::string>> unsaved_{std::nullopt};
  std::vector<Rules> changes_;
  std::optional<ui::TestWindow> window_;
};

TEST_F(ErrorRulesTest, AnEmptyEditor) {
  auto& w = mount({}, {});
  auto panel = w.page.get("div.panel");
  EXPECT_EQ(panel.get(".panel-head h3").text(), "Error rules");
  EXPECT_FALSE(panel.exists(".chip"));
  EXPECT_EQ(panel.get("p.meta").text(), "Cards matching any of these are drawn in red.");
  EXPECT_FALSE(panel.exists(".rule-list"));
  // With no filter typed, the quotes in this message enclose nothing.
  EXPECT_EQ(panel.get(".field-list .field-empty").text(), "no field matches “”");
  EXPECT_EQ(panel.get(".rule-form span.meta").text(), "0 fields");
  EXPECT_EQ(panel.get("input.field-filter").attr("placeholder"), "filter… e.g. status");
  EXPECT_EQ(panel.texts(".rule-form label"),
            (std::vector<std::string>{"Field", "Means failure when it equals"}));
  EXPECT_TRUE(add_button().disabled());
  EXPECT_FALSE(panel.exists(".rule-observed"));

  // Enter with a value but no field does nothing.
  w.input("input[placeholder='e.g. 3']", "500");
  EXPECT_TRUE(add_button().disabled());
  w.keydown("input[placeholder='e.g. 3']", "Enter");
  // Enter without a chosen field produces no on_change call.
  EXPECT_TRUE(changes_.empty());
}

TEST_F(ErrorRulesTest, ListsEveryCandidateWithItsNameAndNote) {
  auto& w = mount();
  auto options = w.page.all(".field-list > button");
  ASSERT_EQ(options.size(), 3u);
  EXPECT_FALSE(w.page.exists(".field-empty"));
  EXPECT_EQ(options[1].attr("class"), "field-option");
  EXPECT_EQ(options[1].attr("title"), "status");
  EXPECT_EQ(options[1].get("span.field-option-name").text(), "Status");
  EXPECT_EQ(options[1].get("span.field-option-note").text(), "in 2 container(s)");
  EXPECT_EQ(w.page.get(".rule-form span.meta").text(), "3 fields");
}

TEST_F(ErrorRulesTest, FilterIsTrimmedAndCaseInsensitiveAndKeepsTheChosenField) {
  struct Case {
    std::string filter;
    std::vector<std::string> listed;  // titles
    std::string counter;
    std::string empty;  // the "no field matches" line, "" when absent
  };
  // The filter is trimmed and lowercased before matching, but the input keeps the raw text. The
  // counter reads "N of 3" only while the trimmed filter is non-empty. For example, "  STAT "
  // becomes "stat", which matches status and status.code, giving "2 of 3 fields".
  const Case cases[] = {
      {"", {"region", "status", "status.code"}, "3 fields", ""},
      {"  STAT ", {"status", "status.code"}, "2 of 3 fields", ""},
      {".CODE", {"status.code"}, "1 of 3 fields", ""},
      {"   ", {"region", "status", "status.code"}, "3 fields", ""},
      {" Zzz ", {}, "0 of 3 fields", "no field matches “zzz”"},
  };
  auto& w = mount();
  for (const Case& c : cases) {
    w.input("input.field-filter", c.filter);
    std::vector<std::string> titles;
    for (auto& b : w.page.all(".field-list > button")) titles.push_back(*b.attr("title"));
    EXPECT_EQ(titles, c.listed) << c.filter;
    EXPECT_EQ(w.page.get(".rule-form span.meta").text(), c.counter) << c.filter;
    EXPECT_EQ(w.page.find(".field-empty") ? w.page.get(".field-empty").text() : "", c.empty) << c.filter;
    EXPECT_EQ(w.page.get("input.field-filter").value(), c.filter);
  }

  // The chosen field stays listed, and marked, whatever the filter.
  w.input("input.field-filter", "");
  choose("region");
  // "code" alone would list only status.code, but the chosen region is kept at its own place and
  // marked "on". The counter counts it too, giving 2 of 3.
  w.input("input.field-filter", "code");
  auto options = w.page.all(".field-list > button");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].attr("title"), "region");
  EXPECT_EQ(options[0].attr("class"), "field-option on");
  EXPECT_EQ(options[1].attr("class"), "field-option");
  EXPECT_EQ(w.page.get(".rule-form span.meta").text(), "2 of 3 fields");
}

TEST_F(ErrorRulesTest, ChoosingAFieldOffersItsSampledValues) {
  auto& w = mount();
  choose("status.code");
  EXPECT_EQ(w.page.get("label:contains('Means failure')").text(), "Means failure when status.code equals");
  EXPECT_EQ(w.page.get(".rule-observed > span.meta").text(), "sampled values:");
  // Sorted as texts: 10 before 9.
  EXPECT_EQ(w.page.texts(".rule-observed button.value-chip"),
            (std::vector<std::string>{"10", "200", "500", "9"}));

  // Values of every spelling of the path, in all containers, once each.
  choose("status");
  EXPECT_EQ(w.page.get("label:contains('Means failure')").text(), "Means failure when Status equals");
  // "ok" appears in both containers but is shown once. The merged set sorts to failed, ok,
  // pending.
  EXPECT_EQ(w.page.texts(".rule-observed button.value-chip"),
            (std::vector<std::string>{"failed", "ok", "pending"}));

  // No more than twelve.
  choose("region");
  // region has 14 sampled values. Only the first twelve in text order are offered, so the last
  // chip is r11.
  EXPECT_EQ(w.page.count(".rule-observed button.value-chip"), 12u);
  EXPECT_EQ(w.page.all(".rule-observed button.value-chip").back().text(), "r11");
}

TEST_F(ErrorRulesTest, AFieldWithoutSampledValuesShowsNone) {
  auto candidates = CANDIDATES;
  candidates.push_back({"unsampled", "unsampled", {"shop/orders"}, "in 1 container(s)", 1});
  auto& w = mount({}, candidates);
  choose("unsampled");
  // unsampled is in no schema, so the whole observed block is left out rather than shown empty.
  EXPECT_FALSE(w.page.exists(".rule-observed"));
}

TEST_F(ErrorRulesTest, FieldAndValueChipsFillTheInputButAddNothing) {
  auto& w = mount();
  choose("status");
  w.input("input[placeholder='e.g. 3']", "typed");
  w.click("button.value-chip:text('pending')");
  // A value chip replaces whatever was typed.
  EXPECT_EQ(value_input().value(), "pending");
  EXPECT_EQ(w.page.get("button.field-option.on").attr("title"), "status");
  choose("status.code");
  // Choosing another field empties the value input.
  EXPECT_EQ(value_input().value(), "");
  EXPECT_TRUE(add_button().disabled());
  EXPECT_TRUE(changes_.empty());
}

TEST_F(ErrorRulesTest, AddsTrimmedRulesAndOnlyEmptiesTheInputForADuplicate) {
  auto& w = mount();
  choose("status");
  w.input("input[placeholder='e.g. 3']", "  failed ");
  ASSERT_FALSE(add_button().disabled());
  w.click("button.btn:text('Add rule')");
  ASSERT_EQ(changes_.size(), 1u);
  // The value is stored trimmed, together with the candidate's key and display name.
  EXPECT_EQ(changes_[0], (Rules{{"status", "Status", "failed"}}));
  EXPECT_EQ(value_input().value(), "");
  EXPECT_TRUE(add_button().disabled());
  EXPECT_EQ(w.page.get(".panel-head span.chip.warn").text(), "1 active");
  // The ✕ at the end comes from the chip's remove button, and it is part of the chip's text.
  EXPECT_EQ(w.page.get(".rule-list span.rule-chip").text(), "Status = failed✕");

  // The field stays chosen: a second value by Enter.
  w.input("input[placeholder='e.g. 3']", "pending");
  w.keydown("input[placeholder='e.g. 3']", "Enter");
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_EQ(changes_[1], (Rules{{"status", "Status", "failed"}, {"status", "Status", "pending"}}));
  EXPECT_EQ(w.page.get(".panel-head span.chip").text(), "2 active");

  // The same rule again only empties the input.
  w.input("input[placeholder='e.g. 3']", "failed ");
  w.keydown("input[placeholder='e.g. 3']", "Enter");
  // "failed " trims to a rule that already exists, so on_change is not called, but the input is
  // still emptied.
  EXPECT_EQ(changes_.size(), 2u);
  EXPECT_EQ(value_input().value(), "");

  // Other keys do nothing; blanks alone cannot be added.
  w.input("input[placeholder='e.g. 3']", "x");
  w.keydown("input[placeholder='e.g. 3']", "a");
  w.input("input[placeholder='e.g. 3']", "   ");
  EXPECT_TRUE(add_button().disabled());
  w.keydown("input[placeholder='e.g. 3']", "Enter");
  EXPECT_EQ(changes_.size(), 2u);
  // Blank-only input stays disabled and is not cleared, unlike the duplicate case above.
  EXPECT_EQ(value_input().value(), "   ");
}

TEST_F(ErrorRulesTest, TheDuplicateTestIncludesTheDisplayText) {
  auto& w = mount({{"status", "", "failed"}});
  EXPECT_EQ(w.page.get(".rule-chip").text(), "status = failed✕");
  choose("status");
  w.input("input[placeholder='e.g. 3']", "failed");
  w.click("button.btn:text('Add rule')");
  ASSERT_EQ(changes_.size(), 1u);
  // The existing rule has an empty display, and the new one has "Status". They count as different,
  // so the new rule is appended.
  EXPECT_EQ(changes_[0], (Rules{{"status", "", "failed"}, {"status", "Status", "failed"}}));
}

TEST_F(ErrorRulesTest, RemovingARuleDropsEveryEqualOneAndKeepsTheOrder) {
  const ErrorRule a{"status", "Status", "failed"}, b{"status.code", "", "500"}, c{"region", "Region", "r01"};
  const ErrorRule a_other_display{"status", "", "failed"};
  auto& w = mount({a, b, a, a_other_display, c});
  // When the display is empty, the chip shows the key's last dot-separated segment: status.code
  // becomes "code", and status stays "status".
  EXPECT_EQ(w.page.texts(".rule-chip"), (std::vector<std::string>{"Status = failed✕", "code = 500✕", "Status = failed✕",
                                                                  "status = failed✕", "Region = r01✕"}));
  EXPECT_EQ(w.page.all(".rule-chip button.rule-drop")[0].attr("title"), "Remove this rule");

  // The third chip is a copy of a. Removing it drops both copies of a but keeps a_other_display,
  // whose display differs, and the remaining order is unchanged.
  w.page.all(".rule-chip button.rule-drop")[2].click();
  w.settle();
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0], (Rules{b, a_other_display, c}));

  for (int i = 0; i < 3; ++i) {
    // After each removal the list is re-read, so index 0 always points at whatever rule is
    // currently first.
    w.page.all(".rule-drop")[0].click();
    w.settle();
  }
  EXPECT_TRUE(rules_.peek().empty());
  EXPECT_FALSE(w.page.exists(".rule-list"));
  EXPECT_FALSE(w.page.exists(".panel-head .chip"));
}

TEST_F(ErrorRulesTest, AChangeThatWasNotStoredIsSaidUnderTheList) {
  const auto blocks = [&] {
    std::vector<std::string> classes;
    // This lists the classes of the panel's direct div children in order, so the checks below see
    // where the unsaved note sits.
    for (const auto& block : window_->page.all("div.panel > div")) classes.push_back(block.attr("class").value_or(""));
    return classes;
  };
  auto& w = mount({{"status", "Status", "failed"}});
  EXPECT_EQ(blocks(), (std::vector<std::string>{"panel-head", "rule-list", "rule-form"}));

  unsaved_.set("another copy of qor-tracing holds the history file");
  w.settle();
  // The note is placed between the rule list and the form.
  EXPECT_EQ(blocks(), (std::vector<std::string>{"panel-head", "rule-list", "az-error rule-unsaved", "rule-form"}));
  EXPECT_EQ(w.page.get(".rule-unsaved").text(), "not saved: another copy of qor-tracing holds the history file");
  EXPECT_EQ(w.page.texts(".rule-chip"), std::vector<std::string>{"Status = failed\u2715"});

  // Also when the list the user made is empty.
  rules_.set({});
  unsaved_.set("Permission denied");
  w.settle();
  // With no rules, the rule list is left out, but the note is still shown.
  EXPECT_EQ(blocks(), (std::vector<std::string>{"panel-head", "az-error rule-unsaved", "rule-form"}));
  EXPECT_EQ(w.page.get(".rule-unsaved").text(), "not saved: Permission denied");

  unsaved_.set(std::nullopt);
  w.settle();
  EXPECT_FALSE(w.page.exists(".rule-unsaved"));
}

TEST_F(ErrorRulesTest, AChosenFieldThatIsNoLongerACandidateAddsWithoutDisplay) {
  auto& w = mount();
  choose("status");
  candidates_.set({CANDIDATES[0]});
  w.settle();
  // status is no longer a candidate, so the label loses its name. The sampled values still come
  // from the schemas.
  EXPECT_EQ(w.page.get("label:contains('Means failure')").text(), "Means failure when it equals");
  EXPECT_EQ(w.page.texts(".rule-observed button.value-chip"),
            (std::vector<std::string>{"failed", "ok", "pending"}));
  w.input("input[placeholder='e.g. 3']", "ok");
  w.click("button.btn:text('Add rule')");
  ASSERT_EQ(changes_.size(), 1u);
  // No candidate supplies a display name for status now, so the rule is added with an empty
  // display.
  EXPECT_EQ(changes_[0], (Rules{{"status", "", "ok"}}));
}

}  // namespace

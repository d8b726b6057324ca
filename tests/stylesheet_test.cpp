/*
 * Checks the embedded stylesheet text against what the screens and the theme code rely on: a
 * selector for each listed class, no backslash anywhere, the same sixteen custom properties in
 * both palette blocks, and the colours the theme functions hand to the window. The sheet is
 * searched as a plain string with find and regular expressions, not parsed as CSS, so a match
 * inside a CSS comment also counts.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "theme.hpp"

namespace assets {
// Defined elsewhere in the build; the tests copy it into a std::string wherever std::regex needs
// one.
extern const std::string_view style_css;
}

namespace {

// Every class name that the screens use; each needs a rule of its own.
constexpr std::string_view CLASSES[] = {
    "welcome",
    "welcome-card",
    "subtitle",
    "welcome-box",
    "welcome-pick",
    "az-status",
    "az-form",
    "az-field",
    "az-loading",
    "az-hint",
    "az-error",
    "az-form-actions",
    "profile-section",
    "profile-item",
    "profile-main",
    "profile-label",
    "profile-sub",
    "profile-actions",
    "skipped-list",
    "skipped-row",
    "skipped-name",
    "skipped-why",
    "btn",
    "btn-small",
    "btn-open",
    "btn-primary",
    "btn-back",
    "btn-theme",
    "dot",
    "ok",
    "warn",
    "error",
    "pulse",
    "app-shell",
    "topbar",
    "account-tag",
    "spacer",
    "scan-state",
    "stale",
    "topbar-tabs",
    "topbar-group",
    "topbar-tab",
    "topbar-tab-text",
    "active",
    "screen-split",
    "main-screen",
    "panel",
    "panel-head",
    "meta",
    "key-panel",
    "trace-panel",
    "follow-panel",
    "container-list",
    "container-row",
    "open",
    "container-head",
    "caret",
    "container-name",
    "container-meta",
    "schema-table",
    "key-row",
    "role-grid",
    "evidence",
    "key-summary",
    "chip",
    "bad",
    "muted",
    "rows-pick",
    "follow-row",
    "suggest-list",
    "suggest-row",
    "suggest-empty",
    "recent-row",
    "recent-label",
    "recent-chip",
    "recent-clear",
    "match-list",
    "match-row",
    "match-value",
    "match-count",
    "trace-scroll",
    "trace-track",
    "trace-axis",
    "tick",
    "lane",
    "awaiting",
    "failed",
    "lane-head",
    "lane-name",
    "lane-field",
    "lane-gap",
    "lane-body",
    "lane-note",
    "block",
    "selected",
    "errored",
    "block-label",
    "block-time",
    "block-fact",
    "fact-name",
    "fact-value",
    "off-path",
    "rule-list",
    "rule-chip",
    "rule-drop",
    "rule-form",
    "field-filter",
    "field-list",
    "field-option",
    "on",
    "field-option-name",
    "field-option-note",
    "field-empty",
    "rule-observed",
    "value-chip",
    "doc-panel",
    "doc-head",
    "doc-source",
    "doc-body",
    "doc-json",
    "doc-copy",
    "done",
    "doc-foot",
    "update-banner",
    "update-banner-text",
    "update-banner-link",
    "update-banner-dismiss",
    "light",
};

// A name counts only when ".name" is followed by a character outside lowercase letters, digits and
// hyphen, or by the end of the text: "btn" is met by ".btn {" or ".btn:hover" but not by
// ".btn-small" alone, so a longer class never covers a shorter one.
TEST(Stylesheet, StylesEveryClassOfTheVocabulary) {
  const std::string css(assets::style_css);
  // Pins the list at 128 entries, so adding or removing a name means changing this number as well;
  // EXPECT_EQ lets the loop still run when it fails.
  EXPECT_EQ(std::size(CLASSES), 128u);
  for (auto name : CLASSES) {
    // Names are spliced into the pattern unescaped, so entries must stay to letters, digits and
    // hyphens.
    std::regex rule("\\." + std::string(name) + "([^a-z0-9-]|$)");
    EXPECT_TRUE(std::regex_search(css, rule)) << name;
  }
}

TEST(Stylesheet, HoldsNothingATemplateLiteralWouldConsume) {
  // Any backslash fails the test, including one inside a CSS comment or an escape in a string
  // value.
  EXPECT_EQ(assets::style_css.find('\\'), std::string_view::npos);
}

TEST(Stylesheet, DeclaresSixteenVariablesInBothPalettes) {
  const std::string css(assets::style_css);
  // Takes the text from "selector {" (exactly one space) up to the first closing brace, so the
  // variables must sit in that block itself; a selector that is absent gives npos, and substr then
  // throws std::out_of_range, which the test reports as a failure.
  auto block = [&](std::string_view selector) {
    auto start = css.find(std::string(selector) + " {");
    auto end = css.find('}', start);
    return css.substr(start, end - start);
  };
  const char* names[] = {"bg0", "bg1", "bg2", "bg3", "border", "border2", "text1", "text2",
                         "text3", "green", "green-bg", "red", "red-bg", "blue", "blue-bg", "yellow"};
  for (auto sel : {":root", "body.light"}) {
    auto b = block(sel);
    // The colon is part of the search, so "--green:" is not satisfied by "--green-bg:", and
    // "--green :" with a space would not match.
    for (auto n : names) EXPECT_NE(b.find(std::string("--") + n + ":"), std::string::npos) << sel << " " << n;
  }
}

// The window's colour before the page paints comes from the sheet itself.
TEST(Stylesheet, PageColourIsEachPalettesPageBackground) {
  // The expected hex strings are written out here, so changing either palette's page background in
  // the sheet means changing them too.
  EXPECT_EQ(theme::page_colour(false), "#1a1410");
  EXPECT_EQ(theme::page_colour(true), "#fffbf5");
}

// The window's own message takes the palette's text and button colours.
TEST(Stylesheet, WindowColoursComeFromEachPalette) {
  // WindowColours is compared whole, so all six fields must match; the designated initializers
  // have to follow the struct's declaration order to compile.
  EXPECT_EQ(theme::window_colours(false), (ui::WindowColours{.background = "#1a1410",
                                                             .text = "#f5e6d3",
                                                             .muted = "#b8a894",
                                                             .control = "#33281e",
                                                             .control_hover = "#2b2119",
                                                             .border = "#4a3d2f"}));
  EXPECT_EQ(theme::window_colours(true), (ui::WindowColours{.background = "#fffbf5",
                                                            .text = "#4a3826",
                                                            .muted = "#6d5842",
                                                            .control = "#efe3d2",
                                                            .control_hover = "#e6d8c4",
                                                            .border = "#d8c7ae"}));
}

}  // namespace

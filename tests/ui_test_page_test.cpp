// The test page: queries that screen tests rely on, and its strictness about
// the mutation stream (a wrong mutation must fail loudly, not be absorbed).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

using ui::el;
using K = ui::Mutation::Kind;

namespace {

// A fixed tree for the query tests. It holds seven divs, four buttons of which one is disabled,
// one selected option, and a #note paragraph whose two text() calls make two text nodes.
ui::Element Sample(ui::Scope&) {
  return el("div").cls("welcome").child(
      el("div").cls("az-status").child(el("span").cls("dot ok"), el("span").text("Connected: me")),
      el("div").cls("profile-section").child(
          el("h3").text("Recent"),
          el("div").cls("profile-item").child(
              el("div").cls("profile-label").text("acc-1"),
              el("button").cls("btn btn-open btn-small").title("Open this account").text("Open →"),
              el("button").cls("btn btn-small").title("Forget this account").text("✕")),
          el("div").cls("profile-item").child(
              el("div").cls("profile-label").text("acc-2"),
              el("button").cls("btn btn-open btn-small").title("Sign in first").disabled().text("Open →"),
              el("button").cls("btn btn-small").title("Forget this account").text("✕"))),
      el("select").child(el("option").value("").selected().text("-- choose --"), el("option").value("a b").text("A")),
      el("p").id("note").style("margin-top:8px; color:var(--red);").text("a").text("b"));
}

TEST(TestPage, SelectorsFindWhatCssWould) {
  ui::TestWindow w(ui::component(Sample));
  struct Case {
    const char* selector;
    std::size_t count;
  };
  // "*" counts 18 because only elements match, not text nodes: 7 div, 4 button, 2 span, 2 option,
  // and one each of h3, select and p. ".welcome > .profile-label" finds none because the labels
  // sit two levels below. :text must equal the whole text while :contains matches part of it, so
  // "Connected" is found by one and not the other.
  const Case cases[] = {
      {"div", 7},
      {".profile-item", 2},
      {"div.profile-item", 2},
      {"span.profile-item", 0},
      {".btn.btn-open", 2},
      {".btn-open.btn-small", 2},
      {".btn", 4},
      {".welcome .profile-label", 2},
      {".welcome > .profile-label", 0},
      {".profile-section > .profile-item > .profile-label", 2},
      {"[title]", 4},
      {"[title='Forget this account']", 2},
      {"[title=\"Sign in first\"]", 1},
      {"[title^=Open]", 1},
      {"[style*='var(--red)']", 1},
      {"#note", 1},
      {"button:disabled", 1},
      {"button:enabled", 3},
      {"option:selected", 1},
      {"option[value='a b']", 1},
      {"button:text('Open →')", 2},
      {".profile-item:contains('acc-2') button:text('Open →')", 1},
      {"span:text('Connected: me')", 1},
      {"span:contains('Connected')", 1},
      {"span:text('Connected')", 0},
      {"*", 18},
      {".az-status > *", 2},
  };
  // The selector is streamed into each failure so a miscount names its case.
  for (const auto& c : cases) EXPECT_EQ(w.page.count(c.selector), c.count) << c.selector;
}

TEST(TestPage, NodesTellTheirTextAttributesAndPlace) {
  ui::TestWindow w(ui::component(Sample));
  auto rows = w.page.all(".profile-item");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].get(".profile-label").text(), "acc-2");
  EXPECT_TRUE(rows[1].get(".btn-open").disabled());
  EXPECT_EQ(rows[1].get(".btn-open").attr("title"), "Sign in first");
  // An attribute that was never set reads as nullopt, not as an empty string.
  EXPECT_EQ(rows[0].get(".btn-open").attr("style"), std::nullopt);
  EXPECT_EQ(rows[0].texts("button"), (std::vector<std::string>{"Open →", "✕"}));
  EXPECT_EQ(rows[0].get("button:text('✕')").classes(), (std::vector<std::string>{"btn", "btn-small"}));
  // text() joins the paragraph's two text nodes in order, and child_nodes lists both.
  EXPECT_EQ(w.page.get("#note").text(), "ab");
  EXPECT_EQ(w.page.get("#note").child_nodes().size(), 2u);
  EXPECT_EQ(w.page.get("select").children().size(), 2u);
  EXPECT_EQ(w.page.get("h3").parent()->get(".profile-label:text('acc-1')").tag(), "div");
  EXPECT_FALSE(w.page.find(".missing").has_value());
  // html() indents two spaces per level and quotes each text node. Attributes come out as class,
  // disabled, title, which is not the order the builder set them.
  EXPECT_EQ(w.page.get(".profile-section").html(),
            "<div class=\"profile-section\">\n"
            "  <h3>\"Recent\"</h3>\n"
            "  <div class=\"profile-item\">\n"
            "    <div class=\"profile-label\">\"acc-1\"</div>\n"
            "    <button class=\"btn btn-open btn-small\" title=\"Open this account\">\"Open →\"</button>\n"
            "    <button class=\"btn btn-small\" title=\"Forget this account\">\"✕\"</button>\n"
            "  </div>\n"
            "  <div class=\"profile-item\">\n"
            "    <div class=\"profile-label\">\"acc-2\"</div>\n"
            "    <button class=\"btn btn-open btn-small\" disabled=\"\" title=\"Sign in first\">\"Open →\"</button>\n"
            "    <button class=\"btn btn-small\" title=\"Forget this account\">\"✕\"</button>\n"
            "  </div>\n"
            "</div>\n");
}

TEST(TestPage, GetWantsExactlyOneMatchAndShowsThePageOtherwise) {
  ui::TestWindow w(ui::component(Sample));
  try {
    w.page.get(".btn-open");
    FAIL() << "two matches accepted";
  } catch (const std::runtime_error& e) {
    // The message must carry the match count and selector, and also a dump of the page, checked
    // here by a class name from it.
    EXPECT_NE(std::string(e.what()).find("2 nodes match '.btn-open'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("profile-label"), std::string::npos) << "the page is not in the message";
  }
  EXPECT_THROW(w.page.get(".nothing"), std::runtime_error);
  // Empty input, a dangling combinator, an unclosed bracket or quote, and an unsupported
  // pseudo-class are all malformed selectors, kept apart from "no match" by their exception type.
  for (const char* bad : {"", "div >", "[title", ":hover", "a:text('x"}) {
    EXPECT_THROW(w.page.count(bad), std::invalid_argument) << bad;
  }
}

struct ShownProps {
  ui::Signal<bool> shown;
  bool operator==(const ShownProps&) const = default;
};

ui::Element Shown(ui::Scope&, const ShownProps& p) {
  return el("div").child(p.shown.read() ? el("b").text("x") : ui::none());
}

TEST(TestPage, ANodeThatLeftThePageCannotBeUsed) {
  ui::Signal<bool> shown(true);
  ui::TestWindow w(ui::component(Shown, {shown}));
  // The handle is taken while the b element is shown and is kept across the render that removes
  // it.
  auto b = w.page.get("b");
  shown.set(false);
  w.settle();
  EXPECT_THROW(b.text(), std::logic_error);
  EXPECT_THROW(b.click(), std::logic_error);
}

// Arguments come in a different order from the Mutation fields: name and value first, then parent
// and before, both defaulting to 0. Insert into parent 0 puts a node at the top of the page, as
// the moves test does.
ui::Mutation m(K kind, ui::NodeId node, std::string name = "", std::string value = "", ui::NodeId parent = 0,
               ui::NodeId before = 0) {
  return ui::Mutation{kind, node, parent, before, std::move(name), std::move(value)};
}

TEST(TestPage, RejectsMutationsThatDoNotFitThePage) {
  // Beyond the noted cases, a batch is also rejected for listening twice for one event,
  // unlistening an event never listened to, and removing node 0.
  const std::vector<std::vector<ui::Mutation>> bad{
      {m(K::SetAttribute, 7, "class", "x")},                                  // unknown node
      {m(K::CreateElement, 1, "div"), m(K::CreateText, 1, "", "t")},          // id used twice
      {m(K::CreateText, 1, "", "t"), m(K::SetAttribute, 1, "class", "x")},    // attribute on text
      {m(K::CreateElement, 1, "div"), m(K::SetText, 1, "", "t")},             // text on element
      {m(K::CreateElement, 1, "div"), m(K::RemoveAttribute, 1, "title")},     // not set
      {m(K::CreateElement, 1, "div"), m(K::Listen, 1, "click"), m(K::Listen, 1, "click")},
      {m(K::CreateElement, 1, "div"), m(K::Unlisten, 1, "click")},
      {m(K::CreateElement, 1, "div"), m(K::CreateElement, 2, "p"), m(K::Insert, 2, "", "", 0, 1)},  // before: not a child
      {m(K::CreateElement, 1, "div"), m(K::Insert, 1, "", "", 1)},            // into itself
      {m(K::CreateText, 1, "", "t"), m(K::CreateElement, 2, "p"), m(K::Insert, 2, "", "", 1)},  // into text
      {m(K::Remove, 0)},
  };
  for (const auto& batch : bad) {
    // Each bad batch gets a fresh renderer, so one rejection cannot leave state that makes the
    // next batch fail for another reason.
    ui::TestRenderer page;
    EXPECT_THROW(page.apply(batch), std::logic_error) << ui::to_json(batch).dump();
  }
}

TEST(TestPage, AppliesMovesAndRemovals) {
  ui::TestRenderer page;
  // ul 1 goes under the page root. Text nodes a and b are appended to it, then c is inserted
  // before node 2, the a text, giving "cab".
  page.apply({m(K::CreateElement, 1, "ul"), m(K::Insert, 1, "", "", 0), m(K::CreateText, 2, "", "a"),
              m(K::CreateText, 3, "", "b"), m(K::CreateText, 4, "", "c"), m(K::Insert, 2, "", "", 1),
              m(K::Insert, 3, "", "", 1), m(K::Insert, 4, "", "", 1, 2)});
  EXPECT_EQ(page.get("ul").text(), "cab");
  // An Insert with no before on a node already in place moves it to the end: "cab" becomes "abc".
  page.apply({m(K::Insert, 4, "", "", 1)});  // a node already placed moves
  EXPECT_EQ(page.get("ul").text(), "abc");
  page.apply({m(K::Remove, 3)});
  EXPECT_EQ(page.get("ul").text(), "ac");
  EXPECT_THROW(page.apply({m(K::SetText, 3, "", "x")}), std::logic_error) << "a removed node is forgotten";
  // A created node never inserted stays detached, which detached_count reports.
  page.apply({m(K::CreateElement, 9, "p")});
  EXPECT_EQ(page.detached_count(), 1u);
  // Five apply calls were made, but the one that threw is not counted.
  EXPECT_EQ(page.batch_count(), 4u);
}

}  // namespace

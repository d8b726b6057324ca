// Batches through the real page: after every render, the page in the web view
// equals the test renderer's mirror of the same mutations; repeated subtrees
// (sent as templates and cloned) keep their texts, checks and events.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "support/tree_model.hpp"
#include "ui/desktop/launch.hpp"
#include "ui/desktop/window.hpp"
#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

namespace {

using namespace std::chrono_literals;
using ui::el;

// Hands every batch to the window and to the mirror.
class PageAndMirror final : public ui::Renderer {
 public:
  PageAndMirror(ui::desktop::Window& window, ui::TestRenderer& mirror) : window_(window), mirror_(mirror) {}
  void apply(const std::vector<ui::Mutation>& batch) override {
    mirror_.apply(batch);
    window_.apply(batch);
  }
  void eval_script(const std::string& script) override { window_.eval_script(script); }

 private:
  ui::desktop::Window& window_;
  ui::TestRenderer& mirror_;
};

// The page's body in the mirror's markup (TestNode::html): attributes in name
// order, then the events listened to, texts quoted.
constexpr const char* PAGE_MARKUP = R"JS((function () {
  function quote(t) {
    var o = '"';
    for (var i = 0; i < t.length; i++) {
      var c = t[i];
      o += c === '"' ? '\\"' : c === '\\' ? '\\\\' : c === '\n' ? '\\n' : c === '\t' ? '\\t' : c;
    }
    return o + '"';
  }
  var out = "";
  function write(n, depth, tag) {
    var pad = " ".repeat(depth * 2);
    if (n.nodeType === 3) { out += pad + quote(n.data) + "\n"; return; }
    var names = [];
    for (var i = 0; i < n.attributes.length; i++) names.push(n.attributes[i].name);
    names.sort();
    var open = "<" + tag;
    names.forEach(function (k) { open += " " + k + "=" + quote(n.getAttribute(k)); });
    Object.keys(n.__qorListeners || {}).sort().forEach(function (e) { open += " @" + e; });
    open += ">";
    var kids = Array.prototype.slice.call(n.childNodes);
    if (kids.every(function (c) { return c.nodeType === 3; })) {
      out += pad + open + kids.map(function (c) { return quote(c.data); }).join("") + "</" + tag + ">\n";
      return;
    }
    out += pad + open + "\n";
    kids.forEach(function (c) { write(c, depth + 1, c.nodeType === 1 ? c.tagName.toLowerCase() : ""); });
    out += pad + "</" + tag + ">\n";
  }
  write(document.body, 0, "#root");
  return out;
})())JS";

std::string page_markup(ui::desktop::Window& w) {
  auto got = e2e::eval(w, PAGE_MARKUP);
  EXPECT_TRUE(got.has_value()) << got.error();
  return got && got->is_string() ? got->get<std::string>() : "";
}

TEST(PageBatches, ThePageEqualsTheMirrorAfterEveryRender) {
  e2e::Session session;
  auto& w = ui::desktop::open_window({"batches", 800, 600, {}}, nullptr);
  ui::TestRenderer mirror;
  PageAndMirror both(w, mirror);
  ui::Signal<std::set<int>> flips(std::set<int>{});
  test_support::flipped = &flips;
  test_support::Model start;
  start.kind = test_support::Model::Text;
  start.name = "start";
  ui::Signal<test_support::Model> model(start);
  ui::Root root(both, ui::component(test_support::Top, {model}));
  root.flush();
  ASSERT_TRUE(e2e::wait_painted(w));

  // One page for every seed: each starts from the page the last one left.
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test_support::Generator gen(seed, /*values=*/false);
    test_support::Model current = gen.tree(4);
    model.set(current);
    root.flush();
    ASSERT_EQ(page_markup(w), mirror.html());
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      gen.step(step, current, model, flips);
      root.flush();
      ASSERT_EQ(page_markup(w), mirror.html());
    }
  }
  test_support::flipped = nullptr;
}

// Hands the tree's batches to the window as they are, and to the mirror as lists.
class WholeBatchesAndMirror final : public ui::Renderer {
 public:
  WholeBatchesAndMirror(ui::desktop::Window& window, ui::TestRenderer& mirror) : window_(window), mirror_(mirror) {}
  void apply(const std::vector<ui::Mutation>&) override { ADD_FAILURE() << "the batch came as a list"; }
  void apply(const ui::Batch& batch) override {
    largest = std::max(largest, batch.room());
    mirror_.apply(batch.to_vector());
    window_.apply(batch);
  }
  void eval_script(const std::string& script) override { window_.eval_script(script); }
  std::size_t largest = 0;

 private:
  ui::desktop::Window& window_;
  ui::TestRenderer& mirror_;
};

struct RowsProps {
  ui::Signal<int> count;
  bool operator==(const RowsProps&) const = default;
};

// Rows enough for a batch of many chunks, with texts that need escaping; every
// 500th row has a text longer than a chunk.
ui::Element Rows(ui::Scope&, const RowsProps& p) {
  static const std::vector<std::string> texts = {"plain", "say \"hi\"", "two\nlines", "\u2028", "\U0001F50E", ""};
  auto list = el("div").cls("rows");
  for (int i = 0; i < p.count.read(); ++i) {
    const std::string& t = texts[static_cast<std::size_t>(i) % texts.size()];
    list.child(el("div")
                   .cls(i % 3 ? "row" : "row odd")
                   .key(std::to_string(i))
                   .title(t)
                   .child(el("span").text(i % 500 == 499 ? std::string(ui::Batch::CHUNK_BYTES + 9, 'w') : t),
                          el("span").cls("n").text(std::to_string(i))));
  }
  return list;
}

TEST(PageBatches, ABatchOverManyChunksReachesThePageAsTheMirrorHasIt) {
  e2e::Session session;
  auto& w = ui::desktop::open_window({"chunks", 800, 600, {}}, nullptr);
  ui::TestRenderer mirror;
  WholeBatchesAndMirror both(w, mirror);
  ui::Signal<int> count(4'000);
  ui::Root root(both, ui::component(Rows, {count}));
  root.flush();
  ASSERT_TRUE(e2e::wait_painted(w));
  EXPECT_GT(both.largest, 10 * ui::Batch::CHUNK_BYTES);
  EXPECT_EQ(page_markup(w), mirror.html());
  count.set(4'100);
  root.flush();
  EXPECT_EQ(page_markup(w), mirror.html());
}

// ---- repeated subtrees ------------------------------------------------------------------------------

// Texts that a string literal must escape, or that take two UTF-16 units.
const std::vector<std::string> TRICKY = {
    "plain",  "say \"hi\"",        "back\\slash", "two\nlines\ttab", "\u2028line\u2029paragraph",
    "\U0001F50E found", "<b>&amp;</b>", "",           "caf\u00e9 \u2014 na\u00efve",
};

struct CardsProps {
  ui::Signal<int> clicked;
  ui::Signal<std::string> choice;
  bool operator==(const CardsProps&) const = default;
};

// Many cards of one shape, each with texts, a style, a title, a script
// attribute and address that the page refuses, a click handler, an input with
// a value and a select whose value arrives before its options.
ui::Element Cards(ui::Scope&, const CardsProps& p) {
  auto list = el("div").cls("list");
  for (int i = 0; i < static_cast<int>(TRICKY.size()) * 3; ++i) {
    const std::string& t = TRICKY[static_cast<std::size_t>(i) % TRICKY.size()];
    auto select = el("select").value(p.choice.read());
    for (const char* v : {"a", "b", "c"}) select.child(el("option").value(v).text(std::string("option ") + v));
    list.child(el("div")
                   .cls("card")
                   .key(std::to_string(i))
                   .style("left:" + std::to_string(i * 10) + "px;")
                   .title(t)
                   .attr("onmouseover", "alert(1)")
                   .on_click([clicked = p.clicked, i] { clicked.set(i); })
                   .child(el("span").cls("label").text(t),
                          el("a").cls("link").href(i % 2 ? "javascript:alert(1)" : "https://example.invalid/" +
                                                                                      std::to_string(i)).text("go"),
                          el("input").type("text").value("typed " + std::to_string(i)), std::move(select)));
  }
  return list;
}

TEST(PageBatches, RepeatedSubtreesKeepTheirTextsChecksAndEvents) {
  e2e::Session session;
  ui::Signal<int> clicked(-1);
  ui::Signal<std::string> choice("b");
  auto& w = ui::desktop::open_window({"cards", 800, 600, {}}, ui::desktop::component_tree([=] {
                                       return ui::component(Cards, {.clicked = clicked, .choice = choice});
                                     }));
  ASSERT_TRUE(e2e::wait_painted(w));
  const std::size_t n = TRICKY.size() * 3;
  ASSERT_EQ(e2e::count(w, ".card"), n);

  auto texts = e2e::eval(w, "[...document.querySelectorAll('.card > .label')].map(e => e.textContent)");
  ASSERT_TRUE(texts.has_value()) << texts.error();
  auto titles = e2e::eval(w, "[...document.querySelectorAll('.card')].map(e => e.title)");
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(texts->at(i).get<std::string>(), TRICKY[i % TRICKY.size()]) << i;
    EXPECT_EQ(titles->at(i).get<std::string>(), TRICKY[i % TRICKY.size()]) << i;
  }
  struct Check {
    const char* what;
    const char* expression;
    nlohmann::json expected;
  } checks[] = {
      {"no handler attribute", "document.querySelectorAll('[onmouseover]').length", 0},
      {"no script address", "document.querySelectorAll('a[href^=javascript]').length", 0},
      {"web addresses stay", "document.querySelectorAll('a[href^=https]').length", (n + 1) / 2},
      {"styles", "document.querySelectorAll('.card')[3].getAttribute('style')", "left:30px;"},
      {"values as properties", "document.querySelectorAll('.card input')[5].value", "typed 5"},
      {"no value attribute", "document.querySelectorAll('input[value]').length", 0},
      {"selects took their value", "[...document.querySelectorAll('.card select')].every(s => s.value === 'b')", true},
      {"one text node a label", "[...document.querySelectorAll('.label')].every(e => e.childNodes.length === 1)",
       true},
  };
  for (const auto& c : checks) EXPECT_EQ(e2e::eval(w, c.expression).value(), c.expected) << c.what;
  EXPECT_EQ(e2e::dialogs(w), 0);

  // A click on a cloned card comes back as its own.
  ASSERT_TRUE(e2e::click(w, ".card:nth-child(8) .label"));
  EXPECT_TRUE(e2e::wait_until([&] { return clicked.peek() == 7; }));

  // Later batches find the cloned nodes by their ids.
  choice.set("c");
  EXPECT_TRUE(e2e::wait_for(w, "[...document.querySelectorAll('.card select')].every(s => s.value === 'c')"));
  EXPECT_EQ(e2e::dialogs(w), 0);
}

}  // namespace

// The diff: the page after the mutation stream equals a fresh render of the new
// tree (also when the page was lost and rebuilt from the tree on the way), and
// an update sends only what changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/reloadable_page.hpp"
#include "support/tree_model.hpp"
#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

using ui::el;
using K = ui::Mutation::Kind;

namespace {

using test_support::Generator;
using test_support::Model;
using test_support::Top;
using test_support::flipped;

// A page rendered from scratch, for comparison.
std::string fresh_html(const Model& m) {
  ui::TestRenderer page;
  ui::Root root(page, ui::component(Top, {ui::Signal<Model>(m)}));
  root.flush();
  return page.html();
}

TEST(Diff, ThePageAfterAnUpdateEqualsAFreshRenderOfTheNewTree) {
  rt::TestExecutor ex;
  rt::ExecutorScope in(ex);
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    ui::Signal<std::set<int>> flips(std::set<int>{});
    flipped = &flips;
    Model a = gen.tree(4);
    ui::Signal<Model> model(a);
    test_support::ReloadablePage page;
    ui::Root root(page, ui::component(Top, {model}));
    ex.run_until_idle();
    ASSERT_EQ(page->html(), fresh_html(a));

    Model current = a;
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      gen.step(step, current, model, flips);
      if ((seed + static_cast<unsigned>(step)) % 3 == 0) {
        // The page is lost and rebuilt from the tree before the update renders:
        // the update's diff goes on top of the rebuilt page.
        page.reload();
        root.rebuild_page();
      }
      ex.run_until_idle();
      ASSERT_EQ(page->html(), fresh_html(current));
      ASSERT_EQ(page->detached_count(), 0u);
    }
    flipped = nullptr;
  }
}

// ---- what an update sends ------------------------------------------------------------------------

struct LabelProps {
  ui::Signal<std::string> text;
  ui::Signal<bool> busy;
  ui::Signal<bool> clickable;
  bool operator==(const LabelProps&) const = default;
};

ui::Element Label(ui::Scope&, const LabelProps& p) {
  auto button = el("button").cls("btn").disabled(p.busy.read()).text("go");
  if (p.clickable.read()) button.on_click([] {});
  return el("div").cls("panel").child(el("h3").text("Title"), el("span").cls("meta").text(p.text.read()),
                                      std::move(button));
}

TEST(Diff, AnUpdateSendsOnlyTheChangedNodesMutations) {
  ui::Signal<std::string> text("one");
  ui::Signal<bool> busy(false), clickable(false);
  ui::TestWindow w(ui::component(Label, {text, busy, clickable}));
  const ui::NodeId span_text = w.page.get(".meta").child_nodes().front().id();
  const ui::NodeId button = w.page.get("button").id();

  text.set("two");
  w.settle();
  EXPECT_EQ(w.page.last_batch(), (std::vector<ui::Mutation>{{K::SetText, span_text, 0, 0, "", "two"}}));

  busy.set(true);
  w.settle();
  EXPECT_EQ(w.page.last_batch(), (std::vector<ui::Mutation>{{K::SetAttribute, button, 0, 0, "disabled", ""}}));
  busy.set(false);
  w.settle();
  EXPECT_EQ(w.page.last_batch(), (std::vector<ui::Mutation>{{K::RemoveAttribute, button, 0, 0, "disabled", ""}}));

  clickable.set(true);
  w.settle();
  EXPECT_EQ(w.page.last_batch(), (std::vector<ui::Mutation>{{K::Listen, button, 0, 0, "click", ""}}));
  clickable.set(false);
  w.settle();
  EXPECT_EQ(w.page.last_batch(), (std::vector<ui::Mutation>{{K::Unlisten, button, 0, 0, "click", ""}}));

  const auto batches = w.page.batch_count();
  text.set("two");  // the same text: a render, and nothing to send
  w.settle();
  EXPECT_EQ(w.page.batch_count(), batches);
}

// A slot that fills in before a stateful sibling leaves the sibling alone.
ui::Element Stateful(ui::Scope& cx) {
  auto n = cx.use_signal(0);
  return el("button").cls("page").text(std::to_string(n.read())).on_click([n] { n.set(n.peek() + 1); });
}

struct SlotsProps {
  ui::Signal<bool> banner;
  bool operator==(const SlotsProps&) const = default;
};

ui::Element Slots(ui::Scope&, const SlotsProps& p) {
  return ui::fragment(p.banner.read() ? el("div").cls("banner").text("update") : ui::none(),
                      ui::component(Stateful));
}

TEST(Diff, AnEmptySlotKeepsTheSiblingsAfterItInPlace) {
  ui::Signal<bool> banner(false);
  ui::TestWindow w(ui::component(Slots, {banner}));
  w.click(".page");
  banner.set(true);
  w.settle();
  EXPECT_EQ(w.page.get(".page").text(), "1") << "the sibling was mounted anew";
  auto top = w.page.root().children();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_TRUE(top[0].has_class("banner"));
  for (const auto& m : w.page.last_batch()) EXPECT_NE(m.kind, K::Remove);
  banner.set(false);
  w.settle();
  EXPECT_EQ(w.page.root().children().size(), 1u);
  EXPECT_EQ(w.page.get(".page").text(), "1");
}

// A component that renders again alone puts new nodes at its own place among
// its parent's children, also when it rendered nothing before.
struct MaybeProps {
  ui::Signal<int> count;
  bool operator==(const MaybeProps&) const = default;
};

ui::Element Maybe(ui::Scope&, const MaybeProps& p) {
  std::vector<ui::Element> items;
  for (int i = 0; i < p.count.read(); ++i) items.push_back(el("i").text(std::to_string(i)));
  return ui::fragment(std::move(items));
}

TEST(Diff, AComponentRenderingAloneInsertsAtItsOwnPlace) {
  ui::Signal<int> count(0);
  ui::TestWindow w(el("div").child(el("b").text("first"), ui::component(Maybe, {count}), el("b").text("last")));
  count.set(2);
  w.settle();
  EXPECT_EQ(w.page.get("div").text(), "first01last");
  count.set(1);
  w.settle();
  EXPECT_EQ(w.page.get("div").text(), "first0last");
}

}  // namespace

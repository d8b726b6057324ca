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
#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

using ui::el;
using K = ui::Mutation::Kind;

namespace {

// ---- a model of element trees, to generate and mutate at random ----------------------------------

struct Model {
  enum Kind { Tag, Text, Fragment, CompA, CompB, Nothing } kind = Tag;
  std::string name;  // tag, or text
  std::string key;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::string> events;
  std::vector<Model> children;
  int id = 0;  // components: which one (for flipping it alone)
  std::shared_ptr<Model> alt;  // components: what they render while flipped
  bool operator==(const Model& o) const {
    return kind == o.kind && name == o.name && key == o.key && attrs == o.attrs && events == o.events &&
           children == o.children && id == o.id && (alt == o.alt || (alt && o.alt && *alt == *o.alt));
  }
};

// Components render their model, or their alternative while their id is in `flipped`.
ui::Signal<std::set<int>>* flipped = nullptr;

ui::Element build(const Model& m);

struct ModelProps {
  std::shared_ptr<const Model> tree;
  bool operator==(const ModelProps& o) const { return *tree == *o.tree; }
};

ui::Element render_model(const ModelProps& p) {
  const Model& m = *p.tree;
  bool flip = flipped->read().contains(m.id);
  return m.children.empty() ? ui::none() : build(flip && m.alt ? *m.alt : m.children.front());
}
ui::Element CompA(ui::Scope&, const ModelProps& p) { return render_model(p); }
ui::Element CompB(ui::Scope&, const ModelProps& p) { return render_model(p); }

ui::Element build(const Model& m) {
  ui::Element e;
  switch (m.kind) {
    case Model::Nothing: return ui::none();
    case Model::Text: e = ui::text(m.name); break;
    case Model::CompA: e = ui::component(CompA, {std::make_shared<Model>(m)}); break;
    case Model::CompB: e = ui::component(CompB, {std::make_shared<Model>(m)}); break;
    case Model::Fragment: {
      std::vector<ui::Element> kids;
      for (const auto& c : m.children) kids.push_back(build(c));
      e = ui::fragment(std::move(kids));
      break;
    }
    case Model::Tag: {
      e = el(m.name);
      for (const auto& [k, v] : m.attrs) {
        if (k == "disabled") {
          e.disabled();
        } else {
          e.attr(k, v);
        }
      }
      for (const auto& ev : m.events) e.on(ev, [](const std::string&) {});
      for (const auto& c : m.children) e.child(build(c));
      break;
    }
  }
  if (!m.key.empty()) e.key(m.key);
  return e;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Model tree(int depth) {
    Model m;
    int roll = pick(100);
    if (depth <= 0 || roll < 20) {
      m.kind = pick(4) == 0 ? Model::Nothing : Model::Text;
      m.name = word();
    } else if (roll < 30) {
      m.kind = Model::Fragment;
      children(m, depth);
    } else if (roll < 42) {
      m.kind = pick(2) == 0 ? Model::CompA : Model::CompB;
      m.id = next_id_++;
      m.children.push_back(tree(depth - 1));
      m.alt = std::make_shared<Model>(tree(depth - 1));
    } else {
      m.kind = Model::Tag;
      m.name = tags()[pick(tags().size())];
      attributes(m);
      children(m, depth);
    }
    return m;
  }

  // A variant of `m` that shares much with it: the interesting pairs for a diff.
  Model mutate(const Model& m, int depth) {
    if (pick(100) < 8) return tree(depth);
    Model out = m;
    switch (m.kind) {
      case Model::Text:
        if (pick(2) == 0) out.name = word();
        break;
      case Model::Tag:
        if (pick(10) == 0) out.name = tags()[pick(tags().size())];
        if (pick(3) == 0) attributes(out);
        [[fallthrough]];
      case Model::Fragment:
        mutate_children(out, depth);
        break;
      case Model::CompA:
      case Model::CompB:
        if (pick(6) == 0) out.kind = out.kind == Model::CompA ? Model::CompB : Model::CompA;
        if (pick(2) == 0) out.children[0] = mutate(out.children[0], depth - 1);
        break;
      case Model::Nothing: break;
    }
    return out;
  }

  std::vector<int> ids() const {
    std::vector<int> v;
    for (int i = 1; i < next_id_; ++i) v.push_back(i);
    return v;
  }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  static const std::vector<std::string>& tags() {
    static const std::vector<std::string> t{"div", "span", "p", "ul", "li", "button"};
    return t;
  }

  std::string word() {
    static const std::vector<std::string> w{"", "a", "b", "alpha", "beta", "<b>&amp;</b>", "✕ →"};
    return w[pick(w.size())];
  }

  void attributes(Model& m) {
    m.attrs.clear();
    m.events.clear();
    static const std::vector<std::pair<std::string, std::vector<std::string>>> choices{
        {"class", {"panel", "chip ok", "chip bad", ""}},
        {"title", {"t1", "t2"}},
        {"disabled", {""}},
        {"value", {"", "v1", "v2"}}};
    for (const auto& [name, values] : choices) {
      if (pick(3) == 0) m.attrs.emplace_back(name, values[pick(values.size())]);
    }
    for (std::string ev : {"click", "change", "input", "keydown"}) {
      if (pick(4) == 0) m.events.push_back(ev);
    }
  }

  void children(Model& m, int depth) {
    m.children.clear();
    std::size_t n = pick(6);
    bool keyed = pick(5) < 2;
    for (std::size_t i = 0; i < n; ++i) m.children.push_back(tree(depth - 1));
    if (keyed) key_all(m);
  }

  void key_all(Model& m) {
    std::vector<int> keys(10);
    for (int i = 0; i < 10; ++i) keys[static_cast<std::size_t>(i)] = i;
    std::shuffle(keys.begin(), keys.end(), rng_);
    for (std::size_t i = 0; i < m.children.size(); ++i) {
      if (m.children[i].kind == Model::Nothing) m.children[i].kind = Model::Text;
      m.children[i].key = "k" + std::to_string(keys[i % keys.size()] + static_cast<int>(i / keys.size()) * 10);
    }
  }

  void mutate_children(Model& m, int depth) {
    bool keyed = !m.children.empty() && std::all_of(m.children.begin(), m.children.end(),
                                                    [](const Model& c) { return !c.key.empty(); });
    for (auto& c : m.children) {
      if (pick(3) == 0) {
        std::string key = c.key;
        c = mutate(c, depth - 1);
        if (keyed) {
          if (c.kind == Model::Nothing) c.kind = Model::Text;
          c.key = key;
        }
      }
    }
    if (!m.children.empty() && pick(3) == 0) m.children.erase(m.children.begin() + static_cast<long>(pick(m.children.size())));
    if (m.children.size() < 8 && pick(3) == 0) {
      Model fresh = tree(depth - 1);
      if (keyed) {
        if (fresh.kind == Model::Nothing) fresh.kind = Model::Text;
        fresh.key = "new" + std::to_string(next_id_++);
      }
      m.children.insert(m.children.begin() + static_cast<long>(pick(m.children.size() + 1)), std::move(fresh));
    }
    if (keyed && pick(2) == 0) std::shuffle(m.children.begin(), m.children.end(), rng_);
    if (pick(12) == 0) {
      if (keyed) {
        for (auto& c : m.children) c.key.clear();
      } else if (std::none_of(m.children.begin(), m.children.end(), [](const Model& c) { return c.kind == Model::Nothing; })) {
        key_all(m);
      }
    }
  }

  std::mt19937 rng_;
  int next_id_ = 1;
};

struct TopProps {
  ui::Signal<Model> model;
  bool operator==(const TopProps&) const = default;
};

ui::Element Top(ui::Scope&, const TopProps& p) { return build(p.model.read()); }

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
      if (step % 2 == 1) {
        // Some components render again on their own, their parents untouched.
        std::set<int> f;
        for (int id : gen.ids()) {
          if (gen.pick(2) == 0) f.insert(id);
        }
        flips.set(f);
      } else {
        current = gen.mutate(current, 4);
        model.set(current);
      }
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

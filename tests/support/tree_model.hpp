#pragma once
// Element trees at random, for property tests of the diff and the renderers:
// a Model describes a tree (tags, attributes, handlers, texts, fragments, two
// kinds of component, keyed lists), build() renders it, a Generator makes
// trees and variants that share much with them.
//
//   test_support::Generator gen(seed);
//   test_support::Model a = gen.tree(4), b = gen.mutate(a, 4);
//   ui::Signal<test_support::Model> model(a);
//   ui::Root root(renderer, ui::component(test_support::Top, {model}));
//   model.set(b);  // and flush: the page must equal a fresh render of b
//
// Components render their model's child, or its alternative while their id is
// in *flipped (so they can render again without their parent).
#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/ui.hpp"

namespace test_support {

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
inline ui::Signal<std::set<int>>* flipped = nullptr;

inline ui::Element build(const Model& m);

struct ModelProps {
  std::shared_ptr<const Model> tree;
  bool operator==(const ModelProps& o) const { return *tree == *o.tree; }
};

inline ui::Element render_model(const ModelProps& p) {
  const Model& m = *p.tree;
  bool flip = flipped->read().contains(m.id);
  return m.children.empty() ? ui::none() : build(flip && m.alt ? *m.alt : m.children.front());
}
inline ui::Element CompA(ui::Scope&, const ModelProps& p) { return render_model(p); }
inline ui::Element CompB(ui::Scope&, const ModelProps& p) { return render_model(p); }

inline ui::Element build(const Model& m) {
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
      e = ui::el(m.name);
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
  // Without `values`, no element gets a value attribute (a page sets it as a
  // property, which the markup of a real page does not show).
  explicit Generator(unsigned seed, bool values = true) : rng_(seed), values_(values) {}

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

  // One step of a property test: on odd steps some components render again on
  // their own, their parents untouched; on even steps the whole tree changes.
  void step(int n, Model& current, ui::Signal<Model>& model, ui::Signal<std::set<int>>& flips) {
    if (n % 2 == 1) {
      std::set<int> f;
      for (int id : ids()) {
        if (pick(2) == 0) f.insert(id);
      }
      flips.set(f);
    } else {
      current = mutate(current, 4);
      model.set(current);
    }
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
      if (name == "value" && !values_) continue;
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
  bool values_;
  int next_id_ = 1;
};

struct TopProps {
  ui::Signal<Model> model;
  bool operator==(const TopProps&) const = default;
};

inline ui::Element Top(ui::Scope&, const TopProps& p) { return build(p.model.read()); }

}  // namespace test_support

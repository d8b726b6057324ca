// The diff: a component's new render against what is mounted, turned into
// the mutations of the batch (create, set or remove attributes, set text,
// insert, remove, listen); children by key where every child has one of its
// own, else by position. Also the page nodes of the whole mounted tree anew,
// for a page that lost them (Root::rebuild_page).
#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/tree.hpp"

namespace ui::detail {

// ---- a new render against the mounted one ------------------------------------

void Tree::rerender(Scope& s, NodeId host_parent, NodeId anchor) {
  // Renders the scope anew and patches its previous output in place; the component's own node is
  // the parent of anything new, and the scope is its owner.
  Element out = s.render();
  patch(s.output_, std::move(out), host_parent, anchor, s.host_, &s);
}

// Leaves `old` holding what is mounted after the patch and consumes `neu`. An empty new element
// unmounts the old one and removes its page nodes.
void Tree::patch(Element& old, Element&& neu, NodeId host_parent, NodeId anchor, Node* parent, Scope* owner) {
  if (neu.empty()) {
    if (!old.empty()) {
      unmount(*old.node(), true);
      old = Element();
    }
    return;
  }
  // A different kind, tag name, component or key replaces the subtree. The new one is created and
  // inserted before `anchor` first, and only then is the old one unmounted.
  if (old.empty() || !same_kind(*old.node(), *neu.node())) {
    Element fresh = std::move(neu);
    create(*fresh.node(), parent, owner);
    insert_hosts(*fresh.node(), host_parent, anchor);
    if (!old.empty()) unmount(*old.node(), true);
    old = std::move(fresh);
    return;
  }
  Node& o = *old.node();
  Node& n = *neu.node();
  switch (o.kind) {
    case Kind::Text:
      // Only a changed string emits SetText. Equal text costs no mutation.
      if (o.name != n.name) {
        o.name = std::move(n.name);
        emit(Mutation::Kind::SetText, o.id, {}, o.name);
      }
      return;
    case Kind::Tag:
      patch_attrs(o, n);
      patch_handlers(o, n);
      // A tag's children go inside its own page node, so that node becomes their host parent, and
      // the end anchor is 0: nothing follows them.
      patch_children(o, o.children, std::move(n.children), o.id, 0, owner);
      return;
    case Kind::Fragment:
      // A fragment has no page node, so its children go into the enclosing host parent before the
      // same anchor.
      patch_children(o, o.children, std::move(n.children), host_parent, anchor, owner);
      return;
    case Kind::Component:
      // Equal props keep the mounted output as it is. Otherwise the new description replaces the
      // old one in the node and in the scope, and the scope renders again in the same place.
      if (o.component->same_props(*n.component)) return;
      o.component = std::move(n.component);
      o.scope->desc_ = o.component;
      rerender(*o.scope, host_parent, anchor);
      return;
  }
}

// Emits SetAttribute for each new or changed value and RemoveAttribute for each key that is gone.
// For example, old {a=1, b=2} and new {a=1, c=3} give SetAttribute c=3 and RemoveAttribute b.
void Tree::patch_attrs(Node& o, Node& n) {
  for (const auto& [k, v] : n.attrs) {
    const std::string* was = o.find_attr(k);
    if (was == nullptr || *was != v) emit(Mutation::Kind::SetAttribute, o.id, k, v);
  }
  for (const auto& [k, v] : o.attrs) {
    if (n.find_attr(k) == nullptr) emit(Mutation::Kind::RemoveAttribute, o.id, k);
  }
  o.attrs = std::move(n.attrs);
}

// Only event names reach the page. A new function for an event that is already listened to emits
// nothing and only repoints the handlers_ entry for this node id. A missing handler set counts as
// empty through `none`.
void Tree::patch_handlers(Node& o, Node& n) {
  static const Handlers none;
  const Handlers& was = o.handlers ? *o.handlers : none;
  const Handlers& now = n.handlers ? *n.handlers : none;
  for (const auto& [event, fn] : now.list) {
    if (was.find(event) == nullptr) emit(Mutation::Kind::Listen, o.id, event);
  }
  for (const auto& [event, fn] : was.list) {
    if (now.find(event) == nullptr) emit(Mutation::Kind::Unlisten, o.id, event);
  }
  o.handlers = std::move(n.handlers);
  if (o.handlers) {
    handlers_[o.id] = o.handlers;
  } else {
    handlers_.erase(o.id);
  }
}

// ---- children, by position or by key -------------------------------------------

namespace {

// False for an empty child, a child without a key, or a key that repeats. Any of these sends the
// list down the positional path.
bool all_keyed(const std::vector<Element>& list) {
  std::unordered_map<std::string_view, bool> seen;
  seen.reserve(list.size());
  for (const auto& e : list) {
    if (e.empty() || e.node()->key.empty()) return false;
    if (!seen.emplace(e.node()->key, true).second) return false;
  }
  return true;
}

// Marks the entries of `src` (old positions, -1 for new children) that form a
// longest increasing run: those children stay where they are.
std::vector<bool> longest_increasing(const std::vector<long>& src) {
  // `tails[k]` is the src index of the smallest last value of an increasing run of length k+1, and
  // `prev` links each entry to the one before it in its run. For example, src {2,-1,0,1}: 0
  // replaces 2 in tails, 1 is appended with prev pointing at 0, and the run kept is positions 2
  // and 3.
  std::vector<std::size_t> tails;  // index into src of the smallest tail of each length
  std::vector<long> prev(src.size(), -1);
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (src[i] < 0) continue;
    auto it = std::lower_bound(tails.begin(), tails.end(), src[i],
                               [&](std::size_t t, long v) { return src[t] < v; });
    if (it != tails.begin()) prev[i] = static_cast<long>(*(it - 1));
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  std::vector<bool> keep(src.size(), false);
  if (tails.empty()) return keep;
  // Walks back from the end of the longest run through `prev` until -1.
  for (long i = static_cast<long>(tails.back()); i >= 0; i = prev[static_cast<std::size_t>(i)]) {
    keep[static_cast<std::size_t>(i)] = true;
  }
  return keep;
}

}  // namespace

// Takes the keyed path only when both lists are non-empty and fully keyed. Otherwise children are
// matched by position, and a changed key at a position recreates that child, because same_kind
// compares keys.
void Tree::patch_children(Node& parent, std::vector<Element>& olds, std::vector<Element>&& news, NodeId host_parent,
                          NodeId end_anchor, Scope* owner) {
  if (!olds.empty() && !news.empty() && all_keyed(olds) && all_keyed(news)) {
    patch_keyed(parent, olds, std::move(news), host_parent, end_anchor, owner);
    return;
  }
  // By position. Walk from the end, so that every child's page nodes go before
  // those of the children after it, which are already in place.
  const std::size_t n = news.size();
  // Old children beyond the new count are unmounted before the rest are patched.
  for (std::size_t i = n; i < olds.size(); ++i) {
    if (!olds[i].empty()) unmount(*olds[i].node(), true);
  }
  olds.resize(n);
  NodeId anchor = end_anchor;
  for (std::size_t i = n; i-- > 0;) {
    patch(olds[i], std::move(news[i]), host_parent, anchor, &parent, owner);
    // A child with no page node (empty, or rendering nothing) leaves the anchor unchanged, so the
    // next child still goes before the right node.
    if (NodeId f = first_host(olds[i])) anchor = f;
  }
}

void Tree::patch_keyed(Node& parent, std::vector<Element>& olds, std::vector<Element>&& news, NodeId host_parent,
                       NodeId end_anchor, Scope* owner) {
  std::unordered_map<std::string_view, std::size_t> old_at;
  old_at.reserve(olds.size());
  // The keys are unique here, because all_keyed checked them. The views point into the old nodes,
  // which outlive this map.
  for (std::size_t i = 0; i < olds.size(); ++i) old_at.emplace(olds[i].node()->key, i);

  const std::size_t n = news.size();
  std::vector<long> src(n, -1);
  std::vector<bool> used(olds.size(), false);
  // `src[j]` is the old position reused for new child j. It is -1 when the key is new or the kind
  // differs: that old child is then unmounted below, and a fresh one is created.
  for (std::size_t j = 0; j < n; ++j) {
    auto it = old_at.find(news[j].node()->key);
    if (it != old_at.end() && same_kind(*olds[it->second].node(), *news[j].node())) {
      src[j] = static_cast<long>(it->second);
      used[it->second] = true;
    }
  }
  for (std::size_t i = 0; i < olds.size(); ++i) {
    if (!used[i]) unmount(*olds[i].node(), true);
  }
  // Reused children that form the longest run in old order keep their page position, and only the
  // others are inserted again. For example, olds A,B,C and news C,A,B give src {2,0,1}; A and B
  // stay, and only C is moved before A's node.
  const std::vector<bool> stays = longest_increasing(src);

  std::vector<Element> result(n);
  NodeId anchor = end_anchor;
  // Walking from the end means the anchor is always the first page node of the next child, which
  // is already placed.
  for (std::size_t j = n; j-- > 0;) {
    if (src[j] >= 0) {
      result[j] = std::move(olds[static_cast<std::size_t>(src[j])]);
      patch(result[j], std::move(news[j]), host_parent, anchor, &parent, owner);
      // A moved child is patched first, then its current top page nodes are inserted before the
      // anchor.
      if (!stays[j]) insert_hosts(*result[j].node(), host_parent, anchor);
    } else {
      result[j] = std::move(news[j]);
      create(*result[j].node(), &parent, owner);
      insert_hosts(*result[j].node(), host_parent, anchor);
    }
    if (NodeId f = first_host(result[j])) anchor = f;
  }
  olds = std::move(result);
}

// ---- subtrees that come and go -------------------------------------------------

void Tree::create(Node& n, Node* parent, Scope* owner) {
  // Gives text and tag nodes fresh ids and emits their creation, but does not place the node
  // itself: the caller places it with insert_hosts. A tag places its own children.
  n.parent = parent;
  switch (n.kind) {
    case Kind::Text:
      n.id = ++next_id_;
      emit(Mutation::Kind::CreateText, n.id, {}, n.name);
      return;
    case Kind::Tag:
      n.id = ++next_id_;
      emit(Mutation::Kind::CreateElement, n.id, n.name);
      for (const auto& [k, v] : n.attrs) emit(Mutation::Kind::SetAttribute, n.id, k, v);
      if (n.handlers) {
        for (const auto& [event, fn] : n.handlers->list) emit(Mutation::Kind::Listen, n.id, event);
        handlers_[n.id] = n.handlers;
      }
      for (auto& c : n.children) {
        if (c.empty()) continue;
        create(*c.node(), &n, owner);
        insert_hosts(*c.node(), n.id, 0);
      }
      return;
    case Kind::Fragment:
      // Fragments and components get no id. Their children are placed by whoever places the
      // fragment.
      for (auto& c : n.children) {
        if (!c.empty()) create(*c.node(), &n, owner);
      }
      return;
    case Kind::Component: {
      // Each mount makes a new scope. It renders once, and its output is created with the scope as
      // owner.
      n.scope = std::make_shared<Scope>(ScopeKey{}, this, owner, &n, n.component, next_seq());
      Scope& s = *n.scope;
      s.output_ = s.render();
      if (!s.output_.empty()) create(*s.output_.node(), &n, &s);
      return;
    }
  }
}

// Emits Remove only for the topmost page nodes. Children of a removed tag get false, because they
// leave the page with it. Fragments pass the flag through, having no page node of their own.
void Tree::unmount(Node& n, bool remove_from_page) {
  switch (n.kind) {
    case Kind::Text:
      if (remove_from_page) emit(Mutation::Kind::Remove, n.id);
      return;
    case Kind::Tag:
      if (remove_from_page) emit(Mutation::Kind::Remove, n.id);
      if (n.handlers) handlers_.erase(n.id);
      for (auto& c : n.children) {
        if (!c.empty()) unmount(*c.node(), false);
      }
      return;
    case Kind::Fragment:
      for (auto& c : n.children) {
        if (!c.empty()) unmount(*c.node(), remove_from_page);
      }
      return;
    case Kind::Component:
      if (!n.scope) return;
      // The scope is marked unmounted and its tasks are dropped before its output goes and the
      // scope is released.
      n.scope->mounted_ = false;
      n.scope->tasks_.clear();
      if (!n.scope->output_.empty()) unmount(*n.scope->output_.node(), remove_from_page);
      n.scope.reset();
      return;
  }
}

// Adds one insert for each topmost page node of the subtree, all before the same `before`, so a
// fragment's children keep their order.
void Tree::place_hosts(const Node& n, NodeId host_parent, NodeId before, Batch& out) {
  switch (n.kind) {
    case Kind::Tag:
    case Kind::Text:
      out.insert(host_parent, n.id, before);
      return;
    case Kind::Fragment:
      for (const auto& c : n.children) {
        if (!c.empty()) place_hosts(*c.node(), host_parent, before, out);
      }
      return;
    case Kind::Component:
      if (n.scope && !n.scope->output_.empty()) place_hosts(*n.scope->output_.node(), host_parent, before, out);
      return;
  }
}

// ---- the whole mounted tree anew (Root::rebuild_page) ---------------------------

void Tree::rebuild(const Node& n, Batch& out) {
  // Emits the creation of every page node with its existing id, so handlers_ and later patches
  // still address them. It assigns no ids and leaves handlers_ as it is; the topmost nodes are
  // placed by the caller.
  switch (n.kind) {
    case Kind::Text:
      out.add(Mutation::Kind::CreateText, n.id, {}, n.name);
      return;
    case Kind::Tag:
      out.add(Mutation::Kind::CreateElement, n.id, n.name);
      for (const auto& [k, v] : n.attrs) out.add(Mutation::Kind::SetAttribute, n.id, k, v);
      if (n.handlers) {
        for (const auto& [event, fn] : n.handlers->list) out.add(Mutation::Kind::Listen, n.id, event);
      }
      for (const auto& c : n.children) {
        if (c.empty()) continue;
        rebuild(*c.node(), out);
        place_hosts(*c.node(), n.id, 0, out);
      }
      return;
    case Kind::Fragment:
      for (const auto& c : n.children) {
        if (!c.empty()) rebuild(*c.node(), out);
      }
      return;
    case Kind::Component:
      if (n.scope && !n.scope->output_.empty()) rebuild(*n.scope->output_.node(), out);
      return;
  }
}

// ---- what a node is, and where its page nodes are --------------------------------

bool Tree::same_kind(const Node& a, const Node& b) {
  if (a.kind != b.kind || a.key != b.key) return false;
  switch (a.kind) {
    case Kind::Tag: return a.name == b.name;
    case Kind::Component: return a.component->same_component(*b.component);
    case Kind::Text:
    case Kind::Fragment: return true;
  }
  return false;
}

NodeId Tree::first_host(const Element& e) { return e.empty() ? 0 : first_host(*e.node()); }

// Returns the first page node of the subtree in order, or 0 when it has none.
NodeId Tree::first_host(const Node& n) {
  switch (n.kind) {
    case Kind::Tag:
    case Kind::Text: return n.id;
    case Kind::Fragment:
      for (const auto& c : n.children) {
        if (NodeId f = first_host(c)) return f;
      }
      return 0;
    case Kind::Component: return n.scope ? first_host(n.scope->output_) : 0;
  }
  return 0;
}

// Returns the nearest tag ancestor's id; with no tag above, the node sits directly under
// ROOT_NODE.
NodeId Tree::host_parent_of(const Node* n) {
  for (const Node* p = n->parent; p != nullptr; p = p->parent) {
    if (p->kind == Kind::Tag) return p->id;
  }
  return ROOT_NODE;
}

// At each fragment or tag level, looks for a page node among the siblings after `n`. It stops with
// 0 at the first tag ancestor, which means `n` is last inside it, and also gives 0 at the top.
NodeId Tree::next_host_after(const Node* n) {
  const Node* cur = n;
  while (const Node* p = cur->parent) {
    if (p->kind != Kind::Component) {
      const auto& ch = p->children;
      auto it = std::find_if(ch.begin(), ch.end(), [&](const Element& e) { return e.node() == cur; });
      if (it != ch.end()) {
        for (++it; it != ch.end(); ++it) {
          if (NodeId f = first_host(*it)) return f;
        }
      }
      if (p->kind == Kind::Tag) return 0;
    }
    cur = p;
  }
  return 0;
}

}  // namespace ui::detail

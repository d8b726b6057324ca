/*
 * Mirrors a page in memory for tests: each mutation batch is applied to a tree of PageNodes keyed
 * by node id, and a mutation the page could not take throws std::logic_error. TestNode is a view
 * of one node by id that reads the renderer anew on each call; it queries with a small CSS-like
 * selector language, parsed by SelectorParser and matched from the last step back up toward the
 * queried node. fire delivers an event, through the function the connected Root gave, to each
 * listening element from the target up to the mount point. TestWindow holds a page and a Root and
 * calls settle after each interaction.
 */
#include "ui/test_renderer.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "ui/element.hpp"

namespace ui {

// ---- selectors --------------------------------------------------------------------

namespace {

// One bracket test: [name], [name=v], [name*=v] or [name^=v]; a #id part also becomes one, as
// id=v.
struct AttrTest {
  std::string name;
  char op = 0;  // 0: present; '=': equal; '*': contains; '^': starts with
  std::string value;
};

// Every test must hold on the same element.
struct Compound {
  std::string tag;  // "" or "*": any
  std::vector<std::string> classes;
  std::vector<AttrTest> attrs;
  std::vector<std::pair<std::string, std::string>> pseudos;
};

// The first step of a selector keeps combinator 0.
struct Step {
  char combinator = 0;  // to the step before: ' ' descendant, '>' child
  Compound test;
};

using Selector = std::vector<Step>;

class SelectorParser {
 public:
  explicit SelectorParser(std::string_view s) : s_(s) {}

  // Example: "ul > li.done a" gives three steps: ul (0), li with class done ('>'), and a (' ').
  // Trailing whitespace only ends the loop, since i_ reaches the end without adding a step.
  Selector parse() {
    Selector out;
    skip_space();
    char comb = 0;
    while (i_ < s_.size()) {
      Step step;
      step.combinator = comb;
      step.test = compound();
      out.push_back(std::move(step));
      // Whether whitespace was seen matters: whitespace alone means descendant, while whitespace
      // around '>' is only padding.
      bool space = skip_space();
      if (i_ < s_.size() && s_[i_] == '>') {
        ++i_;
        skip_space();
        // A trailing '>' would otherwise leave a child combinator with no step after it.
        if (i_ >= s_.size()) fail("nothing after >");
        comb = '>';
      } else if (space) {
        comb = ' ';
      } else if (i_ < s_.size()) {
        fail("unexpected character");
      }
    }
    if (out.empty()) fail("empty selector");
    return out;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::invalid_argument("selector '" + std::string(s_) + "': " + what + " at " + std::to_string(i_));
  }

  bool skip_space() {
    bool any = false;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n')) {
      ++i_;
      any = true;
    }
    return any;
  }

  // Any character the selector syntax does not use counts as part of a name, so names may hold
  // '-', digits or any other byte.
  static bool ident_char(char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '.' && c != '#' && c != '[' && c != ']' && c != ':' &&
           c != '>' && c != '(' && c != ')' && c != '=' && c != '"' && c != '\'' && c != '*' && c != '^';
  }

  std::string ident() {
    std::size_t start = i_;
    while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
    if (i_ == start) fail("name expected");
    return std::string(s_.substr(start, i_ - start));
  }

  // A quoted value runs to the next identical quote, with no escapes inside it; otherwise a bare
  // name is read.
  std::string quoted_or_ident() {
    if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
      char q = s_[i_++];
      std::size_t end = s_.find(q, i_);
      if (end == std::string_view::npos) fail("unclosed quote");
      std::string v(s_.substr(i_, end - i_));
      i_ = end + 1;
      return v;
    }
    return ident();
  }

  void expect(char c) {
    if (i_ >= s_.size() || s_[i_] != c) fail((std::string("'") + c + "' expected").c_str());
    ++i_;
  }

  // An optional tag or '*', then any number of .class, #id, [attr] and :pseudo parts; at least one
  // part is required.
  Compound compound() {
    Compound c;
    if (i_ < s_.size() && s_[i_] == '*') {
      ++i_;
      c.tag = "*";
    } else if (i_ < s_.size() && ident_char(s_[i_])) {
      c.tag = ident();
    }
    bool any = !c.tag.empty();
    while (i_ < s_.size()) {
      char ch = s_[i_];
      if (ch == '.') {
        ++i_;
        c.classes.push_back(ident());
      } else if (ch == '#') {
        ++i_;
        c.attrs.push_back({"id", '=', ident()});
      } else if (ch == '[') {
        ++i_;
        skip_space();
        AttrTest t;
        t.name = ident();
        skip_space();
        // '*=' and '^=' are two characters: '=' must follow the operator.
        if (i_ < s_.size() && (s_[i_] == '*' || s_[i_] == '^')) {
          t.op = s_[i_++];
          expect('=');
        } else if (i_ < s_.size() && s_[i_] == '=') {
          t.op = '=';
          ++i_;
        }
        // With no operator, the test only requires the attribute to be present and value stays
        // empty.
        if (t.op != 0) {
          skip_space();
          t.value = quoted_or_ident();
          skip_space();
        }
        expect(']');
        c.attrs.push_back(std::move(t));
      } else if (ch == ':') {
        ++i_;
        std::string name = ident();
        std::string arg;
        // Only text and contains take an argument; disabled, enabled and selected take none, and
        // any other name throws.
        if (name == "text" || name == "contains") {
          expect('(');
          arg = quoted_or_ident();
          expect(')');
        } else if (name != "disabled" && name != "enabled" && name != "selected") {
          fail("unknown pseudo-class");
        }
        c.pseudos.emplace_back(std::move(name), std::move(arg));
      } else {
        break;
      }
      any = true;
    }
    if (!any) fail("element test expected");
    return c;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Splits on spaces, skipping runs of them, and compares whole words, so "btn" does not match
// "btn-primary".
bool has_word(std::string_view list, std::string_view word) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    std::size_t start = i;
    while (i < list.size() && list[i] != ' ') ++i;
    if (list.substr(start, i - start) == word) return true;
  }
  return false;
}

// Escapes quote, backslash, newline and tab for html(); every other byte passes as it is.
std::string quote(std::string_view t) {
  std::string out = "\"";
  for (char c : t) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

// ---- the mirror ---------------------------------------------------------------------

TestRenderer::TestRenderer() {
  // The mount point holds the reserved id ROOT_NODE; apply_one refuses to create, insert or remove
  // it.
  auto root = std::make_unique<PageNode>();
  root->id = ROOT_NODE;
  root->tag = "#root";
  nodes_.emplace(ROOT_NODE, std::move(root));
}

TestRenderer::~TestRenderer() = default;

// Throws for any id not in nodes_, which includes nodes already removed.
const TestRenderer::PageNode& TestRenderer::node(NodeId id) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) throw std::logic_error("test page: node " + std::to_string(id) + " is not on the page");
  return *it->second;
}

TestRenderer::PageNode& TestRenderer::node_mut(NodeId id) { return const_cast<PageNode&>(node(id)); }

// Mutations apply one at a time: if one throws, the earlier ones of the batch stay applied, and
// last_batch_ and the counts are not updated.
void TestRenderer::apply(const std::vector<Mutation>& batch) {
  for (const auto& m : batch) apply_one(m);
  last_batch_ = batch;
  if (recording_) recorded_.insert(recorded_.end(), batch.begin(), batch.end());
  ++batch_count_;
  mutation_count_ += batch.size();
}

// Unlinks only from the parent's list; the node stays in nodes_ and can be inserted again.
void TestRenderer::detach(PageNode& n) {
  if (n.parent == nullptr) return;
  auto& siblings = n.parent->children;
  siblings.erase(std::find(siblings.begin(), siblings.end(), &n));
  n.parent = nullptr;
}

// Erases the node and every descendant from nodes_, clearing each child's parent pointer before
// the child is forgotten.
void TestRenderer::forget(PageNode& n) {
  for (PageNode* c : n.children) {
    c->parent = nullptr;
    forget(*c);
  }
  nodes_.erase(n.id);
}

void TestRenderer::apply_one(const Mutation& m) {
  using K = Mutation::Kind;
  auto bad = [&](const std::string& why) {
    // The message carries the offending mutation as JSON.
    throw std::logic_error("test page: " + why + " (mutation " + to_json({m}).dump() + ")");
  };
  auto element = [&](NodeId id) -> PageNode& {
    PageNode& n = node_mut(id);
    // Attribute and listener mutations need an element, and the mount point is not one.
    if (n.is_text || id == ROOT_NODE) bad("not an element");
    return n;
  };
  switch (m.kind) {
    case K::CreateElement:
    case K::CreateText: {
      // An id cannot be created again while its node is still in the mirror.
      if (m.node == ROOT_NODE || nodes_.contains(m.node)) bad("node id already in use");
      auto n = std::make_unique<PageNode>();
      n->id = m.node;
      n->is_text = m.kind == K::CreateText;
      if (n->is_text) {
        n->text = m.value;
      } else {
        if (m.name.empty()) bad("element without a tag");
        n->tag = m.name;
      }
      nodes_.emplace(m.node, std::move(n));
      return;
    }
    case K::SetAttribute: element(m.node).attrs[m.name] = m.value; return;
    case K::RemoveAttribute: {
      PageNode& n = element(m.node);
      auto it = n.attrs.find(m.name);
      // Removing an attribute that is absent is treated as an error, not ignored.
      if (it == n.attrs.end()) bad("removing an attribute that is not set");
      n.attrs.erase(it);
      return;
    }
    case K::SetText: {
      PageNode& n = node_mut(m.node);
      if (!n.is_text) bad("set_text on an element");
      n.text = m.value;
      return;
    }
    case K::Insert: {
      PageNode& parent = node_mut(m.parent);
      PageNode& n = node_mut(m.node);
      if (parent.is_text) bad("inserting into a text node");
      if (m.node == ROOT_NODE) bad("inserting the mount point");
      // If n is the parent or one of its ancestors, the insert would make a cycle.
      for (const PageNode* a = &parent; a != nullptr; a = a->parent) {
        if (a == &n) bad("inserting a node into itself");
      }
      // Inserting a node before itself leaves it where it is.
      if (m.before == m.node) return;
      PageNode* before = nullptr;
      // A before of 0 appends at the end.
      if (m.before != 0) {
        before = &node_mut(m.before);
        // Checked before detach, so the find below locates before in the parent's list.
        if (before->parent != &parent) bad("`before` is not a child of the parent");
      }
      // Detaching first means a move within the same parent leaves one entry, not two.
      detach(n);
      auto& ch = parent.children;
      ch.insert(before == nullptr ? ch.end() : std::find(ch.begin(), ch.end(), before), &n);
      n.parent = &parent;
      return;
    }
    case K::Remove: {
      if (m.node == ROOT_NODE) bad("removing the mount point");
      PageNode& n = node_mut(m.node);
      detach(n);
      // The whole subtree leaves the mirror, so later mutations naming any of those ids throw.
      forget(n);
      return;
    }
    case K::Listen:
      // The set's insert reports false for an event already listened to.
      if (!element(m.node).listeners.insert(m.name).second) bad("listening twice");
      return;
    case K::Unlisten:
      if (element(m.node).listeners.erase(m.name) == 0) bad("unlistening an event not listened to");
      return;
  }
}

// Nodes created but not reachable from the mount point, whether never inserted or detached.
// Example: 10 nodes in nodes_, 7 of them (root included) reachable, gives 3.
std::size_t TestRenderer::detached_count() const {
  std::size_t reachable = 0;
  std::vector<const PageNode*> stack{&node(ROOT_NODE)};
  while (!stack.empty()) {
    const PageNode* n = stack.back();
    stack.pop_back();
    ++reachable;
    for (const PageNode* c : n->children) stack.push_back(c);
  }
  return nodes_.size() - reachable;
}

bool TestRenderer::fire(NodeId id, const std::string& event, const std::string& value) const {
  if (!deliver_) throw std::logic_error("test page: no ui::Root is connected to fire events into");
  const PageNode* target = &node(id);
  // A text target hands the event to its parent element.
  if (target->is_text) target = target->parent;
  if (target == nullptr || target->id == ROOT_NODE) throw std::logic_error("test page: events go to elements on the page");
  // The target must be connected up to the mount point; a detached subtree throws.
  for (const PageNode* a = target; a->id != ROOT_NODE; a = a->parent) {
    if (a->parent == nullptr) throw std::logic_error("test page: node " + std::to_string(id) + " is not on the page");
  }
  if (event == "click") {
    // A click on an element that has, or sits inside, a disabled element is dropped and reports
    // false.
    for (const PageNode* a = target; a->id != ROOT_NODE; a = a->parent) {
      if (a->attrs.contains("disabled")) return false;
    }
  }
  if (event == "change" || event == "input") {
    // Written before delivery, so handlers and later queries see the new value.
    const_cast<PageNode*>(target)->attrs["value"] = value;
  }
  std::vector<NodeId> listening;
  // Gathered innermost first, so the target's own listener is called before its ancestors'; the
  // result says whether any element listened.
  for (const PageNode* a = target; a->id != ROOT_NODE; a = a->parent) {
    if (a->listeners.contains(event)) listening.push_back(a->id);
  }
  for (NodeId n : listening) deliver_(Event{n, event, value});
  return !listening.empty();
}

// ---- nodes and queries ------------------------------------------------------------------

bool TestNode::is_text() const { return page_->node(id_).is_text; }
std::string TestNode::tag() const { return page_->node(id_).tag; }

// Children are pushed in reverse so they pop in document order; all text below is joined with
// nothing between, e.g. <p>"a"<b>"b"</b></p> gives "ab".
std::string TestNode::text() const {
  std::string out;
  std::vector<const TestRenderer::PageNode*> stack{&page_->node(id_)};
  while (!stack.empty()) {
    const auto* n = stack.back();
    stack.pop_back();
    if (n->is_text) out += n->text;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

std::optional<std::string> TestNode::attr(std::string_view name) const {
  const auto& n = page_->node(id_);
  auto it = n.attrs.find(name);
  if (it == n.attrs.end()) return std::nullopt;
  return it->second;
}

bool TestNode::has_attr(std::string_view name) const { return page_->node(id_).attrs.contains(name); }
std::string TestNode::value() const { return attr("value").value_or(""); }

std::vector<std::string> TestNode::classes() const {
  std::vector<std::string> out;
  std::string list = attr("class").value_or("");
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    std::size_t start = i;
    while (i < list.size() && list[i] != ' ') ++i;
    // Empty pieces from repeated spaces are skipped.
    if (i > start) out.push_back(list.substr(start, i - start));
  }
  return out;
}

bool TestNode::has_class(std::string_view name) const {
  const auto& n = page_->node(id_);
  auto it = n.attrs.find("class");
  return it != n.attrs.end() && has_word(it->second, name);
}

bool TestNode::listens(std::string_view event) const { return page_->node(id_).listeners.contains(event); }

// Elements only; child_nodes below includes text nodes.
std::vector<TestNode> TestNode::children() const {
  std::vector<TestNode> out;
  for (const auto* c : page_->node(id_).children) {
    if (!c->is_text) out.emplace_back(page_, c->id);
  }
  return out;
}

std::vector<TestNode> TestNode::child_nodes() const {
  std::vector<TestNode> out;
  for (const auto* c : page_->node(id_).children) out.emplace_back(page_, c->id);
  return out;
}

std::optional<TestNode> TestNode::parent() const {
  const auto* p = page_->node(id_).parent;
  if (p == nullptr) return std::nullopt;
  return TestNode(page_, p->id);
}

namespace {

bool compound_matches(const TestNode& n, const Compound& c) {
  // Text nodes and the mount point never match; :text compares the whole text, :contains a
  // substring.
  if (n.is_text() || n.id() == ROOT_NODE) return false;
  if (!c.tag.empty() && c.tag != "*" && n.tag() != c.tag) return false;
  for (const auto& cls : c.classes) {
    if (!n.has_class(cls)) return false;
  }
  for (const auto& t : c.attrs) {
    auto v = n.attr(t.name);
    if (!v) return false;
    if (t.op == '=' && *v != t.value) return false;
    if (t.op == '*' && v->find(t.value) == std::string::npos) return false;
    if (t.op == '^' && !v->starts_with(t.value)) return false;
  }
  for (const auto& [name, arg] : c.pseudos) {
    if (name == "text" && n.text() != arg) return false;
    if (name == "contains" && n.text().find(arg) == std::string::npos) return false;
    if (name == "disabled" && !n.disabled()) return false;
    if (name == "enabled" && n.disabled()) return false;
    if (name == "selected" && !n.selected()) return false;
  }
  return true;
}

// Does `n` match steps [0, k] of `sel`, with ancestors no higher than `top`?
bool matches(const TestNode& n, const Selector& sel, std::size_t k, NodeId top) {
  // Matches from right to left: this node against step k, then step k-1 among its parent (for '>')
  // or any ancestor, trying each ancestor in turn up to top.
  if (!compound_matches(n, sel[k].test)) return false;
  if (k == 0) return true;
  // The queried node can match step 0 but nothing later, since its ancestors lie outside the
  // query.
  if (n.id() == top) return false;
  auto p = n.parent();
  if (sel[k].combinator == '>') return p && matches(*p, sel, k - 1, top);
  for (; p; p = p->parent()) {
    if (matches(*p, sel, k - 1, top)) return true;
    if (p->id() == top) break;
  }
  return false;
}

// Descendants only, in document order (pre-order); the queried node itself is never a result.
void collect(const TestNode& n, const Selector& sel, NodeId top, std::vector<TestNode>& out) {
  for (const auto& c : n.children()) {
    if (matches(c, sel, sel.size() - 1, top)) out.push_back(c);
    collect(c, sel, top, out);
  }
}

}  // namespace

std::vector<TestNode> TestNode::all(std::string_view selector) const {
  Selector sel = SelectorParser(selector).parse();
  std::vector<TestNode> out;
  collect(*this, sel, id_, out);
  return out;
}

std::optional<TestNode> TestNode::find(std::string_view selector) const {
  auto list = all(selector);
  // The first match in document order.
  if (list.empty()) return std::nullopt;
  return list.front();
}

TestNode TestNode::get(std::string_view selector) const {
  auto list = all(selector);
  // Anything other than exactly one match throws, with the count and this node's html to show what
  // was there.
  if (list.size() != 1) {
    throw std::runtime_error("test page: " + std::to_string(list.size()) + " nodes match '" + std::string(selector) +
                             "', one expected, in\n" + html());
  }
  return list.front();
}

std::vector<std::string> TestNode::texts(std::string_view selector) const {
  std::vector<std::string> out;
  for (const auto& n : all(selector)) out.push_back(n.text());
  return out;
}

// Each returns whether any element listened and does not settle; TestWindow's versions do.
bool TestNode::click() const { return page_->fire(id_, "click", ""); }
bool TestNode::change(std::string value) const { return page_->fire(id_, "change", value); }
bool TestNode::input(std::string text) const { return page_->fire(id_, "input", text); }
bool TestNode::keydown(std::string key) const { return page_->fire(id_, "keydown", key); }

std::string TestNode::html() const {
  std::string out;
  // Indents two spaces per level and writes listeners as @name; an element with only text
  // children, or none, stays on one line.
  std::function<void(const TestRenderer::PageNode&, int)> write = [&](const TestRenderer::PageNode& n, int depth) {
    std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
    if (n.is_text) {
      out += pad + quote(n.text) + "\n";
      return;
    }
    std::string open = "<" + n.tag;
    for (const auto& [k, v] : n.attrs) open += " " + k + "=" + quote(v);
    for (const auto& l : n.listeners) open += " @" + l;
    open += ">";
    bool only_text = std::all_of(n.children.begin(), n.children.end(), [](const auto* c) { return c->is_text; });
    if (only_text) {
      out += pad + open;
      for (const auto* c : n.children) out += quote(c->text);
      out += "</" + n.tag + ">\n";
      return;
    }
    out += pad + open + "\n";
    for (const auto* c : n.children) write(*c, depth + 1);
    out += pad + "</" + n.tag + ">\n";
  };
  write(page_->node(id_), 0);
  return out;
}

// ---- the test window ------------------------------------------------------------------

TestWindow::TestWindow(Element content, bool settle_now) : installed_(exec), root(page, std::move(content)) {
  // With settle_now false, the Root's first flush stays posted until the test settles.
  if (settle_now) settle();
}

TestWindow::~TestWindow() = default;

bool TestWindow::click(std::string_view selector) {
  // get throws unless exactly one node matches; settle runs after the event so the handlers'
  // writes reach the page before this returns.
  bool got = page.get(selector).click();
  settle();
  return got;
}

bool TestWindow::change(std::string_view selector, std::string value) {
  bool got = page.get(selector).change(std::move(value));
  settle();
  return got;
}

bool TestWindow::input(std::string_view selector, std::string text) {
  bool got = page.get(selector).input(std::move(text));
  settle();
  return got;
}

bool TestWindow::keydown(std::string_view selector, std::string key) {
  bool got = page.get(selector).keydown(std::move(key));
  settle();
  return got;
}

}  // namespace ui

/*
 * Builds element trees. el, text, fragment and make_component each allocate a detail::Node of one
 * kind and wrap it in an Element. The builder methods then edit that node in place. Attribute and
 * handler methods go through tag_node, so they work on el nodes only, while children may be added
 * to tags and fragments. Attributes and handlers are ordered name lists, and reusing a name
 * replaces the earlier entry where it stands.
 */
#include "ui/element.hpp"

#include <algorithm>
#include <stdexcept>

#include "ui/node.hpp"

namespace ui {

Element::Element() = default;
Element::~Element() = default;
Element::Element(Element&&) noexcept = default;
Element& Element::operator=(Element&&) noexcept = default;
Element::Element(std::unique_ptr<detail::Node> n) : node_(std::move(n)) {}

Element el(std::string tag) {
  auto n = std::make_unique<detail::Node>();
  n->kind = detail::Kind::Tag;
  n->name = std::move(tag);
  return Element(std::move(n));
}

Element text(std::string t) {
  auto n = std::make_unique<detail::Node>();
  n->kind = detail::Kind::Text;
  n->name = std::move(t);
  return Element(std::move(n));
}

Element fragment(std::vector<Element> list) {
  auto n = std::make_unique<detail::Node>();
  n->kind = detail::Kind::Fragment;
  n->children = std::move(list);
  return Element(std::move(n));
}

namespace detail {
Element make_component(std::shared_ptr<const ComponentDesc> desc) {
  auto n = std::make_unique<Node>();
  n->kind = Kind::Component;
  n->component = std::move(desc);
  return Element(std::move(n));
}
}  // namespace detail

namespace {

// Throws for a default-constructed Element as well as for text, fragment and component nodes;
// `what` names the calling method in the message.
detail::Node& tag_node(const std::unique_ptr<detail::Node>& n, const char* what) {
  if (!n || n->kind != detail::Kind::Tag) {
    throw std::logic_error(std::string("ui::Element::") + what + " applies to elements made with ui::el only");
  }
  return *n;
}

}  // namespace

Element& Element::attr(std::string name, std::string value) & {
  auto& n = tag_node(node_, "attr");
  // A repeated name overwrites the value and keeps its position: attr("id", "a").attr("id", "b")
  // leaves a single id="b".
  for (auto& [k, v] : n.attrs) {
    if (k == name) {
      v = std::move(value);
      return *this;
    }
  }
  n.attrs.emplace_back(std::move(name), std::move(value));
  return *this;
}

Element& Element::cls(std::string_view names) & {
  auto& n = tag_node(node_, "cls");
  // Returning early here means cls("") never creates an empty class attribute.
  if (names.empty()) return *this;
  for (auto& [k, v] : n.attrs) {
    if (k == "class") {
      // The space is added only after existing text, so a class set to "" by attr and then
      // cls("ok") gives "ok", not " ok".
      if (!v.empty()) v += ' ';
      v += names;
      return *this;
    }
  }
  n.attrs.emplace_back("class", std::string(names));
  return *this;
}

Element& Element::flag(std::string name, bool on) & {
  auto& n = tag_node(node_, "flag");
  if (on) return attr(std::move(name), "");
  // Turning a flag off removes every attribute of that name; turning it on goes through attr,
  // which stores the value "".
  std::erase_if(n.attrs, [&](const auto& a) { return a.first == name; });
  return *this;
}

Element& Element::text(std::string t) & {
  add_child(ui::text(std::move(t)));
  return *this;
}

void Element::add_child(Element e) {
  // Appending a default-constructed Element is allowed here; it becomes a child that holds its
  // place.
  if (!node_ || (node_->kind != detail::Kind::Tag && node_->kind != detail::Kind::Fragment)) {
    throw std::logic_error("ui::Element: only elements and fragments have children");
  }
  node_->children.push_back(std::move(e));
}

Element& Element::children(std::vector<Element> list) & {
  for (auto& e : list) add_child(std::move(e));
  return *this;
}

Element& Element::key(std::string k) & {
  if (!node_) throw std::logic_error("ui::Element::key: nothing to key");
  node_->key = std::move(k);
  return *this;
}

Element& Element::on(std::string event, Handler h) & {
  auto& n = tag_node(node_, "on");
  if (!n.handlers) {
    n.handlers = std::make_shared<detail::Handlers>();
    // The owning scope is taken once, when this element's first handler is added, so it is the
    // scope current during the build.
    n.handlers->owner = detail::current_scope_weak();
  }
  for (auto& [name, fn] : n.handlers->list) {
    if (name == event) {
      fn = std::move(h);
      return *this;
    }
  }
  n.handlers->list.emplace_back(std::move(event), std::move(h));
  return *this;
}

Element& Element::on_click(std::function<void()> f) & {
  return on("click", [f = std::move(f)](const std::string&) { f(); });
}

}  // namespace ui

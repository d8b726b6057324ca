#pragma once
// The element tree a component returns, and the builder that writes it:
//
//   el("div").cls("panel").child(
//       el("div").cls("panel-head").child(el("h3").text("Containers"), el("span").cls("spacer")),
//       el("button").cls("btn").disabled(busy).text("↻ Rescan").on_click([=] { start_scan(true); }))
//
// An Element is one of: an HTML element (el), a text node (text), a list of
// siblings without an element around them (fragment), a child component
// (component), or nothing (none, or a default-constructed Element). "Nothing"
// keeps its place among its siblings, so a conditional child does not shift the
// ones after it: `cond ? el("p").text("x") : ui::none()`.
//
// Children are matched with the previous render by position. Give every child
// of a list a key (.key(id)) to match them by key instead: a keyed child keeps
// its page node and its component state when the list is reordered.
//
// Builder methods exist for lvalues and rvalues, so both styles work:
//   auto row = el("div").cls("row");  if (x) row.child(y);  return row;
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ui/context.hpp"

namespace ui {

class Scope;
class Element;

// An event handler: receives the event's value (the control's value for change
// and input, the key's name for keydown, "" for click).
using Handler = std::function<void(const std::string&)>;

namespace detail {

struct Node;

// What a component node holds: which component, with which props.
struct ComponentDesc {
  using FnId = void (*)();
  ComponentDesc(FnId f, const std::type_info& t) : fn(f), props_type(&t) {}
  virtual ~ComponentDesc() = default;
  // `this` holds the old props.
  virtual bool same_props(const ComponentDesc& newer) const = 0;
  virtual Element render(Scope& cx) const = 0;
  bool same_component(const ComponentDesc& o) const { return fn == o.fn && *props_type == *o.props_type; }

  FnId fn;
  const std::type_info* props_type;
};

Element make_component(std::shared_ptr<const ComponentDesc> desc);

}  // namespace detail

class Element {
 public:
  Element();  // nothing
  ~Element();
  Element(Element&&) noexcept;
  Element& operator=(Element&&) noexcept;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  bool empty() const { return !node_; }

  // ---- attributes (elements only) ----
  Element& attr(std::string name, std::string value) &;
  Element&& attr(std::string name, std::string value) && { return std::move(attr(std::move(name), std::move(value))); }
  // Adds class names to the class attribute: .cls("chip").cls("ok") gives class="chip ok".
  Element& cls(std::string_view names) &;
  Element&& cls(std::string_view names) && { return std::move(cls(names)); }
  Element& cls_if(bool on, std::string_view names) & { return on ? cls(names) : *this; }
  Element&& cls_if(bool on, std::string_view names) && { return std::move(cls_if(on, names)); }
  Element& id(std::string v) & { return attr("id", std::move(v)); }
  Element&& id(std::string v) && { return std::move(id(std::move(v))); }
  Element& style(std::string v) & { return attr("style", std::move(v)); }
  Element&& style(std::string v) && { return std::move(style(std::move(v))); }
  Element& title(std::string v) & { return attr("title", std::move(v)); }
  Element&& title(std::string v) && { return std::move(title(std::move(v))); }
  Element& value(std::string v) & { return attr("value", std::move(v)); }
  Element&& value(std::string v) && { return std::move(value(std::move(v))); }
  Element& placeholder(std::string v) & { return attr("placeholder", std::move(v)); }
  Element&& placeholder(std::string v) && { return std::move(placeholder(std::move(v))); }
  Element& type(std::string v) & { return attr("type", std::move(v)); }
  Element&& type(std::string v) && { return std::move(type(std::move(v))); }
  Element& href(std::string v) & { return attr("href", std::move(v)); }
  Element&& href(std::string v) && { return std::move(href(std::move(v))); }
  Element& target(std::string v) & { return attr("target", std::move(v)); }
  Element&& target(std::string v) && { return std::move(target(std::move(v))); }
  // Boolean attributes: present (with the value "") when on, absent when off.
  Element& flag(std::string name, bool on) &;
  Element&& flag(std::string name, bool on) && { return std::move(flag(std::move(name), on)); }
  Element& disabled(bool on = true) & { return flag("disabled", on); }
  Element&& disabled(bool on = true) && { return std::move(disabled(on)); }
  Element& selected(bool on = true) & { return flag("selected", on); }
  Element&& selected(bool on = true) && { return std::move(selected(on)); }
  Element& checked(bool on = true) & { return flag("checked", on); }
  Element&& checked(bool on = true) && { return std::move(checked(on)); }

  // ---- children (elements and fragments) ----
  // Appends a text node.
  Element& text(std::string t) &;
  Element&& text(std::string t) && { return std::move(text(std::move(t))); }
  // Appends children, in order: .child(a, b, c).
  template <class... E>
    requires(sizeof...(E) > 0 && (std::is_convertible_v<E, Element> && ...))
  Element& child(E&&... e) & {
    (add_child(Element(std::forward<E>(e))), ...);
    return *this;
  }
  template <class... E>
    requires(sizeof...(E) > 0 && (std::is_convertible_v<E, Element> && ...))
  Element&& child(E&&... e) && {
    return std::move(child(std::forward<E>(e)...));
  }
  Element& children(std::vector<Element> list) &;
  Element&& children(std::vector<Element> list) && { return std::move(children(std::move(list))); }
  // One child per item: .children(accounts, [](const Account& a) { return el("option").text(a.name); }).
  template <class Range, class F>
  Element& children(const Range& items, F&& make) & {
    for (const auto& item : items) add_child(Element(make(item)));
    return *this;
  }
  template <class Range, class F>
  Element&& children(const Range& items, F&& make) && {
    return std::move(children(items, std::forward<F>(make)));
  }

  // Identifies this child among its siblings (see above).
  Element& key(std::string k) &;
  Element&& key(std::string k) && { return std::move(key(std::move(k))); }

  // ---- event handlers (elements only) ----
  // A handler runs in the component whose render built this element; its reads
  // subscribe nothing. It is replaced on every render of that component.
  Element& on(std::string event, Handler h) &;
  Element&& on(std::string event, Handler h) && { return std::move(on(std::move(event), std::move(h))); }
  Element& on_click(std::function<void()> f) &;
  Element&& on_click(std::function<void()> f) && { return std::move(on_click(std::move(f))); }
  Element& on_change(Handler f) & { return on("change", std::move(f)); }
  Element&& on_change(Handler f) && { return std::move(on_change(std::move(f))); }
  Element& on_input(Handler f) & { return on("input", std::move(f)); }
  Element&& on_input(Handler f) && { return std::move(on_input(std::move(f))); }
  Element& on_keydown(Handler f) & { return on("keydown", std::move(f)); }
  Element&& on_keydown(Handler f) && { return std::move(on_keydown(std::move(f))); }

 private:
  friend struct detail::Node;
  friend Element el(std::string tag);
  friend Element text(std::string t);
  friend Element fragment(std::vector<Element> list);
  friend Element detail::make_component(std::shared_ptr<const detail::ComponentDesc> desc);

  explicit Element(std::unique_ptr<detail::Node> n);
  void add_child(Element e);

 public:
  // For the framework's own use.
  detail::Node* node() const { return node_.get(); }

 private:
  std::unique_ptr<detail::Node> node_;
};

// An HTML element.
Element el(std::string tag);
// A text node; its text reaches the page as text, never as markup.
Element text(std::string t);
// Nothing: renders no node, but holds its place among siblings.
inline Element none() { return Element(); }
// Siblings without an element around them.
Element fragment(std::vector<Element> list);
template <class... E>
  requires(std::is_convertible_v<E, Element> && ...)
Element fragment(E&&... e) {
  std::vector<Element> list;
  list.reserve(sizeof...(E));
  (list.push_back(Element(std::forward<E>(e))), ...);
  return fragment(std::move(list));
}
// `make()` when `cond` holds, else nothing; `make` runs only when needed.
template <class F>
Element when(bool cond, F&& make) {
  return cond ? Element(std::forward<F>(make)()) : Element();
}
// One element per item, for .children(...) or fragment(...).
template <class Range, class F>
std::vector<Element> each(const Range& items, F&& make) {
  std::vector<Element> out;
  for (const auto& item : items) out.push_back(Element(make(item)));
  return out;
}

namespace detail {

template <class P>
struct ComponentWith final : ComponentDesc {
  using Fn = Element (*)(Scope&, const P&);
  ComponentWith(Fn f, P p) : ComponentDesc(reinterpret_cast<FnId>(f), typeid(P)), render_fn(f), props(std::move(p)) {}
  bool same_props(const ComponentDesc& newer) const override {
    ComparingProps comparing;
    return props == static_cast<const ComponentWith&>(newer).props;
  }
  Element render(Scope& cx) const override { return render_fn(cx, props); }
  Fn render_fn;
  P props;
};

struct ComponentNoProps final : ComponentDesc {
  using Fn = Element (*)(Scope&);
  explicit ComponentNoProps(Fn f) : ComponentDesc(reinterpret_cast<FnId>(f), typeid(void)), render_fn(f) {}
  bool same_props(const ComponentDesc&) const override { return true; }
  Element render(Scope& cx) const override { return render_fn(cx); }
  Fn render_fn;
};

}  // namespace detail

// A child component: a function of its props, `Element Name(ui::Scope&, const NameProps&)`.
// Props are a plain struct with operator== (usually `= default`); while the new
// props equal the old ones, the child is not rendered again.
//   ui::component(Counter, {.label = "clicks", .on_change = [=](int n) { total.set(n); }})
template <class P>
Element component(Element (*fn)(Scope&, const P&), std::type_identity_t<P> props) {
  static_assert(std::equality_comparable<P>, "component props need operator==");
  return detail::make_component(std::make_shared<detail::ComponentWith<P>>(fn, std::move(props)));
}
// A component without props: `Element Name(ui::Scope&)`.
inline Element component(Element (*fn)(Scope&)) {
  return detail::make_component(std::make_shared<detail::ComponentNoProps>(fn));
}

}  // namespace ui

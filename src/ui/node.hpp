#pragma once
// The framework's own view of an element: what the builder fills in, and what
// a mounted element remembers (its page node, its parent, its component).
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/element.hpp"
#include "ui/mutation.hpp"

namespace ui::detail {

struct Handlers {
  std::vector<std::pair<std::string, Handler>> list;
  std::weak_ptr<Scope> owner;

  const Handler* find(std::string_view event) const {
    for (const auto& [name, fn] : list) {
      if (name == event) return &fn;
    }
    return nullptr;
  }
};

enum class Kind : unsigned char { Tag, Text, Fragment, Component };

struct Node {
  Kind kind = Kind::Tag;
  std::string name;  // the tag, or a text node's text
  std::string key;   // "" for none
  std::vector<std::pair<std::string, std::string>> attrs;
  std::shared_ptr<Handlers> handlers;
  std::vector<Element> children;
  std::shared_ptr<const ComponentDesc> component;

  // Set once mounted.
  NodeId id = 0;            // page node of a tag or text
  Node* parent = nullptr;   // the tag, fragment or component node around it
  std::shared_ptr<Scope> scope;  // a component's instance

  const std::string* find_attr(std::string_view n) const {
    for (const auto& [k, v] : attrs) {
      if (k == n) return &v;
    }
    return nullptr;
  }
};

}  // namespace ui::detail

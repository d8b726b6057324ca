#pragma once
// The numbers of a page script (the format is in page_script.hpp): the op
// that starts each record, and the kind of each node of a template. The page's
// runtime, assets/runtime.js, names the same numbers in its tables OP and
// NODE; page_ops_test reads those tables out of the runtime that the program
// embeds and holds them equal to OPS and NODE_KINDS here, name by name.
#include <array>
#include <cstdint>
#include <string_view>

namespace ui::desktop {

// The ops, each with its operands in order ("id" a node id, "s" a string,
// "n" a number; see page_script.hpp for how each is written).
namespace op {
inline constexpr std::uint8_t CREATE = 0;    // id tag:s
inline constexpr std::uint8_t TEXT = 1;      // id text:s
inline constexpr std::uint8_t ATTR = 2;      // id name:s value:s
inline constexpr std::uint8_t UNATTR = 3;    // id name:s
inline constexpr std::uint8_t SET_TEXT = 4;  // id text:s
inline constexpr std::uint8_t INSERT = 5;    // parent:id node:id before
inline constexpr std::uint8_t REMOVE = 6;    // id
inline constexpr std::uint8_t LISTEN = 7;    // id event:s
inline constexpr std::uint8_t UNLISTEN = 8;  // id event:s
// count:n, then `count` node records in document order, each parent+1:n (0
// for the template's top node), kind:n (a node_kind), and for an element
// tag:s, class:s (ELEMENT_WITH_CLASS only), n and n attribute names:s, n and
// n event names:s.
inline constexpr std::uint8_t TEMPLATE = 9;
// template:n first:id, then, in document order, each text node's text:s and
// each element's attribute values:s (in the template's order).
inline constexpr std::uint8_t CLONE = 10;
}  // namespace op

// The kinds of a template's nodes.
namespace node_kind {
inline constexpr std::uint8_t TEXT = 0;
inline constexpr std::uint8_t ELEMENT = 1;
inline constexpr std::uint8_t ELEMENT_WITH_CLASS = 3;
}  // namespace node_kind

// Each number under the name that the page's runtime gives it.
struct PageNumber {
  std::string_view name;
  std::uint8_t number;
};

inline constexpr std::array<PageNumber, 11> OPS{{
    {"CREATE", op::CREATE},
    {"TEXT", op::TEXT},
    {"ATTR", op::ATTR},
    {"UNATTR", op::UNATTR},
    {"SET_TEXT", op::SET_TEXT},
    {"INSERT", op::INSERT},
    {"REMOVE", op::REMOVE},
    {"LISTEN", op::LISTEN},
    {"UNLISTEN", op::UNLISTEN},
    {"TEMPLATE", op::TEMPLATE},
    {"CLONE", op::CLONE},
}};

inline constexpr std::array<PageNumber, 3> NODE_KINDS{{
    {"TEXT", node_kind::TEXT},
    {"ELEMENT", node_kind::ELEMENT},
    {"ELEMENT_WITH_CLASS", node_kind::ELEMENT_WITH_CLASS},
}};

}  // namespace ui::desktop

#pragma once
// The mutation stream: how the diff of two element trees reaches a renderer,
// and how the renderer reports events back. The desktop renderer sends each
// batch to the page-side runtime in a compact script (ui/desktop/page_script.hpp);
// the test renderer applies it to an in-memory mirror of the page.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ui {

// Node 0 is the mount point of the window's tree; the renderer provides it.
using NodeId = std::uint64_t;
inline constexpr NodeId ROOT_NODE = 0;

struct Mutation {
  enum class Kind : std::uint8_t {
    CreateElement,    // node, name = tag
    CreateText,       // node, value = text
    SetAttribute,     // node, name, value ("value", "checked", "selected" set as properties)
    RemoveAttribute,  // node, name
    SetText,          // node (a text node), value
    Insert,           // node into parent, before `before` (0: at the end); moves a node already placed
    Remove,           // node (and its subtree) leaves the page; its ids are not used again
    Listen,           // node, name = event ("click", "change", "input", "keydown")
    Unlisten,         // node, name = event
  };
  Kind kind;
  NodeId node = 0;
  NodeId parent = 0;
  NodeId before = 0;
  std::string name;
  std::string value;
  bool operator==(const Mutation&) const = default;
};

// One batch as JSON, for messages and tests: an array of arrays,
//   ["create", id, tag]        ["text", id, text]        ["attr", id, name, value]
//   ["unattr", id, name]       ["set_text", id, text]    ["insert", parent, id, before]
//   ["remove", id]             ["listen", id, event]     ["unlisten", id, event]
nlohmann::json to_json(const std::vector<Mutation>&);

// An event from the page: {"node": id, "event": name, "value": text}. `value` is
// the element's value for change and input, the key's name for keydown, "" for click.
struct Event {
  NodeId node = 0;
  std::string event;
  std::string value;
  bool operator==(const Event&) const = default;
};

// Reads an event message; nothing for a message of another shape.
std::optional<Event> event_from_json(const nlohmann::json&);

// The colours of the window around its page (CSS texts, "#1a1410"): the
// background shows wherever the page draws nothing, before its first frame
// too; the others colour what the window shows of its own instead of the page
// (text, secondary text, and its controls with their hover and border).
struct WindowColours {
  std::string background;
  std::string text;
  std::string muted;
  std::string control;
  std::string control_hover;
  std::string border;
  bool operator==(const WindowColours&) const = default;
};

class Batch;  // ui/batch.hpp

// What the framework needs of a window's page.
//
// Attributes: `disabled`, `selected` and `checked` are boolean. The framework
// sets them (value "") while they are on and removes them when they go off; the
// page sets the `selected` and `checked` properties to true on set and to false
// on removal, and `value` as a property on set ("" on removal).
//
// Events: a node's listener reports the events that reach it, the page's own
// bubbling included (a click on a span inside a listening button reports the
// button's node). `node` is the listening node; `value` is taken from the
// event's target. A disabled control fires no click.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void apply(const std::vector<Mutation>& batch) = 0;
  // A batch as the component tree hands it over. By default it reaches the
  // renderer as a list of mutations; a renderer that reads the batch as it is
  // spares that copy.
  virtual void apply(const Batch& batch);
  virtual void eval_script(const std::string& script) = 0;
  // The window's own colours. The default renderer has no window of its own.
  virtual void set_colours(const WindowColours& colours) { (void)colours; }
  // The window's root calls this once it exists, with the function that takes
  // the page's events, and with an empty function when it goes away. A renderer
  // that keeps `deliver` hands each event from the page to it; one that does
  // not may call Root::dispatch itself.
  virtual void connect(std::function<void(const Event&)> deliver) { (void)deliver; }
};

}  // namespace ui

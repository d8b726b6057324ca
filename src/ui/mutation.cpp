/*
 * Converts between the mutation and event structs and their JSON message forms. to_json writes
 * each mutation as an array: a short kind name first, then only the fields that kind uses.
 * event_from_json reads a page event.
 */
#include "ui/mutation.hpp"

namespace ui {

nlohmann::json to_json(const std::vector<Mutation>& batch) {
  using K = Mutation::Kind;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : batch) {
    switch (m.kind) {
      case K::CreateElement: out.push_back({"create", m.node, m.name}); break;
      case K::CreateText: out.push_back({"text", m.node, m.value}); break;
      case K::SetAttribute: out.push_back({"attr", m.node, m.name, m.value}); break;
      case K::RemoveAttribute: out.push_back({"unattr", m.node, m.name}); break;
      case K::SetText: out.push_back({"set_text", m.node, m.value}); break;
      // Here `before` is sent even when it is 0, which means "append at the end".
      case K::Insert: out.push_back({"insert", m.parent, m.node, m.before}); break;
      case K::Remove: out.push_back({"remove", m.node}); break;
      case K::Listen: out.push_back({"listen", m.node, m.name}); break;
      case K::Unlisten: out.push_back({"unlisten", m.node, m.name}); break;
    }
  }
  return out;
}

std::optional<Event> event_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto node = j.find("node");
  auto event = j.find("event");
  auto value = j.find("value");
  // A negative, fractional or string node id rejects the whole message.
  if (node == j.end() || !node->is_number_unsigned()) return std::nullopt;
  if (event == j.end() || !event->is_string()) return std::nullopt;
  Event e{node->get<NodeId>(), event->get<std::string>(), ""};
  if (value != j.end()) {
    // `value` may be missing and then stays "", but a value of any type other than string rejects
    // the message.
    if (!value->is_string()) return std::nullopt;
    e.value = value->get<std::string>();
  }
  return e;
}

}  // namespace ui

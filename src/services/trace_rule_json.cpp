// The JSON form of an error rule, as the history file keeps it.
#include "platform/json.hpp"
#include "services/trace_records.hpp"

namespace services::trace {

nlohmann::json to_json(const ErrorRule& r) {
  return {{"field", r.field}, {"display", r.display}, {"value", r.value}};
}

std::optional<ErrorRule> rule_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto field = platform::json::string_member(j, "field", true);
  auto display = platform::json::string_member(j, "display", false);
  auto value = platform::json::string_member(j, "value", true);
  if (!field || !display || !value) return std::nullopt;
  return ErrorRule{**field, display->value_or(""), **value};
}

}  // namespace services::trace

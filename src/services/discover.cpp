#include "services/discover.hpp"

#include <algorithm>

#include "services/discover_detail.hpp"

namespace services::discover {

bool is_system_field(std::string_view name) {
  if (name.empty() || name.front() != '_') return false;  // the quick answer for most names
  return std::find(SYSTEM_FIELDS.begin(), SYSTEM_FIELDS.end(), name) != SYSTEM_FIELDS.end();
}

bool is_string_or_number(const cosmos::FieldInfo& field) {
  return detail::has_kind(field, "string") || detail::has_kind(field, "number");
}

Insights analyze(const std::vector<cosmos::ContainerSchema>& schemas) {
  Insights insights;
  insights.containers.reserve(schemas.size());
  for (const auto& schema : schemas) insights.containers.push_back(schema.path());
  // One pass over all sampled values serves the key, time and label searches;
  // the key search needs the values' numbers only, not their texts.
  detail::Lowerer lower;
  const detail::Survey survey = detail::survey(schemas, lower, true, true, false);
  insights.keys = detail::keys_from(survey, insights.containers);
  insights.times = detail::times_from(schemas, insights.containers, survey.facts, lower);
  insights.labels = detail::labels_from(schemas, survey.facts, lower);
  return insights;
}

}  // namespace services::discover

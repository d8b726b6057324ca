#include "services/discover.hpp"

#include <algorithm>

#include "services/discover_detail.hpp"

namespace services::discover {

bool is_system_field(std::string_view name) {
  return std::find(SYSTEM_FIELDS.begin(), SYSTEM_FIELDS.end(), name) != SYSTEM_FIELDS.end();
}

bool is_string_or_number(const cosmos::FieldInfo& field) {
  return std::any_of(field.types.begin(), field.types.end(),
                     [](const std::string& kind) { return kind == "string" || kind == "number"; });
}

Insights analyze(const std::vector<cosmos::ContainerSchema>& schemas) {
  Insights insights;
  insights.containers.reserve(schemas.size());
  for (const auto& schema : schemas) insights.containers.push_back(detail::container_path(schema));
  insights.keys = key_candidates(schemas, insights.containers);
  insights.times = time_candidates(schemas, insights.containers);
  insights.labels = label_candidates(schemas);
  return insights;
}

}  // namespace services::discover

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
  std::size_t fields = 0;
  for (const auto& schema : schemas) fields += schema.fields.size();
  return detail::analyze(schemas, detail::workers_for(fields));
}

namespace detail {

Insights analyze(const std::vector<cosmos::ContainerSchema>& schemas, std::size_t workers) {
  Insights insights;
  insights.containers.reserve(schemas.size());
  for (const auto& schema : schemas) insights.containers.push_back(schema.path());
  // One pass over all sampled values serves the key, time and label searches;
  // the key search needs the values' numbers only, not their texts.
  const Survey survey = detail::survey(schemas, {.roles = true, .nodes = true, .workers = workers});
  // The key search joins its nodes on one thread for a while; the time and
  // label searches run beside it.
  run_parts(workers > 1 ? 2 : 1, [&](std::size_t part) {
    if (part == 0) insights.keys = keys_from(survey, insights.containers, workers);
    if (part == 1 || workers <= 1) {
      Lowerer lower;
      insights.times = times_from(schemas, insights.containers, survey.roles, lower);
      insights.labels = labels_from(schemas, survey.roles, lower);
    }
  });
  return insights;
}

}  // namespace detail

}  // namespace services::discover

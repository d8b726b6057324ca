// Value suggestions: key values of the chosen key that contain the typed text.
#include <set>

#include "platform/text.hpp"
#include "services/trace.hpp"

namespace services::trace {
namespace {

// The distinct string values of the field that contain `v`, ignoring case.
// None when `v` cannot travel as a JSON parameter.
std::optional<cosmos::Query> suggestion_query(std::string_view field, std::string_view v) {
  if (!platform::text::valid_utf8(v)) return std::nullopt;
  const std::string p = sql_path(field);
  return cosmos::Query{"SELECT DISTINCT VALUE " + p + " FROM c WHERE IS_STRING(" + p + ") AND CONTAINS(" + p +
                           ", @v, true)",
                       {{"@v", nlohmann::json(std::string(v))}}};
}

}  // namespace

rt::Task<std::vector<std::string>> suggest(std::string account_key, discover::KeyCandidate key,
                                           std::vector<std::string> containers, std::string typed) {
  const std::string v(platform::text::trim(typed));
  if (v.size() < SUGGEST_MIN_BYTES) co_return std::vector<std::string>{};
  auto connection = co_await cosmos::connect(std::move(account_key));
  if (!connection) co_return std::vector<std::string>{};

  std::set<std::string> found;
  for (const auto& path : containers) {
    auto slash = path.find('/');
    if (slash == std::string::npos) continue;
    const discover::Binding* binding = nullptr;
    for (const auto& b : key.bindings) {
      if (b.container == path) {
        binding = &b;
        break;
      }
    }
    if (!binding) continue;
    auto query = suggestion_query(binding->field, v);
    if (!query) continue;
    std::string database = path.substr(0, slash), container = path.substr(slash + 1);
    auto values = co_await cosmos::query_documents(*connection, std::move(database), std::move(container),
                                                   std::move(*query), MAX_SUGGESTIONS);
    if (values) {
      for (const auto& value : *values)
        if (value.is_string()) found.insert(value.get<std::string>());
    }
    if (found.size() > MAX_SUGGESTIONS - 1) break;
  }

  std::vector<std::string> result;
  for (const auto& s : found) {
    if (result.size() == MAX_SUGGESTIONS) break;
    result.push_back(s);
  }
  co_return result;
}

}  // namespace services::trace

// Value suggestions: key values of the chosen key that contain the typed text.
#include <set>

#include "platform/text.hpp"
#include "rt/ordered.hpp"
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
                                           std::vector<std::string> containers, std::string typed,
                                           std::shared_ptr<rt::Semaphore> gate) {
  const std::string v(platform::text::trim(typed));
  if (v.size() < SUGGEST_MIN_BYTES) co_return std::vector<std::string>{};
  auto connection = co_await cosmos::connect(std::move(account_key), std::move(gate));
  if (!connection) co_return std::vector<std::string>{};

  // The containers are asked side by side; their answers are taken in the
  // containers' order, so the set stops growing where it would one at a time.
  rt::Ordered<std::expected<std::vector<nlohmann::json>, std::string>> lookups(connection->request_limit());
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
    // The gateway would refuse a DISTINCT over every partition: the client
    // asks each partition key range itself, without that first refusal.
    lookups.add(cosmos::query_documents(*connection, path.substr(0, slash), path.substr(slash + 1),
                                        std::move(*query), MAX_SUGGESTIONS, cosmos::Fanout::Ranges));
  }
  std::set<std::string> found;
  while (auto values = co_await lookups.next()) {
    if (*values) {
      for (const auto& value : **values)
        if (value.is_string()) found.insert(value.get<std::string>());
    }
    if (found.size() > MAX_SUGGESTIONS - 1) break;  // the lookups still running are dropped
  }

  std::vector<std::string> result;
  for (const auto& s : found) {
    if (result.size() == MAX_SUGGESTIONS) break;
    result.push_back(s);
  }
  co_return result;
}

}  // namespace services::trace

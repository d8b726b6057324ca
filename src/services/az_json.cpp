// The JSON form of an account record, shared by the `az` output and the history file.
#include "platform/json.hpp"
#include "services/az.hpp"

namespace services::az {

nlohmann::json to_json(const CosmosAccount& a) {
  return {{"name", a.name},
          {"resourceGroup", a.resource_group},
          {"documentEndpoint", a.document_endpoint},
          {"subscription_id", a.subscription_id}};
}

std::optional<CosmosAccount> account_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto name = platform::json::string_member(j, "name", true);
  auto group = platform::json::string_member(j, "resourceGroup", true);
  auto endpoint = platform::json::string_member(j, "documentEndpoint", true);
  auto subscription = platform::json::string_member(j, "subscription_id", false);
  if (!name || !group || !endpoint || !subscription) return std::nullopt;
  return CosmosAccount{**name, **group, **endpoint, subscription->value_or("")};
}

}  // namespace services::az

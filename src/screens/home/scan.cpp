#include "screens/home/scan.hpp"

namespace screens::home {

rt::Task<std::expected<std::vector<services::cosmos::ContainerSchema>, std::string>> scan_account(
    std::string endpoint) {
  namespace cosmos = services::cosmos;
  auto connection = co_await cosmos::connect(std::move(endpoint));
  if (!connection) co_return std::unexpected(connection.error());

  auto databases = co_await cosmos::list_databases(*connection);
  if (!databases) co_return std::unexpected(databases.error());

  std::vector<cosmos::ContainerSchema> schemas;
  for (const auto& database : *databases) {
    auto containers = co_await cosmos::list_containers(*connection, database);
    if (!containers) co_return std::unexpected(containers.error());
    for (const auto& container : *containers) {
      auto schema = co_await cosmos::infer_container_schema(*connection, database, container);
      if (!schema) co_return std::unexpected(schema.error());
      schemas.push_back(std::move(*schema));
    }
  }
  co_return schemas;
}

}  // namespace screens::home

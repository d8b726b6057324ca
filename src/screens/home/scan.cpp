#include "screens/home/scan.hpp"

#include <optional>
#include <utility>

#include "rt/ordered.hpp"

namespace screens::home {
namespace {

namespace cosmos = services::cosmos;

// One step of a scan, in the scan's order: the listing of one database's
// containers, or the sample of one container. A failed step carries its text.
struct Step {
  std::optional<std::string> error;
  std::optional<cosmos::ContainerSchema> schema;
};

rt::Task<Step> sample(const cosmos::CosmosConnection& connection, std::string database, std::string container) {
  auto schema = co_await cosmos::infer_container_schema(connection, std::move(database), std::move(container));
  if (!schema) co_return Step{std::move(schema.error()), std::nullopt};
  co_return Step{std::nullopt, std::move(*schema)};
}

// Lists the containers of databases[i]; on success queues their samples and
// then the listing of the next database, so that the steps keep the order of
// a scan made one request at a time.
rt::Task<Step> list(const cosmos::CosmosConnection& connection, const std::vector<std::string>& databases,
                    std::size_t i, rt::Ordered<Step>& steps) {
  auto containers = co_await cosmos::list_containers(connection, databases[i]);
  if (!containers) co_return Step{std::move(containers.error()), std::nullopt};
  for (const auto& container : *containers) steps.add(sample(connection, databases[i], container));
  if (i + 1 < databases.size()) steps.add(list(connection, databases, i + 1, steps));
  co_return Step{};
}

}  // namespace

rt::Task<std::expected<std::vector<services::cosmos::ContainerSchema>, std::string>> scan_account(
    std::string endpoint, std::shared_ptr<rt::Semaphore> gate) {
  auto connection = co_await cosmos::connect(std::move(endpoint), std::move(gate));
  if (!connection) co_return std::unexpected(connection.error());

  auto databases = co_await cosmos::list_databases(*connection);
  if (!databases) co_return std::unexpected(databases.error());

  // Steps side by side, taken in order: a failed one starts no further step,
  // and the steps before it finish first, since the earliest failure is the
  // scan's.
  rt::Ordered<Step> steps(connection->request_limit(), [](const Step& step) { return step.error.has_value(); });
  if (!databases->empty()) steps.add(list(*connection, *databases, 0, steps));
  std::vector<cosmos::ContainerSchema> schemas;
  while (std::optional<Step> step = co_await steps.next()) {
    if (step->error) co_return std::unexpected(std::move(*step->error));
    if (step->schema) schemas.push_back(std::move(*step->schema));
  }
  co_return schemas;
}

}  // namespace screens::home

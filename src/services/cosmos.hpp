#pragma once
// Read-only access to the Cosmos DB data plane of one account.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/semaphore.hpp"
#include "rt/task.hpp"

namespace services::cosmos {

inline constexpr std::uint64_t SCHEMA_SAMPLE_SIZE = 20, MAX_FIELD_VALUES = 256;

// How many requests of one window may be in flight at once: the build setting
// QOR_COSMOS_REQUESTS (8 unless set), or the environment variable of that name
// when it holds a whole number from 1 to 64.
extern const std::size_t DEFAULT_REQUESTS_IN_FLIGHT;  // the build setting
inline constexpr std::size_t MAX_REQUESTS_IN_FLIGHT = 64;
std::size_t requests_in_flight();

// The permits that the requests of one window share: each request holds one
// while it is in flight. Every connection made with it counts against it.
std::shared_ptr<rt::Semaphore> request_gate(std::size_t permits = requests_in_flight());

struct FieldInfo {
  std::string name;
  std::vector<std::string> types;
  std::uint64_t seen_in = 0, distinct = 0;
  std::set<std::string> values;
  bool operator==(const FieldInfo&) const = default;
};

struct ContainerSchema {
  std::string database, container;
  std::uint64_t sampled_docs = 0;
  std::vector<FieldInfo> fields;
  std::string path() const { return database + "/" + container; }
  bool operator==(const ContainerSchema&) const = default;
};

struct Query {
  std::string text;
  std::vector<std::pair<std::string, nlohmann::json>> parameters;
  bool operator==(const Query&) const = default;
};

// Who walks the partitions of a container for a query: the service's gateway,
// which runs a cross-partition query itself in the common case (and for a
// query that it refuses to, such as TOP, ORDER BY or DISTINCT, the client
// falls back to the ranges), or the client, over the container's partition
// key ranges one after another.
enum class Fanout { Gateway, Ranges };

// An open client for one account endpoint. Movable, not copyable.
class CosmosConnection {
 public:
  struct Impl;
  explicit CosmosConnection(std::unique_ptr<Impl> impl);
  CosmosConnection(CosmosConnection&&) noexcept;
  CosmosConnection& operator=(CosmosConnection&&) noexcept;
  CosmosConnection(const CosmosConnection&) = delete;
  CosmosConnection& operator=(const CosmosConnection&) = delete;
  ~CosmosConnection();
  Impl& impl() const { return *impl_; }
  // How many of its requests may be in flight at once; an operation runs that
  // many of its steps side by side.
  std::size_t request_limit() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Without a gate the connection gets one of its own, of requests_in_flight().
rt::Task<std::expected<CosmosConnection, std::string>> connect(std::string endpoint,
                                                               std::shared_ptr<rt::Semaphore> gate = nullptr);
rt::Task<std::expected<std::vector<nlohmann::json>, std::string>> query_documents(
    const CosmosConnection&, std::string database, std::string container, Query, std::uint64_t max,
    Fanout fanout = Fanout::Gateway);
rt::Task<std::expected<std::vector<std::string>, std::string>> list_databases(const CosmosConnection&);
rt::Task<std::expected<std::vector<std::string>, std::string>> list_containers(const CosmosConnection&,
                                                                               std::string database);
rt::Task<std::expected<ContainerSchema, std::string>> infer_container_schema(const CosmosConnection&,
                                                                            std::string database,
                                                                            std::string container);
void flatten(std::string_view prefix, const nlohmann::json& value, std::uint64_t depth,
             std::vector<std::pair<std::string, nlohmann::json>>& output);
std::optional<std::string> scalar_repr(const nlohmann::json&);

}  // namespace services::cosmos

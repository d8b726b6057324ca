// Connecting to an account and running queries on it.
#include "services/cosmos.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string_view>

#include "services/cosmos_client.hpp"

namespace services::cosmos {

CosmosConnection::CosmosConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CosmosConnection::CosmosConnection(CosmosConnection&&) noexcept = default;
CosmosConnection& CosmosConnection::operator=(CosmosConnection&&) noexcept = default;
CosmosConnection::~CosmosConnection() = default;

std::size_t CosmosConnection::request_limit() const { return impl_->gate ? impl_->gate->permits() : 1; }

const std::size_t DEFAULT_REQUESTS_IN_FLIGHT = QOR_COSMOS_REQUESTS;
static_assert(QOR_COSMOS_REQUESTS >= 1 && QOR_COSMOS_REQUESTS <= MAX_REQUESTS_IN_FLIGHT,
              "QOR_COSMOS_REQUESTS is a whole number from 1 to 64");

std::size_t requests_in_flight() {
  const char* text = std::getenv("QOR_COSMOS_REQUESTS");
  if (text == nullptr) return DEFAULT_REQUESTS_IN_FLIGHT;
  const std::string_view view(text);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), n);
  if (ec != std::errc() || end != view.data() + view.size() || n < 1 || n > MAX_REQUESTS_IN_FLIGHT) {
    return DEFAULT_REQUESTS_IN_FLIGHT;
  }
  return n;
}

std::shared_ptr<rt::Semaphore> request_gate(std::size_t permits) { return std::make_shared<rt::Semaphore>(permits); }

rt::Task<std::expected<CosmosConnection, std::string>> connect(std::string endpoint,
                                                               std::shared_ptr<rt::Semaphore> gate) {
  auto credential = DeveloperCredential::create();
  if (!credential) co_return std::unexpected("failed to build credential: " + credential.error());

  auto parsed = parse_endpoint(endpoint);
  if (!parsed) co_return std::unexpected("invalid Cosmos endpoint " + endpoint + ": " + parsed.error());

  std::unique_ptr<CosmosConnection::Impl> impl;
  try {
    if (!gate) gate = request_gate();
    impl = std::make_unique<CosmosConnection::Impl>(
        CosmosConnection::Impl{std::move(*parsed), *credential, std::move(gate)});
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string("failed to build Cosmos client: ") + e.what());
  }
  co_return CosmosConnection(std::move(impl));
}

namespace {

// Hands the items of `stream` to `take` until `max` were taken or the stream ends.
template <class Stream>
rt::Task<std::expected<void, std::string>> take_from(Stream& stream, std::uint64_t max,
                                                     const std::function<void(nlohmann::json&&)>& take) {
  for (std::uint64_t taken = 0; taken < max; ++taken) {
    auto item = co_await stream.next();
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (!*item) break;
    take(std::move(**item));
  }
  co_return std::expected<void, std::string>();
}

}  // namespace

rt::Task<std::expected<void, std::string>> take_documents(const CosmosConnection::Impl& conn, std::string database,
                                                          std::string container, Query query, std::uint64_t max,
                                                          std::function<void(nlohmann::json&&)> take,
                                                          Fanout fanout) {
  const auto page_size =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(max, std::numeric_limits<std::uint32_t>::max()));
  auto body = encode_query(query);
  if (!body) co_return std::unexpected("query_items: " + body.error());

  // The gateway runs the query over every partition: the first page comes in
  // one round trip. When it refuses to, nothing was taken yet.
  if (fanout == Fanout::Gateway) {
    GatewayStream gateway(conn, database, container, *body, page_size);
    auto done = co_await take_from(gateway, max, take);
    if (!gateway.refused()) co_return done;
  }

  // The client walks the container's partition key ranges itself, which the
  // container client knows: the whole container is the feed range.
  auto ranges = co_await partition_key_ranges(conn, database, container);
  if (!ranges) co_return std::unexpected("container_client: " + ranges.error());
  ItemStream stream(conn, std::move(database), std::move(container), std::move(*body), page_size,
                    std::move(*ranges));
  co_return co_await take_from(stream, max, take);
}

rt::Task<std::expected<std::vector<nlohmann::json>, std::string>> query_documents(const CosmosConnection& connection,
                                                                                  std::string database,
                                                                                  std::string container, Query query,
                                                                                  std::uint64_t max, Fanout fanout) {
  std::vector<nlohmann::json> documents;
  std::function<void(nlohmann::json&&)> keep = [&](nlohmann::json&& doc) { documents.push_back(std::move(doc)); };
  auto done = co_await take_documents(connection.impl(), std::move(database), std::move(container), std::move(query),
                                      max, std::move(keep), fanout);
  if (!done) co_return std::unexpected(done.error());
  co_return documents;
}

namespace {

// The string ids of listed records; records without one contribute nothing.
std::vector<std::string> ids_of(const std::vector<nlohmann::json>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) {
    if (!r.is_object()) continue;
    auto id = r.find("id");
    if (id != r.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace

rt::Task<std::expected<std::vector<std::string>, std::string>> list_databases(const CosmosConnection& connection) {
  auto body = encode_query(Query{"SELECT * FROM dbs", {}});
  if (!body) co_return std::unexpected("query_databases: " + body.error());
  auto records = co_await query_feed(connection.impl(), "dbs", std::move(*body), "Databases");
  if (!records) co_return std::unexpected("query_databases item: " + records.error());
  co_return ids_of(*records);
}

rt::Task<std::expected<std::vector<std::string>, std::string>> list_containers(const CosmosConnection& connection,
                                                                               std::string database) {
  auto body = encode_query(Query{"SELECT * FROM c", {}});
  if (!body) co_return std::unexpected("query_containers: " + body.error());
  auto records =
      co_await query_feed(connection.impl(), database_path(database) + "/colls", std::move(*body), "DocumentCollections");
  if (!records) co_return std::unexpected("query_containers item: " + records.error());
  co_return ids_of(*records);
}

}  // namespace services::cosmos

// Connecting to an account and running queries on it.
#include "services/cosmos.hpp"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "services/cosmos_client.hpp"

namespace services::cosmos {

CosmosConnection::CosmosConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CosmosConnection::CosmosConnection(CosmosConnection&&) noexcept = default;
CosmosConnection& CosmosConnection::operator=(CosmosConnection&&) noexcept = default;
CosmosConnection::~CosmosConnection() = default;

// The connection owns its Impl through a unique pointer, so it can be moved but not copied; the
// defaulted moves and destructor are defined out of line here.
std::size_t CosmosConnection::request_limit() const { return impl_->gate ? impl_->gate->permits() : 1; }

const std::size_t DEFAULT_REQUESTS_IN_FLIGHT = QOR_COSMOS_REQUESTS;
// A build whose QOR_COSMOS_REQUESTS lies outside 1 to MAX_REQUESTS_IN_FLIGHT does not compile, so
// the default is always a usable count.
static_assert(QOR_COSMOS_REQUESTS >= 1 && QOR_COSMOS_REQUESTS <= MAX_REQUESTS_IN_FLIGHT,
              "QOR_COSMOS_REQUESTS is a whole number from 1 to 64");

std::size_t requests_in_flight() {
  // The environment variable is read again on each call, and when it is unset the build-time
  // default is used.
  const char* text = std::getenv("QOR_COSMOS_REQUESTS");
  if (text == nullptr) return DEFAULT_REQUESTS_IN_FLIGHT;
  const std::string_view view(text);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), n);
  // Any text that is not a whole decimal in range falls back to the default instead of failing.
  // For example, "12abc" parses 12 but stops before the end, " 4" fails to parse, and "0" is below
  // 1.
  if (ec != std::errc() || end != view.data() + view.size() || n < 1 || n > MAX_REQUESTS_IN_FLIGHT) {
    return DEFAULT_REQUESTS_IN_FLIGHT;
  }
  return n;
}

// Each call makes a new semaphore, so connections share a limit only when they are handed the same
// gate.
std::shared_ptr<rt::Semaphore> request_gate(std::size_t permits) { return std::make_shared<rt::Semaphore>(permits); }

rt::Task<std::expected<CosmosConnection, std::string>> connect(std::string endpoint,
                                                               std::shared_ptr<rt::Semaphore> gate) {
  // Steps run in order (credential, then endpoint, then client), and the first failure becomes the
  // error text.
  auto credential = DeveloperCredential::create();
  if (!credential) co_return std::unexpected("failed to build credential: " + credential.error());

  auto parsed = detail::parse_endpoint(endpoint);
  if (!parsed) co_return std::unexpected("invalid Cosmos endpoint " + endpoint + ": " + parsed.error());

  std::unique_ptr<CosmosConnection::Impl> impl;
  try {
    // A caller that passes no gate gets a fresh one from request_gate() called without a count.
    if (!gate) gate = request_gate();
    impl = std::make_unique<CosmosConnection::Impl>(
        CosmosConnection::Impl{std::move(*parsed), *credential, std::move(gate)});
  } catch (const std::exception& e) {
    // An exception thrown while building the client becomes an error value instead of leaving the
    // coroutine.
    co_return std::unexpected(std::string("failed to build Cosmos client: ") + e.what());
  }
  co_return CosmosConnection(std::move(impl));
}

rt::Task<std::expected<std::vector<nlohmann::json>, std::string>> query_documents(const CosmosConnection& connection,
                                                                                  std::string database,
                                                                                  std::string container, Query query,
                                                                                  std::uint64_t max, Fanout fanout) {
  std::vector<nlohmann::json> documents;
  // take_documents passes each document to this callback, which captures the local vector by
  // reference; this holds because the frame outlives the awaited call.
  std::function<void(nlohmann::json&&)> keep = [&](nlohmann::json&& doc) { documents.push_back(std::move(doc)); };
  auto done = co_await detail::take_documents(connection.impl(), std::move(database), std::move(container),
                                              std::move(query), max, std::move(keep), fanout);
  // On failure, any documents gathered so far are dropped and only the error is returned.
  if (!done) co_return std::unexpected(done.error());
  co_return documents;
}

namespace {

// The string ids of listed records; records without one contribute nothing.
std::vector<std::string> ids_of(const std::vector<nlohmann::json>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) {
    // Records that are not objects, or whose id is missing or not a string, are skipped, so the
    // list can be shorter than the feed.
    if (!r.is_object()) continue;
    auto id = r.find("id");
    if (id != r.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace

rt::Task<std::expected<std::vector<std::string>, std::string>> list_databases(const CosmosConnection& connection) {
  auto body = detail::encode_query(Query{"SELECT * FROM dbs", {}});
  if (!body) co_return std::unexpected("query_databases: " + body.error());
  auto records = co_await detail::query_feed(connection.impl(), "dbs", std::move(*body), "Databases");
  if (!records) co_return std::unexpected("query_databases item: " + records.error());
  co_return ids_of(*records);
}

rt::Task<std::expected<std::vector<std::string>, std::string>> list_containers(const CosmosConnection& connection,
                                                                               std::string database) {
  auto body = detail::encode_query(Query{"SELECT * FROM c", {}});
  if (!body) co_return std::unexpected("query_containers: " + body.error());
  // A database's containers are queried from the "/colls" feed under its database path.
  auto records = co_await detail::query_feed(connection.impl(), detail::database_path(database) + "/colls",
                                             std::move(*body), "DocumentCollections");
  if (!records) co_return std::unexpected("query_containers item: " + records.error());
  co_return ids_of(*records);
}

}  // namespace services::cosmos

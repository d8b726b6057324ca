#pragma once
// The Cosmos DB REST client under services::cosmos: the connection's state,
// signed requests, resource feeds read to their end, and the item stream of a
// query that walks every partition key range of a container page by page.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "rt/task.hpp"
#include "services/cosmos.hpp"
#include "services/cosmos_credential.hpp"

namespace services::cosmos {

// A parsed account endpoint.
struct Endpoint {
  std::string base;   // "https://acct.documents.azure.com:443/", always ending in "/"
  std::string scope;  // "https://acct.documents.azure.com/.default"
};

// Parses an account endpoint: http:// or https://, a host, no user, query or fragment.
std::expected<Endpoint, std::string> parse_endpoint(std::string_view text);

struct CosmosConnection::Impl {
  Endpoint endpoint;
  DeveloperCredential credential;
};

// "/dbs/{db}" and "/dbs/{db}/colls/{coll}", each id percent-encoded.
std::string database_path(std::string_view database);
std::string container_path(std::string_view database, std::string_view container);

// One signed request to `path` (below the endpoint). The answer's JSON body, or
// an error text: no token, no answer, a refusal ("403 Forbidden: ..."), or an
// answer that is not JSON. `continuation` receives the answer's continuation
// token, when given.
rt::Task<std::expected<nlohmann::json, std::string>> call(const CosmosConnection::Impl& conn, std::string method,
                                                          std::string path, platform::http::Headers headers,
                                                          std::string body,
                                                          std::optional<std::string>* continuation = nullptr);

// The body of a query request; an error text when it cannot be encoded.
std::expected<std::string, std::string> encode_query(const Query& query);

// Runs an encoded query over a resource feed (databases, containers) with the
// service's default page size and reads every page; the items of the array
// member `items_key` of each page, in order.
rt::Task<std::expected<std::vector<nlohmann::json>, std::string>> query_feed(const CosmosConnection::Impl& conn,
                                                                             std::string path, std::string body,
                                                                             std::string items_key);

// The ids of a container's partition key ranges, in the service's order.
rt::Task<std::expected<std::vector<std::string>, std::string>> partition_key_ranges(
    const CosmosConnection::Impl& conn, std::string database, std::string container);

// The items of a document query over the given ranges, taken one at a time.
// A page is fetched only when every item of the previous one has been taken.
// Runs `query` over the whole container (every partition key range) with the
// page size `max` and hands each document, in the order delivered, to `take`
// until `max` were taken or the result ends. Error texts carry the step prefix
// ("container_client: ", "query_items: ", "query_items item: ").
rt::Task<std::expected<void, std::string>> take_documents(const CosmosConnection::Impl& conn, std::string database,
                                                          std::string container, Query query, std::uint64_t max,
                                                          std::function<void(nlohmann::json&&)> take);

class ItemStream {
 public:
  ItemStream(const CosmosConnection::Impl& conn, std::string docs_path, std::string body, std::uint32_t page_size,
             std::vector<std::string> ranges);

  // The next item, none at the end, or the error of the page request.
  rt::Task<std::expected<std::optional<nlohmann::json>, std::string>> next();

 private:
  const CosmosConnection::Impl& conn_;
  std::string docs_path_, body_;
  std::uint32_t page_size_;
  std::vector<std::string> ranges_;
  std::size_t range_ = 0;
  std::optional<std::string> continuation_;
  std::deque<nlohmann::json> buffer_;
};

}  // namespace services::cosmos

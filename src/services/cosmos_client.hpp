#pragma once
// The Cosmos DB REST client under services::cosmos: the connection's state,
// signed requests (sent again when the service throttles), resource feeds read
// to their end, and the item streams of a query: one that the service's
// gateway runs over the whole container, and one that walks every partition
// key range of a container itself, across splits and merges. Private to
// services/: all but the connection's state is in services::cosmos::detail,
// and everything declared here is defined in cosmos_client.cpp.
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "rt/executor.hpp"
#include "rt/task.hpp"
#include "services/cosmos.hpp"
#include "services/cosmos_credential.hpp"

namespace services::cosmos {
namespace detail {

// A parsed account endpoint.
struct Endpoint {
  std::string base;   // "https://acct.documents.azure.com:443/", always ending in "/"
  std::string scope;  // "https://acct.documents.azure.com/.default"
};

// Parses an account endpoint: https://, or http:// for a loopback host only
// (127.0.0.0/8, ::1, localhost: local emulators and test servers), since the
// token would travel in the clear; a host, no user, query or fragment.
std::expected<Endpoint, std::string> parse_endpoint(std::string_view text);

// "/dbs/{db}" and "/dbs/{db}/colls/{coll}", each id percent-encoded (the dots
// of an id "." or ".." too, so that no dot-segment ever reaches a path).
std::string database_path(std::string_view database);
std::string container_path(std::string_view database, std::string_view container);

// ---- refused requests sent again ------------------------------------------------

// Like the official clients by default: a throttled request (429) is sent
// again up to 9 times, a 449 (retry with) up to 3 times, with at most 30 s of
// waiting for one request in all.
inline constexpr int MAX_THROTTLE_RETRIES = 9;
inline constexpr int MAX_RETRY_WITH_RETRIES = 3;
inline constexpr std::chrono::milliseconds MAX_RETRY_WAIT{30'000};
// The waits when the answer names none (x-ms-retry-after-ms): 100 ms, doubled
// each time, at most 5 s.
inline constexpr std::chrono::milliseconds FIRST_BACKOFF{100};
inline constexpr std::chrono::milliseconds MAX_BACKOFF{5'000};

// How long one request waits before it is sent again.
class RetryPolicy {
 public:
  // The wait before sending again after an answer with `status`, whose
  // x-ms-retry-after-ms header is `retry_after_ms` (nullptr when absent); none
  // when the request is not sent again.
  std::optional<std::chrono::milliseconds> next(long status, const std::string* retry_after_ms);

 private:
  int throttled_ = 0, retry_with_ = 0;
  std::chrono::milliseconds waited_{0};
};

// Why a request failed: its text, and for a refusal the status and the
// service's sub-status (x-ms-substatus; 0 when absent). `unreadable` marks an
// answer that came but cannot be read (not JSON, too deep, a number outside
// the double range); without a status and without it, no answer came.
struct CallError {
  std::string text;
  long status = 0;
  long substatus = 0;
  bool unreadable = false;
};

// A 410 on a query that the gateway runs over the whole container: the
// gateway met a partition that moved, and the same page is asked again, within
// the official clients' bounds: a stale name cache (410/1000) and a partition
// key range that is gone (410/1002) once each, at once; any other 410 (0,
// 1007 a split completing, 1008 a migration completing) after 1 s, doubled
// each time up to 15 s, within 30 s of waiting in all (1, 2, 4, 8 and 15 s).
inline constexpr std::chrono::milliseconds FIRST_GONE_BACKOFF{1'000};
inline constexpr std::chrono::milliseconds MAX_GONE_BACKOFF{15'000};
inline constexpr std::chrono::milliseconds MAX_GONE_WAIT{30'000};

// How long one page request of the gateway's query waits before it is sent
// again after a 410 with `substatus`; none when it is not sent again.
class GoneRetry {
 public:
  std::optional<std::chrono::milliseconds> next(long substatus);

 private:
  bool stale_name_ = false, range_gone_ = false;
  int backoffs_ = 0;
  std::chrono::milliseconds waited_{0};
};

// The throttling budget of one operation: the requests of one connection (one
// scan, one follow, one suggestion lookup) share it. Once one of them has been
// refused for good, its retries used up, the budget is spent and the operation
// sends nothing more: each of its requests still to be sent, or waiting to be
// sent again, fails at once with that refusal. So a service that throttles
// every request ends the whole operation within one request's retries.
// Main thread only.
class ThrottleBudget {
  struct Sleeper;

 public:
  ThrottleBudget() = default;
  ThrottleBudget(const ThrottleBudget&) = delete;
  ThrottleBudget& operator=(const ThrottleBudget&) = delete;

  // The refusal that spent the budget; nullptr while it lasts.
  const CallError* spent() const { return spent_ ? &*spent_ : nullptr; }
  // Spends the budget on `refusal` (the first refusal stands) and ends every
  // pause under way, on a later turn of the executor.
  void spend(const CallError& refusal);

  // Waits before a request is sent again: `wait` of executor time, or less
  // when the budget is spent meanwhile. A task dropped while it waits takes
  // its timer with it.
  class Pause {
   public:
    Pause(ThrottleBudget& budget, std::chrono::milliseconds wait) : budget_(budget), wait_(wait) {}
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    ~Pause();
    bool await_ready() const noexcept { return wait_.count() <= 0 || budget_.spent() != nullptr; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() noexcept {}

   private:
    ThrottleBudget& budget_;
    std::chrono::milliseconds wait_;
    std::shared_ptr<Sleeper> sleeper_;
  };
  Pause pause(std::chrono::milliseconds wait) { return Pause(*this, wait); }

 private:
  void forget(const Sleeper* sleeper);

  std::optional<CallError> spent_;
  std::vector<std::shared_ptr<Sleeper>> sleeping_;
};

}  // namespace detail

struct CosmosConnection::Impl {
  detail::Endpoint endpoint;
  DeveloperCredential credential;
  // Every request holds a permit of it while in flight; shared by the
  // connections of one window.
  std::shared_ptr<rt::Semaphore> gate;
  // The throttling budget of the operation that holds the connection.
  std::unique_ptr<detail::ThrottleBudget> budget = std::make_unique<detail::ThrottleBudget>();
};

namespace detail {

// ---- requests -------------------------------------------------------------------

// One signed request to `path` (below the endpoint), sent again as RetryPolicy
// says, within the connection's throttling budget: a throttled request whose
// retries are used up spends it, and once it is spent nothing is sent. Each
// sending holds a permit of the connection's gate while it is in flight (not
// while it waits to be sent again). The answer's JSON body (a lone surrogate
// escape in it read as U+FFFD), or the error: no token, no answer, a refusal
// ("403 Forbidden: ..."), the refusal that spent the budget, or an answer that
// is not JSON or holds a number outside the double range. `continuation`
// receives the answer's continuation token, when given.
rt::Task<std::expected<nlohmann::json, CallError>> call(const CosmosConnection::Impl& conn, std::string method,
                                                        std::string path, platform::http::Headers headers,
                                                        std::string body,
                                                        std::optional<std::string>* continuation = nullptr);

// The body of a query request; an error text when it cannot be encoded.
std::expected<std::string, std::string> encode_query(const Query& query);

// A listing that has not ended after this many pages is given up.
inline constexpr int MAX_LISTING_PAGES = 1000;
// A query stream whose service has sent this many pages in a row without an
// item, each promising more, is given up.
inline constexpr int MAX_EMPTY_PAGES = 100;
// A query stream re-reads its container's partition key ranges at most this often.
inline constexpr int MAX_RANGE_REFRESHES = 16;

// Runs an encoded query over a resource feed (databases, containers) with the
// service's default page size and reads every page; the items of the array
// member `items_key` of each page, in order.
rt::Task<std::expected<std::vector<nlohmann::json>, std::string>> query_feed(const CosmosConnection::Impl& conn,
                                                                             std::string path, std::string body,
                                                                             std::string items_key);

// One partition key range: its id and the effective partition keys it covers,
// from `min` (inclusive) to `max` (exclusive), as upper-case hex texts.
struct PartitionKeyRange {
  std::string id, min, max;
  bool operator==(const PartitionKeyRange&) const = default;
};

// A container's partition key ranges, in the service's order. An id written
// as a number is read as its text; missing bounds read as the whole key space.
rt::Task<std::expected<std::vector<PartitionKeyRange>, std::string>> partition_key_ranges(
    const CosmosConnection::Impl& conn, std::string database, std::string container);

// Runs `query` over the whole container with the page size `max` and hands
// each document, in the order delivered, to `take` until `max` were taken or
// the result ends. With Fanout::Gateway the service's gateway runs it over
// every partition, in one round trip before the first page; a query that the
// gateway refuses goes the way of Fanout::Ranges, over the container's
// partition key ranges. Error texts carry the step prefix ("container_client:
// ", "query_items: ", "query_items item: ").
rt::Task<std::expected<void, std::string>> take_documents(const CosmosConnection::Impl& conn, std::string database,
                                                          std::string container, Query query, std::uint64_t max,
                                                          std::function<void(nlohmann::json&&)> take,
                                                          Fanout fanout = Fanout::Gateway);

// The items of a document query that the service's gateway runs over the
// whole container (x-ms-documentdb-query-enablecrosspartition, no range),
// taken one at a time. A page is fetched only when every item of the previous
// one has been taken. A 410 asks the same page again as GoneRetry says, within
// the operation's throttling budget. When the gateway refuses the query before
// its first page (400 with sub-status 1004: it cannot run TOP, ORDER BY,
// OFFSET/LIMIT, DISTINCT, GROUP BY or aggregates across partitions itself),
// refused() says so and nothing was taken. Error texts carry the step prefix:
// when the first request got no answer, or the service refused access to the
// container or knows none of that name (401, 403, 404), the failure is the
// container's ("container_client: "), as the range listing's is on the other
// path; the rest is reading items ("query_items item: ").
class GatewayStream {
 public:
  GatewayStream(const CosmosConnection::Impl& conn, std::string_view database, std::string_view container,
                std::string body, std::uint32_t page_size);

  // The next item, none at the end, or the error of the page request.
  rt::Task<std::expected<std::optional<nlohmann::json>, std::string>> next();
  bool refused() const { return refused_; }

 private:
  const CosmosConnection::Impl& conn_;
  std::string docs_path_, body_;
  std::uint32_t page_size_;
  std::optional<std::string> continuation_;
  bool started_ = false, done_ = false, refused_ = false;
  std::deque<nlohmann::json> buffer_;
  int empty_pages_ = 0;
};

// The items of a document query over a container's ranges, taken one at a
// time. A page is fetched only when every item of the previous one has been
// taken. A range that has split or merged (410 with sub-status 1002, 1007 or
// 1008) is carried on over the ranges that cover it now, from the same
// continuation, so that no document is read twice or lost. Error texts carry
// the step prefix ("query_items item: ").
class ItemStream {
 public:
  ItemStream(const CosmosConnection::Impl& conn, std::string database, std::string container, std::string body,
             std::uint32_t page_size, std::vector<PartitionKeyRange> ranges);

  // The next item, none at the end, or the error of the page request.
  rt::Task<std::expected<std::optional<nlohmann::json>, std::string>> next();

 private:
  // What is left to read of one range: the whole range, or, after a merge,
  // the part of a larger range that an older range covered.
  struct Piece {
    std::string range, min, max;
    bool narrowed = false;  // sent with its bounds (x-ms-start-epk, x-ms-end-epk)
    std::optional<std::string> continuation;
  };
  // Replaces the first piece by the pieces of `now` that cover it.
  bool cover_first(const std::vector<PartitionKeyRange>& now);

  const CosmosConnection::Impl& conn_;
  std::string database_, container_, docs_path_, body_;
  std::uint32_t page_size_;
  std::deque<Piece> pieces_;
  std::deque<nlohmann::json> buffer_;
  int empty_pages_ = 0, refreshes_ = 0;
};

}  // namespace detail
}  // namespace services::cosmos

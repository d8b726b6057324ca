/*
 * Sends signed, retried requests to one Cosmos DB account and reads query results from them. call
 * is the one place a request is built: it gets a token, holds a gate permit while the request is
 * in flight, sends 429 and 449 answers again as RetryPolicy says with pauses from the connection's
 * ThrottleBudget, and parses the JSON body after a depth check. query_feed and
 * partition_key_ranges follow continuation tokens to the end of a listing, while GatewayStream and
 * ItemStream fetch one page at a time into a buffer and hand items out singly. take_documents
 * tries the gateway stream first and walks the partition key ranges only when the gateway refuses
 * the query before any item was taken. The state that requests share, the throttling budget and
 * the gate, lives on the connection's Impl.
 */
#include "services/cosmos_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>

#include "platform/json.hpp"
#include "platform/text.hpp"

namespace services::cosmos::detail {
namespace {

// Sent as the x-ms-version header of every request, which picks the REST API version the service
// answers in.
constexpr std::string_view API_VERSION = "2018-12-31";
constexpr std::string_view USER_AGENT = "qor-tracing/0.1.14";
// The most a single request may take; the service answers within seconds.
constexpr std::chrono::seconds REQUEST_TIMEOUT{60};
// Deeper answers are refused before anything walks them.
constexpr int MAX_NESTING = 512;

// Lowers only the bytes A to Z, so the result does not depend on the locale and non-ASCII bytes
// pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Keeps only unreserved URL characters (letters, digits, "-", ".", "_", "~") and writes every
// other byte as %XX in upper-case hex; for example "a b/c" becomes "a%20b%2Fc", so a "/" inside an
// id never adds a path level.
std::string percent_encode(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  // "." and ".." would be dot-segments of the path, which address the level above.
  if (s == "." || s == "..") return s.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // c is unsigned, so c >> 4 (high nibble) and c & 15 (low nibble) both index 0 to 15 of HEX.
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// "Tue, 01 Nov 1994 08:12:31 GMT", independent of the locale.
std::string http_date() {
  static constexpr std::array<const char*, 7> DAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // gmtime_r fills a caller-owned tm in UTC, and the day and month names come from the fixed
  // tables rather than strftime, which would follow the locale.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The date is 29 characters, such as the example above, so 40 bytes leave room for the
  // terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[tm.tm_wday], tm.tm_mday,
                MONTHS[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The deepest nesting of arrays and objects in a JSON text (strings skipped).
int nesting(std::string_view text) {
  // The backslash flag makes an escaped quote inside a string not end it; for {"a":[1,"]["]} the
  // result is 2, since the brackets inside the string are skipped. A stray closer only lowers
  // depth, and the parser reports malformed text later.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::expected<nlohmann::json, std::string> parse_answer(std::string& body) {
  // A single linear scan without recursion, so an answer nested too deeply is refused before the
  // recursive parser starts.
  if (nesting(body) > MAX_NESTING) {
    return std::unexpected("the service's answer is nested more than " + std::to_string(MAX_NESTING) +
                           " levels deep");
  }
  // The service keeps and returns the lone surrogates that JavaScript writes
  // for a string cut inside a character; they read as U+FFFD.
  platform::json::mend_lone_surrogates(body);
  // parse_error and out_of_range both derive from nlohmann::json::exception, so the general
  // handler must stay last or it would catch them first.
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(std::string("the service's answer is not JSON: ") + e.what());
  } catch (const nlohmann::json::out_of_range&) {
    // 1e400 and the like: JSON allows them, a double cannot hold them.
    return std::unexpected(std::string("the service's answer holds a number outside the double range"));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("the service's answer cannot be read: ") + e.what());
  }
}

// 127.0.0.0/8, ::1 and localhost, as curl's URL parser writes the host.
bool loopback_host(std::string_view host) {
  if (ascii_lower(host) == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr v6{};
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

// A missing or unreadable x-ms-substatus leaves value at 0, because from_chars does not write on
// failure; text after the leading digits is ignored, so "1002x" reads as 1002.
long substatus_of(const platform::http::Response& answer) {
  const std::string* text = answer.header("x-ms-substatus");
  long value = 0;
  if (text != nullptr) std::from_chars(text->data(), text->data() + text->size(), value);
  return value;
}

// The wait an x-ms-retry-after-ms header names: whole milliseconds; none when
// absent or unreadable.
std::optional<std::chrono::milliseconds> named_wait(const std::string* header) {
  // The whole header must be digits: "250" gives 250 ms, while "250ms" fails because the parse
  // stops short of the end, and "-5" parses but is refused by the sign check.
  if (header == nullptr || header->empty()) return std::nullopt;
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), ms);
  if (ec != std::errc() || end != header->data() + header->size() || ms < 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// attempt 1 gives 100 ms, 2 gives 200 ms and 6 gives 3200 ms; 7 doubles to 6400 ms and is capped
// at 5000. Doubling stops once the cap is reached, so a large attempt cannot overflow.
std::chrono::milliseconds backoff(int attempt) {
  std::chrono::milliseconds wait = FIRST_BACKOFF;
  for (int i = 1; i < attempt && wait < MAX_BACKOFF; ++i) wait *= 2;
  return std::min(wait, MAX_BACKOFF);
}

std::string curl_url_error(CURLUcode code) { return curl_url_strerror(code); }

}  // namespace

std::expected<Endpoint, std::string> parse_endpoint(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::unexpected(std::string("out of memory"));
  const std::string input(text);
  // Checked before curl sees the text, so any space, tab or line break is refused whatever the URL
  // parser would make of it.
  if (input.find_first_of(" \t\r\n") != std::string::npos) return std::unexpected(std::string("white space in the address"));
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, input.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(curl_url_error(rc));
  }
  // Gives nullopt both when the part is absent and when curl fails to return it, and frees curl's
  // copy after taking it.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  const std::string scheme = ascii_lower(part(CURLUPART_SCHEME).value_or(""));
  if (scheme != "https" && scheme != "http") {
    return std::unexpected("unsupported scheme " + scheme + " (an account endpoint starts with https://)");
  }
  const std::string host = part(CURLUPART_HOST).value_or("");
  if (host.empty()) return std::unexpected(std::string("no host"));
  if (scheme == "http" && !loopback_host(host)) {
    return std::unexpected("the token would travel in the clear: an endpoint other than a loopback host needs https://");
  }
  // Any user, query or fragment refuses the endpoint, since base is later joined to request paths
  // by plain concatenation.
  if (part(CURLUPART_USER)) return std::unexpected(std::string("user name in the address"));
  if (part(CURLUPART_QUERY)) return std::unexpected(std::string("query in the address"));
  if (part(CURLUPART_FRAGMENT)) return std::unexpected(std::string("fragment in the address"));

  std::string path = part(CURLUPART_PATH).value_or("/");
  if (path.empty() || path.back() != '/') path += '/';
  std::string base = scheme + "://" + host;
  if (auto port = part(CURLUPART_PORT)) base += ":" + *port;
  base += path;
  return Endpoint{base, scheme + "://" + host + "/.default"};
}

// No leading slash, because base always ends in "/" and call joins the two as base + path.
std::string database_path(std::string_view database) { return "dbs/" + percent_encode(database); }

std::string container_path(std::string_view database, std::string_view container) {
  return database_path(database) + "/colls/" + percent_encode(container);
}

// Each status keeps its own count but waited_ is shared, so 429s and 449s together wait at most
// MAX_RETRY_WAIT. Without a header three 429s wait 100, 200 and 400 ms; a refused wait advances
// neither the count nor waited_.
std::optional<std::chrono::milliseconds> RetryPolicy::next(long status, const std::string* retry_after_ms) {
  int* count = nullptr;
  int limit = 0;
  if (status == 429) {
    count = &throttled_;
    limit = MAX_THROTTLE_RETRIES;
  } else if (status == 449) {
    count = &retry_with_;
    limit = MAX_RETRY_WITH_RETRIES;
  } else {
    return std::nullopt;
  }
  if (*count >= limit) return std::nullopt;
  const std::chrono::milliseconds wait = named_wait(retry_after_ms).value_or(backoff(*count + 1));
  // waited_ never exceeds MAX_RETRY_WAIT, so the subtraction is never negative, and a huge header
  // value is compared without being added to waited_.
  if (wait > MAX_RETRY_WAIT - waited_) return std::nullopt;
  ++*count;
  waited_ += wait;
  return wait;
}

// Sub-statuses 1000 and 1002 each allow one immediate resend, and that 0 ms wait does not count
// toward waited_. Any other 410 waits 1, 2, 4, 8 and then 15 s (16 capped), 30 s in all; a sixth
// would need 15 s with none left, so it gives none.
std::optional<std::chrono::milliseconds> GoneRetry::next(long substatus) {
  if (substatus == 1000 || substatus == 1002) {
    bool& sent_again = substatus == 1000 ? stale_name_ : range_gone_;
    if (sent_again) return std::nullopt;
    sent_again = true;
    return std::chrono::milliseconds(0);
  }
  std::chrono::milliseconds wait = FIRST_GONE_BACKOFF;
  for (int i = 0; i < backoffs_ && wait < MAX_GONE_BACKOFF; ++i) wait *= 2;
  wait = std::min(wait, MAX_GONE_BACKOFF);
  if (wait > MAX_GONE_WAIT - waited_) return std::nullopt;
  ++backoffs_;
  waited_ += wait;
  return wait;
}

// A pause under way: the task that waits and its timer.
struct ThrottleBudget::Sleeper {
  std::coroutine_handle<> waiting;
  rt::Executor* executor = nullptr;
  rt::TimerId timer = 0;
  bool gone = false;  // the pause is over or its task was dropped
};

// Only the first refusal is kept. sleeping_ is emptied by exchange before the loop, so a forget
// called while the loop runs finds nothing to erase and cannot disturb the iteration.
void ThrottleBudget::spend(const CallError& refusal) {
  if (spent_) return;
  spent_ = refusal;
  for (std::shared_ptr<Sleeper>& sleeper : std::exchange(sleeping_, {})) {
    sleeper->executor->cancel_timer(sleeper->timer);
    // Zeroed so that a later ~Pause does not cancel the timer a second time.
    sleeper->timer = 0;
    // Not inside the request that spent the budget: the woken ones end their
    // own operations' steps, which may drop that request.
    sleeper->executor->post([sleeper] {
      // A Pause destroyed before this posted task runs has already set gone, so its dropped
      // coroutine is not resumed; the captured shared_ptr keeps the Sleeper alive until then.
      if (sleeper->gone) return;
      sleeper->gone = true;
      sleeper->waiting.resume();
    });
  }
}

// Removes by identity; does nothing when spend has already emptied the list.
void ThrottleBudget::forget(const Sleeper* sleeper) {
  std::erase_if(sleeping_, [&](const std::shared_ptr<Sleeper>& s) { return s.get() == sleeper; });
}

// The Sleeper is shared by this Pause, the budget's list and any wake that spend posts, so it
// outlives whichever of them ends first.
void ThrottleBudget::Pause::await_suspend(std::coroutine_handle<> h) {
  sleeper_ = std::make_shared<Sleeper>();
  sleeper_->waiting = h;
  sleeper_->executor = &rt::current();
  // The callback reaches the Sleeper through this Pause, which lives in the suspended coroutine's
  // frame; the destructor cancels a pending timer before that frame goes. Setting gone before
  // resume makes the destructor that runs afterwards do nothing.
  sleeper_->timer = sleeper_->executor->add_timer(wait_, [this] {
    sleeper_->timer = 0;
    sleeper_->gone = true;
    budget_.forget(sleeper_.get());
    sleeper_->waiting.resume();
  });
  budget_.sleeping_.push_back(sleeper_);
}

ThrottleBudget::Pause::~Pause() {
  // sleeper_ is null when await_ready was true and the task never suspended.
  if (!sleeper_ || sleeper_->gone) return;
  // Dropped while it waits.
  sleeper_->gone = true;
  // After spend the timer is already 0 while the posted wake is still pending; setting gone above
  // is what stops that wake.
  if (sleeper_->timer != 0) sleeper_->executor->cancel_timer(sleeper_->timer);
  budget_.forget(sleeper_.get());
}

namespace {

bool throttled(long status) { return status == 429 || status == 449; }

}  // namespace

// Each turn of the loop builds the request anew, with a fresh token and x-ms-date, from copies of
// headers and body, because the request is moved into send. The budget is checked before the token
// is fetched.
rt::Task<std::expected<nlohmann::json, CallError>> call(const CosmosConnection::Impl& conn, std::string method,
                                                        std::string path, platform::http::Headers headers,
                                                        std::string body,
                                                        std::optional<std::string>* continuation) {
  ThrottleBudget& budget = *conn.budget;
  RetryPolicy retry;
  for (;;) {
    if (const CallError* spent = budget.spent()) co_return std::unexpected(*spent);
    auto token = co_await conn.credential.token(conn.endpoint.scope);
    if (!token) co_return std::unexpected(CallError{token.error()});

    platform::http::Request request;
    request.method = method;
    request.url = conn.endpoint.base + path;
    request.body = body;
    request.timeout = REQUEST_TIMEOUT;
    request.headers = headers;
    // The whole value, signature included, is percent-encoded, so its "=" and "&" go out as %3D
    // and %26.
    request.headers.emplace_back("authorization", percent_encode("type=aad&ver=1.0&sig=" + *token));
    request.headers.emplace_back("x-ms-version", std::string(API_VERSION));
    request.headers.emplace_back("x-ms-date", http_date());
    request.headers.emplace_back("accept", "application/json");
    request.headers.emplace_back("user-agent", std::string(USER_AGENT));

    // Starts as an empty error only to hold a value; the block below either returns or assigns it.
    std::expected<platform::http::Response, std::string> answer = std::unexpected(std::string());
    {
      rt::Semaphore::Permit in_flight;
      if (conn.gate) in_flight = co_await conn.gate->acquire();
      // Spent while this one waited for its turn.
      if (const CallError* spent = budget.spent()) co_return std::unexpected(*spent);
      answer = co_await platform::http::send(std::move(request));
    }
    // Failure without an answer has status 0 and is not marked unreadable, which
    // container_unreached reads as the container not being reached.
    if (!answer) co_return std::unexpected(CallError{answer.error()});
    if (!answer->ok()) {
      // Only when RetryPolicy gives up does a 429 or 449 spend the budget; any other refusal ends
      // just this request.
      if (auto wait = retry.next(answer->status, answer->header("x-ms-retry-after-ms"))) {
        co_await budget.pause(*wait);
        continue;
      }
      CallError refused{platform::http::status_error(*answer), answer->status, substatus_of(*answer)};
      if (throttled(answer->status)) budget.spend(refused);
      co_return std::unexpected(std::move(refused));
    }
    auto doc = parse_answer(answer->body);
    // Marked unreadable so that, with its status of 0, it is not mistaken for a missing answer.
    if (!doc) co_return std::unexpected(CallError{doc.error(), 0, 0, true});
    // Set or reset on every successful page, and an empty header counts as none, so a caller's
    // loop ends on the last page.
    if (continuation != nullptr) {
      const std::string* next = answer->header("x-ms-continuation");
      if (next != nullptr && !next->empty()) *continuation = *next;
      else continuation->reset();
    }
    co_return std::move(*doc);
  }
}

// A name without "@" fails before anything is encoded. dump throws on a string that is not valid
// UTF-8, which the catch turns into an error text.
std::expected<std::string, std::string> encode_query(const Query& query) {
  nlohmann::json params = nlohmann::json::array();
  for (const auto& [name, value] : query.parameters) {
    if (!name.starts_with('@')) return std::unexpected("parameter name " + name + " does not start with @");
    params.push_back({{"name", name}, {"value", value}});
  }
  try {
    return nlohmann::json{{"query", query.text}, {"parameters", std::move(params)}}.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("the query cannot be encoded: ") + e.what());
  }
}

namespace {

// The headers of every query POST; enablecrosspartition lets the gateway run the query over all
// partitions when no range id is added.
platform::http::Headers query_headers() {
  return {{"content-type", "application/query+json"},
          {"x-ms-documentdb-isquery", "True"},
          {"x-ms-documentdb-query-enablecrosspartition", "True"}};
}

// Appends the items of `page`'s array member `key` to `out`.
std::expected<void, std::string> take_items(nlohmann::json& page, const std::string& key,
                                            std::deque<nlohmann::json>& out) {
  // A page that is not an object and a member that is missing or not an array give the same error;
  // items are moved out of the page, which is not used again.
  if (!page.is_object()) return std::unexpected("the service's answer has no " + key + " list");
  auto it = page.find(key);
  if (it == page.end() || !it->is_array()) return std::unexpected("the service's answer has no " + key + " list");
  for (auto& item : *it) out.push_back(std::move(item));
  return {};
}

// Takes the documents of one page of a query stream into `buffer`. Pages
// without an item that promise more (`more`) are allowed, but not for ever.
std::expected<void, std::string> take_page(nlohmann::json& page, bool more, std::deque<nlohmann::json>& buffer,
                                           int& empty_pages) {
  // Counts only consecutive empty pages that promise more: the hundredth in a row fails. A page
  // with items, or an empty last page, resets the count.
  const std::size_t before = buffer.size();
  if (auto ok = take_items(page, "Documents", buffer); !ok) return ok;
  if (buffer.size() == before && more) {
    if (++empty_pages >= MAX_EMPTY_PAGES) {
      return std::unexpected("the service sent " + std::to_string(MAX_EMPTY_PAGES) + " pages in a row without an item");
    }
  } else {
    empty_pages = 0;
  }
  return {};
}

// A failure of a query's first request that says the container could not be
// had: no answer came, or the service refused access to it or knows no such
// container. On the ranges path the range listing meets these first.
bool container_unreached(const CallError& e) {
  // Checked first because an unreadable answer also has status 0.
  if (e.unreadable) return false;
  return e.status == 0 || e.status == 401 || e.status == 403 || e.status == 404;
}

// The gateway cannot run this query over every partition itself.
bool gateway_refused(const CallError& e) { return e.status == 400 && e.substatus == 1004; }

std::string listing_without_end() {
  return "the listing did not end after " + std::to_string(MAX_LISTING_PAGES) + " pages";
}

// A range that has split or merged since it was listed.
bool range_gone(const CallError& e) {
  // A 410 with sub-status 0 or 1000 is not counted here, so ItemStream does not refresh its ranges
  // on those.
  return e.status == 410 && (e.substatus == 1002 || e.substatus == 1007 || e.substatus == 1008);
}

// A listed range; its id may be written as a number.
std::optional<PartitionKeyRange> range_of(const nlohmann::json& r) {
  // An id of 3 becomes "3" through dump; a missing minInclusive reads as "" and a missing
  // maxExclusive as "FF", the two ends of the key space. Unusable entries give nullopt and are
  // skipped.
  if (!r.is_object()) return std::nullopt;
  auto id = r.find("id");
  if (id == r.end()) return std::nullopt;
  PartitionKeyRange range;
  if (id->is_string()) range.id = id->get<std::string>();
  else if (id->is_number_integer()) range.id = id->dump();
  else return std::nullopt;
  auto bound = [&](const char* key, const char* missing) {
    auto b = r.find(key);
    return b != r.end() && b->is_string() ? b->get<std::string>() : std::string(missing);
  };
  range.min = bound("minInclusive", "");
  range.max = bound("maxExclusive", "FF");
  return range;
}

}  // namespace

rt::Task<std::expected<std::vector<nlohmann::json>, std::string>> query_feed(const CosmosConnection::Impl& conn,
                                                                             std::string path, std::string body,
                                                                             std::string items_key) {
  std::deque<nlohmann::json> items;
  std::optional<std::string> continuation;
  int pages = 0;
  do {
    // Counted before each request, so at most MAX_LISTING_PAGES requests are sent; the next one
    // fails instead.
    if (++pages > MAX_LISTING_PAGES) co_return std::unexpected(listing_without_end());
    auto headers = query_headers();
    if (continuation) headers.emplace_back("x-ms-continuation", *continuation);
    auto page = co_await call(conn, "POST", path, std::move(headers), body, &continuation);
    if (!page) co_return std::unexpected(std::move(page.error().text));
    if (auto ok = take_items(*page, items_key, items); !ok) co_return std::unexpected(ok.error());
  } while (continuation);
  co_return std::vector<nlohmann::json>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

// A plain GET without the query headers. Entries range_of cannot read are dropped silently, so
// only a listing with no usable range fails.
rt::Task<std::expected<std::vector<PartitionKeyRange>, std::string>> partition_key_ranges(
    const CosmosConnection::Impl& conn, std::string database, std::string container) {
  const std::string path = container_path(database, container) + "/pkranges";
  std::vector<PartitionKeyRange> found;
  std::optional<std::string> continuation;
  int pages = 0;
  do {
    if (++pages > MAX_LISTING_PAGES) co_return std::unexpected(listing_without_end());
    platform::http::Headers headers;
    if (continuation) headers.emplace_back("x-ms-continuation", *continuation);
    auto page = co_await call(conn, "GET", path, std::move(headers), "", &continuation);
    if (!page) co_return std::unexpected(std::move(page.error().text));
    std::deque<nlohmann::json> ranges;
    if (auto ok = take_items(*page, "PartitionKeyRanges", ranges); !ok) co_return std::unexpected(ok.error());
    for (const auto& r : ranges) {
      if (auto range = range_of(r)) found.push_back(std::move(*range));
    }
  } while (continuation);
  if (found.empty()) co_return std::unexpected(std::string("the container has no partition key ranges"));
  co_return found;
}

ItemStream::ItemStream(const CosmosConnection::Impl& conn, std::string database, std::string container,
                       std::string body, std::uint32_t page_size, std::vector<PartitionKeyRange> ranges)
    : conn_(conn),
      database_(std::move(database)),
      container_(std::move(container)),
      docs_path_(container_path(database_, container_) + "/docs"),
      body_(std::move(body)),
      page_size_(page_size) {
  // Every listed range starts as a whole piece, not narrowed and without a continuation, in the
  // service's order.
  for (auto& r : ranges) pieces_.push_back(Piece{std::move(r.id), std::move(r.min), std::move(r.max), false, {}});
}

// Old piece ["10","20") with continuation C, now ranges ["00","15") and ["15","30"): both overlap,
// they reach both ends and meet at "15", so the pieces become ["10","15") and ["15","20"), both
// narrowed and both resuming from C. Bounds are compared as texts.
bool ItemStream::cover_first(const std::vector<PartitionKeyRange>& now) {
  // Moved out before pop_front, which would end the front reference; on false the old piece is
  // already removed and next() fails.
  const Piece gone = std::move(pieces_.front());
  pieces_.pop_front();
  std::vector<const PartitionKeyRange*> covering;
  for (const auto& r : now) {
    if (r.min < gone.max && gone.min < r.max) covering.push_back(&r);
  }
  std::sort(covering.begin(), covering.end(), [](const auto* a, const auto* b) { return a->min < b->min; });
  // False when no range overlaps, or the overlapping ones do not reach from gone.min to gone.max.
  if (covering.empty() || covering.front()->min > gone.min || covering.back()->max < gone.max) return false;
  for (std::size_t i = 1; i < covering.size(); ++i) {
    if (covering[i]->min != covering[i - 1]->max) return false;  // a gap: documents would be lost
  }
  // In the order of the key space, each from where the old range had got to.
  for (auto it = covering.rbegin(); it != covering.rend(); ++it) {
    const PartitionKeyRange& r = **it;
    Piece piece{r.id, std::max(r.min, gone.min), std::min(r.max, gone.max), false, gone.continuation};
    piece.narrowed = piece.min != r.min || piece.max != r.max;
    pieces_.push_front(std::move(piece));
  }
  return true;
}

// Each turn of the loop sends one request for the front piece, until the buffer holds an item or
// no piece is left. refreshes_ counts across the whole stream, not per range.
rt::Task<std::expected<std::optional<nlohmann::json>, std::string>> ItemStream::next() {
  auto fail = [](std::string text) { return std::unexpected("query_items item: " + std::move(text)); };
  while (buffer_.empty()) {
    if (pieces_.empty()) co_return std::optional<nlohmann::json>();
    Piece& piece = pieces_.front();
    auto headers = query_headers();
    headers.emplace_back("x-ms-documentdb-partitionkeyrangeid", piece.range);
    headers.emplace_back("x-ms-max-item-count", std::to_string(page_size_));
    if (piece.continuation) headers.emplace_back("x-ms-continuation", *piece.continuation);
    if (piece.narrowed) {
      headers.emplace_back("x-ms-start-epk", piece.min);
      headers.emplace_back("x-ms-end-epk", piece.max);
    }
    std::optional<std::string> continuation;
    auto page = co_await call(conn_, "POST", docs_path_, std::move(headers), body_, &continuation);
    if (!page) {
      CallError& e = page.error();
      // The increment runs only for a range_gone error, because of the short-circuit, so other
      // failures do not use up refreshes.
      if (!range_gone(e) || ++refreshes_ > MAX_RANGE_REFRESHES) co_return fail(std::move(e.text));
      // The range has split or merged: carry on over the ranges that cover it now.
      auto now = co_await partition_key_ranges(conn_, database_, container_);
      if (!now) co_return fail(std::move(now.error()));
      if (!cover_first(*now)) co_return fail(e.text + " (no partition key ranges cover the old one)");
      continue;
    }
    // The page's continuation is what tells an empty page that promises more from an empty last
    // page.
    if (auto ok = take_page(*page, continuation.has_value(), buffer_, empty_pages_); !ok) co_return fail(ok.error());
    // Without a continuation this range is done; the next page comes from the next one.
    if (continuation) piece.continuation = std::move(continuation);
    else pieces_.pop_front();
  }
  // Items come out in the order the pages delivered them.
  nlohmann::json item = std::move(buffer_.front());
  buffer_.pop_front();
  co_return std::optional<nlohmann::json>(std::move(item));
}

GatewayStream::GatewayStream(const CosmosConnection::Impl& conn, std::string_view database,
                             std::string_view container, std::string body, std::uint32_t page_size)
    : conn_(conn), docs_path_(container_path(database, container) + "/docs"), body_(std::move(body)),
      page_size_(page_size) {}

// Each page starts with a fresh GoneRetry, so its bounds apply to one page at a time. The pause on
// a 410 goes through the budget, so a spent budget cuts it short, and the next call returns the
// refusal that spent it.
rt::Task<std::expected<std::optional<nlohmann::json>, std::string>> GatewayStream::next() {
  while (buffer_.empty()) {
    if (done_) co_return std::optional<nlohmann::json>();
    std::optional<std::string> continuation;
    std::expected<nlohmann::json, CallError> page = std::unexpected(CallError{});
    for (GoneRetry gone;;) {
      auto headers = query_headers();
      headers.emplace_back("x-ms-max-item-count", std::to_string(page_size_));
      if (continuation_) headers.emplace_back("x-ms-continuation", *continuation_);
      page = co_await call(conn_, "POST", docs_path_, std::move(headers), body_, &continuation);
      // call writes the local continuation only on success, so it holds this page's token and not
      // one from a failed attempt.
      if (page || page.error().status != 410) break;
      auto wait = gone.next(page.error().substatus);
      if (!wait) break;
      co_await conn_.budget->pause(*wait);
    }
    if (!page) {
      CallError& e = page.error();
      // Only before the first page: once started, a 1004 is reported as an item error and
      // refused() stays false.
      if (!started_ && gateway_refused(e)) {
        refused_ = true;
        co_return std::unexpected("query_items: " + std::move(e.text));
      }
      co_return std::unexpected((!started_ && container_unreached(e) ? "container_client: " : "query_items item: ") +
                                std::move(e.text));
    }
    started_ = true;
    if (auto ok = take_page(*page, continuation.has_value(), buffer_, empty_pages_); !ok) {
      co_return std::unexpected("query_items item: " + ok.error());
    }
    // No continuation means the gateway has sent its last page; done_ stops further requests once
    // the buffer is empty.
    if (continuation) continuation_ = std::move(continuation);
    else done_ = true;
  }
  nlohmann::json item = std::move(buffer_.front());
  buffer_.pop_front();
  co_return std::optional<nlohmann::json>(std::move(item));
}

namespace {

// Hands the items of `stream` to `take` until `max` were taken or the stream ends.
template <class Stream>
rt::Task<std::expected<void, std::string>> take_from(Stream& stream, std::uint64_t max,
                                                     const std::function<void(nlohmann::json&&)>& take) {
  // With max 0 nothing is taken and next() is never called. Items handed to take before an error
  // stay taken.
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
  // max above the uint32 maximum is capped for the page size; max 10 asks for pages of 10 items.
  const auto page_size =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(max, std::numeric_limits<std::uint32_t>::max()));
  auto body = encode_query(query);
  if (!body) co_return std::unexpected("query_items: " + body.error());

  // The gateway runs the query over every partition: the first page comes in
  // one round trip. When it refuses to, nothing was taken yet.
  if (fanout == Fanout::Gateway) {
    GatewayStream gateway(conn, database, container, *body, page_size);
    // refused() is true only before the first page, so a fallback never repeats an item; any other
    // result, success or failure, is final.
    auto done = co_await take_from(gateway, max, take);
    if (!gateway.refused()) co_return done;
  }

  // The client walks the container's partition key ranges itself, which the
  // container client knows: the whole container is the feed range.
  auto ranges = co_await partition_key_ranges(conn, database, container);
  // The range listing's failure is reported as the container's, matching the gateway path's prefix
  // for an unreached container.
  if (!ranges) co_return std::unexpected("container_client: " + ranges.error());
  ItemStream stream(conn, std::move(database), std::move(container), std::move(*body), page_size,
                    std::move(*ranges));
  co_return co_await take_from(stream, max, take);
}

}  // namespace services::cosmos::detail

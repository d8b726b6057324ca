#include "services/cosmos_client.hpp"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <ctime>
#include <memory>

#include "platform/text.hpp"

namespace services::cosmos {
namespace {

constexpr std::string_view API_VERSION = "2018-12-31";
constexpr std::string_view USER_AGENT = "qor-tracing/0.1.14";
// The most a single request may take; the service answers within seconds.
constexpr std::chrono::seconds REQUEST_TIMEOUT{60};
// Deeper answers are refused before anything walks them.
constexpr int MAX_NESTING = 512;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string percent_encode(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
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
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[tm.tm_wday], tm.tm_mday,
                MONTHS[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The deepest nesting of arrays and objects in a JSON text (strings skipped).
int nesting(std::string_view text) {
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

std::expected<nlohmann::json, std::string> parse_answer(const std::string& body) {
  if (nesting(body) > MAX_NESTING) {
    return std::unexpected("the service's answer is nested more than " + std::to_string(MAX_NESTING) +
                           " levels deep");
  }
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(std::string("the service's answer is not JSON: ") + e.what());
  }
}

std::string curl_url_error(CURLUcode code) { return curl_url_strerror(code); }

}  // namespace

std::expected<Endpoint, std::string> parse_endpoint(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::unexpected(std::string("out of memory"));
  const std::string input(text);
  if (input.find_first_of(" \t\r\n") != std::string::npos) return std::unexpected(std::string("white space in the address"));
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, input.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(curl_url_error(rc));
  }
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

std::string database_path(std::string_view database) { return "dbs/" + percent_encode(database); }

std::string container_path(std::string_view database, std::string_view container) {
  return database_path(database) + "/colls/" + percent_encode(container);
}

rt::Task<std::expected<nlohmann::json, std::string>> call(const CosmosConnection::Impl& conn, std::string method,
                                                          std::string path, platform::http::Headers headers,
                                                          std::string body,
                                                          std::optional<std::string>* continuation) {
  auto token = co_await conn.credential.token(conn.endpoint.scope);
  if (!token) co_return std::unexpected(token.error());

  platform::http::Request request;
  request.method = std::move(method);
  request.url = conn.endpoint.base + path;
  request.body = std::move(body);
  request.timeout = REQUEST_TIMEOUT;
  request.headers = std::move(headers);
  request.headers.emplace_back("authorization", percent_encode("type=aad&ver=1.0&sig=" + *token));
  request.headers.emplace_back("x-ms-version", std::string(API_VERSION));
  request.headers.emplace_back("x-ms-date", http_date());
  request.headers.emplace_back("accept", "application/json");
  request.headers.emplace_back("user-agent", std::string(USER_AGENT));

  auto answer = co_await platform::http::send(std::move(request));
  if (!answer) co_return std::unexpected(answer.error());
  if (!answer->ok()) co_return std::unexpected(platform::http::status_error(*answer));
  auto doc = parse_answer(answer->body);
  if (!doc) co_return std::unexpected(doc.error());
  if (continuation != nullptr) {
    const std::string* next = answer->header("x-ms-continuation");
    if (next != nullptr && !next->empty()) *continuation = *next;
    else continuation->reset();
  }
  co_return std::move(*doc);
}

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

platform::http::Headers query_headers() {
  return {{"content-type", "application/query+json"},
          {"x-ms-documentdb-isquery", "True"},
          {"x-ms-documentdb-query-enablecrosspartition", "True"}};
}

// Appends the items of `page`'s array member `key` to `out`.
std::expected<void, std::string> take_items(nlohmann::json& page, const std::string& key,
                                            std::deque<nlohmann::json>& out) {
  if (!page.is_object()) return std::unexpected("the service's answer has no " + key + " list");
  auto it = page.find(key);
  if (it == page.end() || !it->is_array()) return std::unexpected("the service's answer has no " + key + " list");
  for (auto& item : *it) out.push_back(std::move(item));
  return {};
}

}  // namespace

rt::Task<std::expected<std::vector<nlohmann::json>, std::string>> query_feed(const CosmosConnection::Impl& conn,
                                                                             std::string path, std::string body,
                                                                             std::string items_key) {
  std::deque<nlohmann::json> items;
  std::optional<std::string> continuation;
  do {
    auto headers = query_headers();
    if (continuation) headers.emplace_back("x-ms-continuation", *continuation);
    auto page = co_await call(conn, "POST", path, std::move(headers), body, &continuation);
    if (!page) co_return std::unexpected(page.error());
    if (auto ok = take_items(*page, items_key, items); !ok) co_return std::unexpected(ok.error());
  } while (continuation);
  co_return std::vector<nlohmann::json>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

rt::Task<std::expected<std::vector<std::string>, std::string>> partition_key_ranges(
    const CosmosConnection::Impl& conn, std::string database, std::string container) {
  const std::string path = container_path(database, container) + "/pkranges";
  std::vector<std::string> ids;
  std::optional<std::string> continuation;
  do {
    platform::http::Headers headers;
    if (continuation) headers.emplace_back("x-ms-continuation", *continuation);
    auto page = co_await call(conn, "GET", path, std::move(headers), "", &continuation);
    if (!page) co_return std::unexpected(page.error());
    std::deque<nlohmann::json> ranges;
    if (auto ok = take_items(*page, "PartitionKeyRanges", ranges); !ok) co_return std::unexpected(ok.error());
    for (const auto& r : ranges) {
      if (!r.is_object()) continue;
      auto id = r.find("id");
      if (id != r.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
  } while (continuation);
  if (ids.empty()) co_return std::unexpected(std::string("the container has no partition key ranges"));
  co_return ids;
}

ItemStream::ItemStream(const CosmosConnection::Impl& conn, std::string docs_path, std::string body,
                       std::uint32_t page_size, std::vector<std::string> ranges)
    : conn_(conn),
      docs_path_(std::move(docs_path)),
      body_(std::move(body)),
      page_size_(page_size),
      ranges_(std::move(ranges)) {}

rt::Task<std::expected<std::optional<nlohmann::json>, std::string>> ItemStream::next() {
  while (buffer_.empty()) {
    if (range_ >= ranges_.size()) co_return std::optional<nlohmann::json>();
    auto headers = query_headers();
    headers.emplace_back("x-ms-documentdb-partitionkeyrangeid", ranges_[range_]);
    headers.emplace_back("x-ms-max-item-count", std::to_string(page_size_));
    if (continuation_) headers.emplace_back("x-ms-continuation", *continuation_);
    auto page = co_await call(conn_, "POST", docs_path_, std::move(headers), body_, &continuation_);
    if (!page) co_return std::unexpected(page.error());
    if (auto ok = take_items(*page, "Documents", buffer_); !ok) co_return std::unexpected(ok.error());
    // Without a continuation this range is done; the next page comes from the next range.
    if (!continuation_) ++range_;
  }
  nlohmann::json item = std::move(buffer_.front());
  buffer_.pop_front();
  co_return std::optional<nlohmann::json>(std::move(item));
}

}  // namespace services::cosmos

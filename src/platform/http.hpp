#pragma once
// Asynchronous HTTP(S) requests over libcurl.
//
// `send` hands a request to the network worker (one thread that drives every
// transfer of the process and keeps connections alive between them) and resumes
// the awaiting task on the main thread with the answer. TLS peer and host
// verification are always on; tests may name the one CA file to trust instead
// of the system's store (`set_ca_file`).
//
// Dropping the awaiting task abandons the request: the worker stops the
// transfer and the result is dropped.
//
//   platform::http::Request request{.url = url, .timeout = 5s};
//   auto answer = co_await platform::http::send(std::move(request));
//   if (!answer) ...                       // no answer: connection, TLS, time-out
//   if (!answer->ok()) ... status_error(*answer)
//
// Inside a coroutine, give the Request a name before the co_await: g++ 12
// destroys an aggregate temporary that sits in a co_await expression twice
// (`co_await send({.url = u})` frees the url twice).
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/task.hpp"

namespace platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https://
  Headers headers{};
  std::string body{};  // sent when not empty, or always for POST, PUT and PATCH
  // The whole exchange, connecting included.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // A larger answer ends the request with an error.
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final answer, names in lower case, in arrival order
  std::string body;

  bool ok() const { return status >= 200 && status < 300; }
  // The first header of that name (compared without regard to ASCII case), or nullptr.
  const std::string* header(std::string_view name) const;
};

// Sends `request`. Any answer is a Response, whatever its status; the error
// text tells why no answer came (refused connection, TLS failure, time-out,
// malformed address, oversized answer).
rt::Task<std::expected<Response, std::string>> send(Request request);

// The text of an answer that the caller refuses: the status code, its reason
// and the service's message ("403 Forbidden: Request blocked by Auth ..."). The
// message is the "message" member of a JSON answer, else the start of the text.
std::string status_error(const Response& response);

// Trusts only the CA certificates in `path` for HTTPS; an empty path restores
// the system's store. For tests, which serve HTTPS with a CA of their own.
// Main thread only; applies to requests sent afterwards.
void set_ca_file(std::string path);

}  // namespace platform::http

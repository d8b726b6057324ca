/*
 * Runs HTTP requests for coroutines on a single detached libcurl multi-handle worker thread. send
 * suspends the caller in a SendAwaiter, which records the executor and queues a shared Transfer.
 * The worker prepares each Transfer with setup, drives all of them together, fills the Response
 * through the header and body callbacks, and posts the completion back to that executor, where the
 * coroutine resumes. Destroying the awaiter early sets the cancelled flag, which the worker's loop
 * and libcurl's progress callback both check. status_error turns an answer into one line of text.
 */
#include "platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/json.hpp"
#include "platform/text.hpp"

namespace platform::http {
namespace {

// ---- one transfer --------------------------------------------------------------

struct Transfer {
  Request request;
  std::string ca_file;
  rt::Executor* executor = nullptr;
  // The coroutine resumed on completion; that resume is skipped once the awaiter is destroyed.
  std::coroutine_handle<> awaiting;

  // Set on the main thread, read by the worker.
  std::atomic<bool> cancelled{false};
  // Main thread only.
  bool abandoned = false;
  // Lets the awaiter's destructor tell a completed transfer from one still in flight.
  bool finished = false;

  // Worker only, until the completion is posted.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Response response;
  bool too_large = false;
  // Starts as an error with empty text; setup failure, cancellation and completion each overwrite
  // it before the completion is posted.
  std::expected<Response, std::string> result = std::unexpected(std::string());
};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // E.g. a limit of 1000 with 900 held and 200 arriving returns 0, which libcurl treats as a write
  // error; too_large then makes transfer_error name the limit.
  if (t->response.body.size() + n > t->request.max_body_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (100 Continue) or the final one.
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  // Names are trimmed and lowercased so Response::header matches without regard to case; repeated
  // headers stay in arrival order.
  t->response.headers.emplace_back(ascii_lower(trim_ascii(line.substr(0, colon))),
                                   std::string(trim_ascii(line.substr(colon + 1))));
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancelled.load() ? 1 : 0;  // non-zero aborts
}

// Prepares the easy handle of `t`; an error text when the request cannot be made.
std::optional<std::string> setup(Transfer& t) {
  t.easy = curl_easy_init();
  if (t.easy == nullptr) return "cannot create a transfer";
  CURL* e = t.easy;
  const Request& r = t.request;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  // Only these two schemes may be fetched; other URLs fail in the transfer.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  // Keeps libcurl from using signals for its timeouts on this worker thread.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!t.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, t.ca_file.c_str());
    // Clearing CAPATH makes the given file the only trust source instead of adding to the system
    // folder.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  // The empty string asks for every encoding libcurl supports and decodes the body, so
  // max_body_bytes counts decoded bytes.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  if (r.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  // A given body is always sent; POST, PUT and PATCH send an empty one too, so they carry a zero
  // length.
  if (!r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  }
  bool has_expect = false;
  for (const auto& [name, value] : r.headers) {
    // Checked before anything is sent, so no value can add header lines of its own.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return "header " + name + " holds a line break or a colon";
    }
    if (ascii_lower(name) == "expect") has_expect = true;
    // libcurl reads "Name;" as a header with an empty value, whereas "Name:" would remove that
    // header.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a request body.
  if (!has_expect) t.header_list = curl_slist_append(t.header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  return std::nullopt;
}

// The error text of a transfer that got no usable answer.
std::string transfer_error(const Transfer& t, CURLcode code) {
  // Size and cancellation are checked first because either abort also leaves a generic libcurl
  // error; buffer text, when present, is more specific than the code's message.
  if (t.too_large) return "answer larger than " + std::to_string(t.request.max_body_bytes) + " bytes";
  if (t.cancelled.load()) return "request cancelled";
  std::string_view detail = trim_ascii(t.errbuf);
  if (!detail.empty()) return std::string(detail);
  return curl_easy_strerror(code);
}

// ---- the network worker ----------------------------------------------------------

class Worker {
 public:
  Worker() : multi_(curl_multi_init()) {
    // As many as one window may have in flight to one Cosmos DB account (64 at most).
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 64L);
    // The thread keeps `this`, which stays valid because worker() never destroys the Worker.
    std::thread([this] { run(); }).detach();
  }

  void submit(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(t));
    }
    // Interrupts curl_multi_poll, so the new transfer starts at once instead of after up to one
    // second.
    curl_multi_wakeup(multi_);
  }

  void wake() { curl_multi_wakeup(multi_); }

 private:
  void run() {
    // Maps each easy handle to its Transfer; holding the shared_ptr keeps its buffers and callback
    // data alive while libcurl uses them.
    std::map<CURL*, std::shared_ptr<Transfer>> active;
    for (;;) {
      std::deque<std::shared_ptr<Transfer>> starting;
      {
        std::lock_guard lock(mutex_);
        // Swapping under the lock keeps the critical section short; setup runs outside it.
        starting.swap(incoming_);
      }
      for (auto& t : starting) {
        // A request that cannot be prepared completes at once with setup's text and never joins
        // the multi handle.
        if (auto err = setup(*t)) {
          t->result = std::unexpected(*err);
          complete(std::move(t));
          continue;
        }
        curl_multi_add_handle(multi_, t->easy);
        active.emplace(t->easy, std::move(t));
      }
      // Abandoned transfers stop at once, without waiting for their progress callback.
      for (auto it = active.begin(); it != active.end();) {
        if (it->second->cancelled.load()) {
          curl_multi_remove_handle(multi_, it->first);
          it->second->result = std::unexpected(std::string("request cancelled"));
          complete(std::move(it->second));
          it = active.erase(it);
        } else {
          ++it;
        }
      }

      int running = 0;
      // Advances every transfer without blocking; finished ones then appear as DONE messages.
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        if (it == active.end()) continue;
        auto t = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi_, t->easy);
        if (msg->data.result == CURLE_OK) {
          // Any HTTP status, 404 included, counts as success here; callers judge it, e.g. with
          // status_error.
          curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->response.status);
          t->result = std::move(t->response);
        } else {
          t->result = std::unexpected(transfer_error(*t, msg->data.result));
        }
        complete(std::move(t));
      }
      // Sleeps until socket activity, a wakeup from submit or wake, or 1000 ms at most.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  // Frees the handle and resumes the awaiting task on its executor.
  static void complete(std::shared_ptr<Transfer> t) {
    if (t->easy != nullptr) curl_easy_cleanup(t->easy);
    t->easy = nullptr;
    curl_slist_free_all(t->header_list);
    t->header_list = nullptr;
    rt::Executor* ex = t->executor;
    // The posted work holds the Transfer until it runs; end_external pairs with begin_external in
    // await_suspend.
    ex->post([t = std::move(t)] {
      t->executor->end_external();
      // Set before resuming, because the awaiter is destroyed during that resume and must then see
      // the transfer as finished, not cancel it.
      t->finished = true;
      if (!t->abandoned) t->awaiting.resume();
    });
  }

  CURLM* multi_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<Transfer>> incoming_;
};

Worker& worker() {
  // Never destroyed: the detached worker thread uses it until the process ends.
  static Worker* w = [] {
    // The static initializer runs once, so global initialization happens exactly once, before the
    // first handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return new Worker;
  }();
  return *w;
}

std::string& ca_file() {
  static std::string path;
  return path;
}

class SendAwaiter {
 public:
  explicit SendAwaiter(Request r) : t_(std::make_shared<Transfer>()) {
    t_->request = std::move(r);
    // The path is copied when the request is made, so set_ca_file affects only later requests.
    t_->ca_file = ca_file();
  }
  SendAwaiter(const SendAwaiter&) = delete;
  SendAwaiter& operator=(const SendAwaiter&) = delete;
  ~SendAwaiter() {
    // Only a submitted, unfinished transfer is cancelled: the woken worker drops it in its next
    // sweep, and its completion then skips the resume.
    if (submitted_ && !t_->finished) {
      t_->abandoned = true;
      t_->cancelled.store(true);
      worker().wake();
    }
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    t_->awaiting = h;
    // Completion is posted back to the executor running this coroutine.
    t_->executor = &rt::current();
    t_->executor->begin_external();
    submitted_ = true;
    worker().submit(t_);
  }
  std::expected<Response, std::string> await_resume() { return std::move(t_->result); }

 private:
  std::shared_ptr<Transfer> t_;
  bool submitted_ = false;
};

// Unlisted codes get a phrase by range: e.g. 418 gives "Client Error", 302 "Redirect", and
// anything else, 1xx included, "Server Error".
std::string_view reason(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 449: return "Retry With";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: break;
  }
  if (status >= 200 && status < 300) return "OK";
  if (status >= 300 && status < 400) return "Redirect";
  if (status >= 400 && status < 500) return "Client Error";
  return "Server Error";
}

// At most `max` bytes of `text`, cut on a character boundary, with an ellipsis when cut.
std::string shortened(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  return std::string(platform::text::take_bytes(text, max)) + "…";
}

}  // namespace

const std::string* Response::header(std::string_view name) const {
  // Lowercased once to match the stored names; the pointer refers into headers and stays valid
  // while the Response is unchanged.
  const std::string wanted = ascii_lower(name);
  for (const auto& [n, v] : headers) {
    if (n == wanted) return &v;
  }
  return nullptr;
}

rt::Task<std::expected<Response, std::string>> send(Request request) {
  // The awaiter lives in this coroutine's frame, so destroying the task before completion cancels
  // the transfer.
  co_return co_await SendAwaiter(std::move(request));
}

std::string status_error(const Response& response) {
  std::string out = std::to_string(response.status) + " " + std::string(reason(response.status));
  std::string message;
  // A JSON object's "message" wins, then its "code"; e.g. 404 with {"code":"NotFound"} gives "404
  // Not Found: NotFound".
  if (auto doc = platform::json::parse(response.body); doc && doc->is_object()) {
    auto m = doc->find("message");
    if (m != doc->end() && m->is_string()) message = m->get<std::string>();
    if (message.empty()) {
      auto c = doc->find("code");
      if (c != doc->end() && c->is_string()) message = c->get<std::string>();
    }
  } else if (platform::text::valid_utf8(response.body)) {
    message = std::string(trim_ascii(response.body));
  } else {
    message = "(an answer that is not text)";
  }
  // Capped at 2000 bytes; an empty message leaves only the status, e.g. "503 Service Unavailable".
  message = shortened(trim_ascii(message), 2000);
  if (!message.empty()) out += ": " + message;
  return out;
}

// Read by each later request; an empty path leaves libcurl's default trust store.
void set_ca_file(std::string path) { ca_file() = std::move(path); }

}  // namespace platform::http

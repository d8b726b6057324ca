#include "services/cosmos_credential.hpp"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/text.hpp"

namespace services::cosmos {
namespace {

using Clock = std::chrono::system_clock;

// A token is used until this long before it expires.
constexpr std::int64_t REFRESH_MARGIN_S = 300;
// The most of a tool's error output that goes into an error text.
constexpr std::size_t MAX_TOOL_ERROR = 400;

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

// ---- running a tool ------------------------------------------------------------------

std::atomic<std::int64_t> time_limit_ms{std::chrono::milliseconds(DeveloperCredential::TIME_LIMIT).count()};

struct ToolRun {
  bool finished = false;  // ran and exited by itself
  int exit_status = -1;
  std::string out, err;
  std::string failure;  // why it did not run or finish
};

// Runs `argv` (argv[0] a path) with no shell, standard input from /dev/null,
// and waits for it on the calling thread; past the time limit it is stopped
// with everything it started.
ToolRun run_tool(const std::vector<std::string>& argv) {
  const std::chrono::milliseconds limit(time_limit_ms.load());
  auto ran = platform::process::run(argv, limit);
  ToolRun run;
  if (!ran) {
    run.failure = ran.error().message;
  } else if (ran->timed_out_after) {
    run.failure = "gave no answer within " + platform::process::duration_text(limit);
  } else {
    run.finished = true;
    run.exit_status = ran->exit_status.value_or(-1);
    run.out = std::move(ran->out);
    run.err = std::move(ran->err);
  }
  return run;
}

std::optional<std::string> find_tool(const char* name) {
  gchar* path = g_find_program_in_path(name);
  if (path == nullptr) return std::nullopt;
  std::string out(path);
  g_free(path);
  return out;
}

// ---- reading the tools' answers ------------------------------------------------------

struct Token {
  std::string value;
  std::optional<std::int64_t> expires_at;  // seconds since 1970, UTC
};

// The expiry time of a token: "2024-01-01 12:00:00.000000" in local time (az's
// older field), or "2024-01-01T12:00:00Z" in UTC (azd; fractions and offsets
// other than Z ignored).
enum class Zone { Local, Utc };
std::optional<std::int64_t> parse_time(const std::string& text, Zone zone) {
  std::tm tm{};
  int y, mo, d, h, mi, s;
  const char* format = zone == Zone::Local ? "%d-%d-%d %d:%d:%d" : "%d-%d-%dT%d:%d:%d";
  if (std::sscanf(text.c_str(), format, &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  if (zone == Zone::Utc) return static_cast<std::int64_t>(timegm(&tm));
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<nlohmann::json> parse_object(const std::string& out) {
  try {
    auto doc = nlohmann::json::parse(out);
    if (doc.is_object()) return doc;
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

std::optional<Token> read_az(const std::string& out) {
  auto doc = parse_object(out);
  if (!doc) return std::nullopt;
  auto tok = doc->find("accessToken");
  if (tok == doc->end() || !tok->is_string() || tok->get_ref<const std::string&>().empty()) return std::nullopt;
  Token t{tok->get<std::string>(), std::nullopt};
  if (auto e = doc->find("expires_on"); e != doc->end()) {
    if (e->is_number_integer()) t.expires_at = e->get<std::int64_t>();
    if (e->is_string()) {
      try {
        t.expires_at = std::stoll(e->get<std::string>());
      } catch (const std::exception&) {
      }
    }
  }
  if (!t.expires_at) {
    if (auto e = doc->find("expiresOn"); e != doc->end() && e->is_string()) t.expires_at = parse_time(*e, Zone::Local);
  }
  return t;
}

std::optional<Token> read_azd(const std::string& out) {
  auto doc = parse_object(out);
  if (!doc) return std::nullopt;
  auto tok = doc->find("token");
  if (tok == doc->end() || !tok->is_string() || tok->get_ref<const std::string&>().empty()) return std::nullopt;
  Token t{tok->get<std::string>(), std::nullopt};
  if (auto e = doc->find("expiresOn"); e != doc->end() && e->is_string()) t.expires_at = parse_time(*e, Zone::Utc);
  return t;
}

// What a tool's failure says, without its standard output (which may hold a token).
std::string failure_text(const ToolRun& run) {
  if (!run.finished) return run.failure;
  std::string err(platform::text::trim(run.err));
  if (err.empty()) return "exited with status " + std::to_string(run.exit_status);
  if (err.size() > MAX_TOOL_ERROR) err = std::string(platform::text::take_bytes(err, MAX_TOOL_ERROR)) + "…";
  return err;
}

// Asks az, then azd. Runs on the blocking pool.
std::expected<Token, std::string> fetch_token(const std::string& scope) {
  std::string why;
  if (auto az = find_tool("az")) {
    ToolRun run = run_tool({*az, "account", "get-access-token", "--output", "json", "--scope", scope});
    if (run.finished && run.exit_status == 0) {
      if (auto t = read_az(run.out)) return *t;
      why = "az: answered without an access token";
    } else {
      why = "az: " + failure_text(run);
    }
  } else {
    why = "az: not on the search path";
  }
  if (auto azd = find_tool("azd")) {
    ToolRun run = run_tool({*azd, "auth", "token", "--output", "json", "--scope", scope});
    if (run.finished && run.exit_status == 0) {
      if (auto t = read_azd(run.out)) return *t;
      why += "; azd: answered without a token";
    } else {
      why += "; azd: " + failure_text(run);
    }
  } else {
    why += "; azd: not on the search path";
  }
  return std::unexpected("no token from the developer sign-in (" + why + ")");
}

// Main thread only.
std::map<std::string, Token>& cache() {
  static std::map<std::string, Token> tokens;
  return tokens;
}

}  // namespace

std::expected<DeveloperCredential, std::string> DeveloperCredential::create() {
  if (!find_tool("az") && !find_tool("azd")) {
    return std::unexpected(std::string("neither az nor azd is on the search path"));
  }
  return DeveloperCredential();
}

rt::Task<std::expected<std::string, std::string>> DeveloperCredential::token(std::string scope) const {
  auto& tokens = cache();
  if (auto it = tokens.find(scope); it != tokens.end()) {
    if (it->second.expires_at && *it->second.expires_at - now_s() > REFRESH_MARGIN_S) co_return it->second.value;
    tokens.erase(it);
  }
  // Named, not a temporary in the co_await: g++ 12 destroys such a closure twice.
  auto job = [scope] { return fetch_token(scope); };
  auto fetched = co_await rt::spawn_blocking(std::move(job));
  if (!fetched) co_return std::unexpected(fetched.error());
  std::string value = fetched->value;
  if (fetched->expires_at && *fetched->expires_at - now_s() > REFRESH_MARGIN_S) {
    cache()[scope] = std::move(*fetched);
  }
  co_return value;
}

void DeveloperCredential::clear_cache() { cache().clear(); }

void DeveloperCredential::set_time_limit(std::chrono::milliseconds limit) { time_limit_ms.store(limit.count()); }

}  // namespace services::cosmos

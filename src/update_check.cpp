/*
 * Asks a download server, a few seconds after start, whether a newer release is out. check_at
 * waits, honours the opt-out variable, fetches latest.json, reads its version and tag, and returns
 * UpdateInfo only when is_newer puts that version above CURRENT_VERSION; any failure yields
 * nullopt.
 */
#include "update_check.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace update_check {
namespace {

struct Version {
  std::uint32_t major, minor, patch;
  // Member order makes the defaulted comparison go by major, then minor, then patch.
  auto operator<=>(const Version&) const = default;
};

// Accepts only a non-empty run of ASCII digits that fits 32 bits; the check after each digit
// rejects 4294967296 before it can wrap.
std::optional<std::uint32_t> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Major and minor may carry one leading "+".
std::optional<std::uint32_t> leading_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  return digits(s);
}

// Leading v's are dropped and the text is split at every dot; pieces past the third are ignored
// and the patch is cut at its first - or +, so v1.2.3-rc1 gives {1,2,3} while 1.2 fails.
std::optional<Version> parse_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    auto dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 3) return std::nullopt;
  auto major = leading_number(pieces[0]);
  auto minor = leading_number(pieces[1]);
  std::string_view patch_text = pieces[2].substr(0, pieces[2].find_first_of("-+"));
  auto patch = digits(patch_text);
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

struct LatestJson {
  std::string version, tag;
};

std::optional<LatestJson> read_manifest(std::string_view text) {
  auto doc = platform::json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto version = platform::json::string_member(*doc, "version", true);
  auto tag = platform::json::string_member(*doc, "tag", true);
  if (!version || !tag) return std::nullopt;
  return LatestJson{**version, **tag};
}

bool disabled() {
  // Any value that is valid UTF-8 turns the check off, even 0 or false.
  const char* v = std::getenv("DISABLE_UPDATE_CHECK");
  return v != nullptr && platform::text::valid_utf8(v);
}

}  // namespace

rt::Task<std::optional<UpdateInfo>> check() { return check_at("https://" QOR_UPDATE_HOST); }

rt::Task<std::optional<UpdateInfo>> check_at(std::string origin) {
  // The delay comes first; the opt-out variable is read only after it.
  co_await rt::sleep(std::chrono::seconds(3));
  if (disabled()) co_return std::nullopt;
  platform::http::Request request;
  request.url = origin + "/downloads/qor-tracing/latest/latest.json";
  request.timeout = std::chrono::seconds(5);
  auto answer = co_await platform::http::send(std::move(request));
  // The status is not looked at: whatever body arrived is read.
  if (!answer) co_return std::nullopt;
  auto manifest = read_manifest(platform::text::decode_lossy(answer->body));
  if (!manifest || !is_newer(manifest->version, CURRENT_VERSION)) co_return std::nullopt;
  co_return UpdateInfo{manifest->version, manifest->tag, origin + "/en/apps"};
}

bool is_newer(std::string_view published, std::string_view current) {
  auto p = parse_version(published);
  auto c = parse_version(current);
  // Numbers compare as numbers, so 1.10.0 is newer than 1.9.5; an equal or unparsable version is
  // never newer.
  return p && c && *p > *c;
}

}  // namespace update_check

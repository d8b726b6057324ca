// Turning one document into a card: path lookup, scalar text, the time reading,
// the facts, and the texts and tests the trace view shows with a card.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include <date/date.h>

#include "platform/text.hpp"
#include "services/trace.hpp"

namespace services::trace {
namespace {

using nlohmann::json;

// Bytes below 0x80 only; any byte of a multi-byte UTF-8 sequence makes this false, which sends the
// text down the full Unicode path.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Only 'A' to 'Z' change; every other byte, including UTF-8 continuation bytes, passes through
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `name`, lower-cased with the full Unicode mapping, equals `segment` byte for byte.
bool lower_equals(std::string_view name, std::string_view segment) {
  // ASCII lower-casing keeps the length, so a size mismatch settles it at once. `segment` is
  // compared unchanged, so an upper-case letter in it never matches.
  if (is_ascii(name)) {
    if (name.size() != segment.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (ascii_lower(name[i]) != segment[i]) return false;
    return true;
  }
  // Full lowering can change the byte length of non-ASCII text, so the whole lowered string is
  // compared.
  return platform::text::lower(name) == segment;
}

// Full Unicode lower-casing, without the round trip through ICU for ASCII text.
std::string lower(std::string_view s) {
  if (!is_ascii(s)) return platform::text::lower(s);
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// For example "a.b.c" with '.' gives "c"; without the separator the whole text comes back.
std::string_view after_last(std::string_view s, char sep) {
  auto at = s.rfind(sep);
  return at == std::string_view::npos ? s : s.substr(at + 1);
}

// ---- time readings ---------------------------------------------------------

// A cursor over the text of a time value.
struct Scan {
  std::string_view s;
  std::size_t at = 0;

  bool done() const { return at == s.size(); }
  bool take(char c) {
    if (at < s.size() && s[at] == c) return ++at, true;
    return false;
  }
  bool take_any(std::string_view chars) {
    if (at < s.size() && chars.find(s[at]) != std::string_view::npos) return ++at, true;
    return false;
  }
  // Exactly `n` ASCII digits.
  std::optional<int> digits(std::size_t n) {
    // Safe from underflow because `at` never passes `s.size()`; a failed read leaves `at` where it
    // was, since the cursor moves only after all `n` digits are checked.
    if (s.size() - at < n) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    at += n;
    return v;
  }
};

// A civil date and time of day, with the milliseconds of a fraction.
struct Civil {
  // Nothing here is range-checked; `utc_millis` validates the fields.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
};

// "YYYY-MM-DD"
bool read_date(Scan& in, Civil& c) {
  // Only the shape is checked here, so month 13 or day 00 passes and is rejected later by
  // `utc_millis`.
  auto y = in.digits(4);
  if (!y || !in.take('-')) return false;
  auto m = in.digits(2);
  if (!m || !in.take('-')) return false;
  auto d = in.digits(2);
  if (!d) return false;
  c.year = *y, c.month = *m, c.day = *d;
  return true;
}

// "HH:MM:SS", then an optional fraction: a dot and at least one digit. Digits
// after the third of the fraction are dropped.
bool read_clock(Scan& in, Civil& c) {
  auto h = in.digits(2);
  if (!h || !in.take(':')) return false;
  auto m = in.digits(2);
  if (!m || !in.take(':')) return false;
  auto s = in.digits(2);
  if (!s) return false;
  c.hour = *h, c.minute = *m, c.second = *s;
  if (in.take('.')) {
    // ".5" gives millis 5 with n = 1, then is scaled twice to 500; ".123456" keeps 123 and needs
    // no scaling.
    std::size_t start = in.at;
    int millis = 0;
    while (!in.done() && in.s[in.at] >= '0' && in.s[in.at] <= '9') {
      if (in.at - start < 3) millis = millis * 10 + (in.s[in.at] - '0');
      ++in.at;
    }
    std::size_t n = in.at - start;
    if (n == 0) return false;
    for (; n < 3; ++n) millis *= 10;
    c.millis = millis;
  }
  return true;
}

// Milliseconds since the epoch of a civil time taken as UTC. A second of 60 (a
// leap second) runs on into the next minute.
std::optional<std::int64_t> utc_millis(const Civil& c) {
  date::year_month_day ymd{date::year{c.year}, date::month{static_cast<unsigned>(c.month)},
                           date::day{static_cast<unsigned>(c.day)}};
  // `ok()` rejects impossible days such as the 30th of month 2. A second of 60 is accepted and
  // adds 60 seconds, landing on second 0 of the next minute.
  if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 60) return std::nullopt;
  std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  // One day and one hour after the epoch: days 1, so 86400 + 3600 = 90000 s, returned as 90000000
  // ms.
  std::int64_t secs = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  return secs * 1000 + c.millis;
}

// An RFC 3339 date-time with offset; T, t or a blank between date and time.
std::optional<std::int64_t> read_rfc3339(std::string_view s) {
  Scan in{s};
  Civil c;
  // The separator may be 'T', 't' or a blank; `read_naive` does not accept 't'.
  if (!read_date(in, c) || !in.take_any("Tt ") || !read_clock(in, c)) return std::nullopt;
  int offset_minutes = 0;
  if (!in.take_any("Zz")) {
    // An offset is required: text with neither 'Z'/'z' nor a sign fails here and is left to the
    // readers tried after this one.
    int sign = in.take('+') ? 1 : in.take('-') ? -1 : 0;
    if (sign == 0) return std::nullopt;
    auto oh = in.digits(2);
    if (!oh || !in.take(':')) return std::nullopt;
    auto om = in.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = sign * (*oh * 60 + *om);
  }
  if (!in.done()) return std::nullopt;
  auto ms = utc_millis(c);
  if (!ms) return std::nullopt;
  // Local time is ahead of UTC by a positive offset, so "+02:00" subtracts 120 × 60000 ms.
  return *ms - std::int64_t{offset_minutes} * 60000;
}

// A date-time without offset, taken as UTC: "YYYY-MM-DDTHH:MM:SS" or with a
// blank for the T, each with an optional fraction of a second.
std::optional<std::int64_t> read_naive(std::string_view s) {
  Scan in{s};
  Civil c;
  // A trailing offset makes `done()` false here; `read_time` tries `read_rfc3339` first, so such
  // text is already handled.
  if (!read_date(in, c) || !in.take_any("T ") || !read_clock(in, c) || !in.done()) return std::nullopt;
  return utc_millis(c);
}

// "YYYY-MM-DD", taken as midnight UTC.
std::optional<std::int64_t> read_day(std::string_view s) {
  Scan in{s};
  Civil c;
  if (!read_date(in, c) || !in.done()) return std::nullopt;
  return utc_millis(c);
}

// The whole text as a signed 64-bit decimal integer: an optional sign, then digits only.
std::optional<std::int64_t> read_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that the most negative value fits.
  std::int64_t v = 0;
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    int d = ch - '0';
    // The value stays at or below zero, and the next step must not go below min. C++ division
    // truncates toward zero, which for this negative bound is the exact ceiling, so the test
    // rejects exactly the overflowing digits.
    if (v < (min + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  // "9223372036854775808" without a minus accumulates to min, which has no positive counterpart,
  // so it is rejected.
  if (v == min) return std::nullopt;
  return -v;
}

// Seconds or milliseconds since the epoch, for the years 2001 to 2096 only.
std::optional<std::int64_t> epoch_rule(std::int64_t n) {
  // 1500000000 is taken as seconds and becomes 1500000000000 ms. Values between the two ranges,
  // such as 5000000000, give none.
  if (n >= 1'000'000'000 && n <= 4'000'000'000) return n * 1000;
  if (n >= 1'000'000'000'000 && n <= 4'000'000'000'000) return n;
  return std::nullopt;
}

// Truncation toward zero, saturating at the limits of the type.
std::int64_t saturating_trunc(double d) {
  // NaN is the only value unequal to itself and maps to 0. Casting NaN or an out-of-range double
  // would be undefined.
  if (d != d) return 0;
  // 0x1p63 is 2^63, one past the int64 maximum; -2^63 itself is exactly min.
  if (d >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (d <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// ---- facts -----------------------------------------------------------------

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_system_field(std::string_view name) {
  return std::find(discover::SYSTEM_FIELDS.begin(), discover::SYSTEM_FIELDS.end(), name) !=
         discover::SYSTEM_FIELDS.end();
}

std::string clip_chars(const std::string& text) {
  // Counts characters, not bytes. A 30-character text keeps 27 characters plus "…", exactly
  // FACT_MAX_CHARS in all.
  if (platform::text::char_count(text) <= FACT_MAX_CHARS) return text;
  return std::string(platform::text::take_chars(text, FACT_MAX_CHARS - 1)) + "…";
}

std::vector<std::pair<std::string, std::string>> facts_of(const json& doc, const TraceSpec& spec,
                                                          std::string_view key_path) {
  std::vector<std::pair<std::string, std::string>> facts;
  // The key path is lowered, but the time and label fields are kept as given. `contains` compares
  // exactly, so only an identical spelling is excluded.
  std::vector<std::string> excluded{lower(key_path), spec.time_field, spec.label_field};

  // Named fact fields come first, in the spec's order; each is titled by its last path segment and
  // its value is clipped.
  for (const auto& f : spec.fact_fields) {
    if (facts.size() >= MAX_FACTS) break;
    if (contains(excluded, f)) continue;
    const json* v = lookup(doc, f);
    if (!v) continue;
    auto text = scalar_text(*v);
    if (!text) continue;
    facts.emplace_back(std::string(after_last(f, '.')), clip_chars(*text));
    // The top-level pass below skips a field shown here only when the lowered member name equals
    // `f` exactly.
    excluded.push_back(f);
  }

  if (facts.size() >= MAX_FACTS || !doc.is_object()) return facts;
  // Remaining slots are filled from top-level members in document order.
  for (auto it = doc.begin(); it != doc.end() && facts.size() < MAX_FACTS; ++it) {
    const std::string& name = it.key();
    if (is_system_field(name) || contains(excluded, lower(name))) continue;
    auto text = scalar_text(it.value());
    // Here the test is on bytes, and a longer value is skipped rather than clipped, so short
    // non-ASCII texts over 28 bytes are left out.
    if (!text || text->size() > FACT_MAX_CHARS) continue;
    facts.emplace_back(name, std::move(*text));
  }
  return facts;
}

std::string label_of(const json& doc, const TraceSpec& spec, std::string_view container) {
  if (!spec.label_field.empty()) {
    if (const json* v = lookup(doc, spec.label_field)) {
      if (auto text = scalar_text(*v)) return *text;
    }
  }
  // The fallback label is the container path's last part, e.g. "db/orders" gives "orders".
  return std::string(after_last(container, '/'));
}

// Rounds toward negative infinity: -1 / 86400 gives -1, where plain `/` gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// Each dot-separated segment is matched against member names by `lower_equals`, and the first
// matching member wins. Only objects are walked; arrays are never indexed.
const json* lookup(const json& doc, std::string_view path) {
  if (path.empty()) return nullptr;
  const json* current = &doc;
  for (;;) {
    auto dot = path.find('.');
    std::string_view segment = path.substr(0, dot);
    // A scalar, array or empty object in the middle of the path ends the walk with nullptr.
    if (!current->is_object() || current->empty()) return nullptr;
    const json* next = nullptr;
    for (auto it = current->begin(); it != current->end(); ++it) {
      if (lower_equals(it.key(), segment)) {
        next = &it.value();
        break;
      }
    }
    if (!next) return nullptr;
    current = next;
    if (dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

std::optional<std::string> scalar_text(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Numbers keep the JSON spelling from `dump`, e.g. 1.5 gives "1.5".
  if (v.is_number()) return v.dump();
  // Null, empty strings, arrays and objects give none.
  if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> read_time(const json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // The readers are tried in this order; a string matching none of the date shapes falls to
    // `read_integer`, so "1500000000" still reads as epoch seconds.
    if (auto ms = read_rfc3339(s)) return ms;
    if (auto ms = read_naive(s)) return ms;
    if (auto ms = read_day(s)) return ms;
    if (auto n = read_integer(s)) return epoch_rule(*n);
    return std::nullopt;
  }
  // Numbers go through double, so integers above 2^53 lose precision before the range test.
  if (v.is_number()) return epoch_rule(saturating_trunc(v.get<double>()));
  return std::nullopt;
}

Block build_block(const json& doc, const TraceSpec& spec, std::string_view container, std::string_view key_path,
                  std::string id) {
  return build_block(Document(doc), spec, container, key_path, std::move(id));
}

Block build_block(Document shared, const TraceSpec& spec, std::string_view container, std::string_view key_path,
                  std::string id) {
  // `doc` refers into `shared`, so every read finishes before `shared` is moved into the block on
  // the last step.
  const json& doc = shared;
  Block b;
  if (!spec.time_field.empty()) {
    // `time` stays none when the spec has no time field, the path is absent, or every reading
    // rejects the value.
    if (const json* v = lookup(doc, spec.time_field)) b.time = read_time(*v);
  }
  b.label = label_of(doc, spec, container);
  b.facts = facts_of(doc, spec, key_path);
  // The key is looked up by its lowered path; `key_text` stays empty when it is missing or not a
  // scalar.
  if (const json* k = lookup(doc, lower(key_path))) b.key_text = scalar_text(*k).value_or("");
  if (b.time) b.time_text = format_time(*b.time);
  b.id = std::move(id);
  b.container = std::string(container);
  b.doc = std::move(shared);
  return b;
}

std::string format_time(std::int64_t ms) {
  // Days outside the `date::year` range give an empty text, which also keeps the `int` cast below
  // in range.
  static const std::int64_t first_day = date::sys_days{date::year::min() / 1 / 1}.time_since_epoch().count();
  static const std::int64_t last_day = date::sys_days{date::year::max() / 12 / 31}.time_since_epoch().count();
  // For ms = -1, millis becomes 999 and secs -1; `floor_div` gives day -1 and `of_day` 86399, so
  // the text is "12-31 23:59:59.999".
  std::int64_t secs = ms / 1000, millis = ms % 1000;
  if (millis < 0) millis += 1000, --secs;
  std::int64_t days = floor_div(secs, 86400);
  if (days < first_day || days > last_day) return "";
  std::int64_t of_day = secs - days * 86400;
  date::year_month_day ymd{date::sys_days{date::days{static_cast<int>(days)}}};
  char out[32];
  // Only month, day and time are shown, never the year.
  std::snprintf(out, sizeof out, "%02u-%02u %02d:%02d:%02d.%03d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(of_day / 3600),
                static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60), static_cast<int>(millis));
  return out;
}

std::string format_gap(std::int64_t ms) {
  std::string out = "+";
  // Gaps under a second, negatives included, are shown as whole milliseconds: 250 gives "+250ms".
  if (ms < 1000) return out.append(std::to_string(ms)).append("ms");
  double s = static_cast<double>(ms) / 1000.0;
  double n = s;
  const char* unit = "s";
  // The largest fitting unit is used: 90000 ms is 90 s, shown as "+1.5min"; 5400000 ms gives
  // "+1.5h".
  if (s >= 86400) {
    n = s / 86400, unit = "d";
  } else if (s >= 3600) {
    n = s / 3600, unit = "h";
  } else if (s >= 60) {
    n = s / 60, unit = "min";
  }
  // to_chars, unlike printf, ignores the locale's decimal point.
  char digits[64];
  auto end = std::to_chars(digits, digits + sizeof digits, n, std::chars_format::fixed, 1).ptr;
  return out.append(digits, end).append(unit);
}

// Any one matching rule makes the document an error. Lengths must agree in bytes, and only ASCII
// letters compare case-insensitively, so "failed" matches "FAILED".
bool is_error(const json& doc, const std::vector<ErrorRule>& rules) {
  for (const auto& rule : rules) {
    const json* v = lookup(doc, rule.field);
    if (!v) continue;
    auto text = scalar_text(*v);
    if (!text || text->size() != rule.value.size()) continue;
    if (std::equal(text->begin(), text->end(), rule.value.begin(),
                   [](char a, char b) { return ascii_lower(a) == ascii_lower(b); }))
      return true;
  }
  return false;
}

std::string ErrorRule::label() const {
  // Field "status.code" with value "500" and no display gives "code = 500".
  std::string_view name = display.empty() ? after_last(field, '.') : std::string_view(display);
  return std::string(name) + " = " + value;
}

}  // namespace services::trace

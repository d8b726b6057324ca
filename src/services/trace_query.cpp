// The value lookups' query texts, the property references they address, and
// the order of a trace's lanes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text.hpp"
#include "services/trace.hpp"

namespace services::trace {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: an optional sign, digits with an optional point (at least
// one digit on either side), an optional exponent. No blanks, no hexadecimal,
// no infinities or NaN.
bool decimal_shaped(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++int_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

// The value as a finite double, when it is written as a decimal number. A
// number too large or too small for a double counts as no number.
std::optional<double> finite_number(std::string_view s) {
  if (!decimal_shaped(s)) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

int status_rank(LaneStatus s) {
  switch (s) {
    case LaneStatus::Reached: return 0;
    case LaneStatus::Awaiting: return 1;
    case LaneStatus::Failed: return 2;
    case LaneStatus::OffPath: return 3;
  }
  return 3;
}

std::int64_t first_time(const Lane& lane) {
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  for (const auto& b : lane.blocks)
    if (b.time) first = std::min(first, *b.time);
  return first;
}

}  // namespace

std::string sql_path(std::string_view field_path) {
  std::string out = "c";
  for (;;) {
    auto dot = field_path.find('.');
    std::string_view segment = field_path.substr(0, dot);
    out += "[\"";
    for (char c : segment) {
      if (c == '\\') out += "\\\\";
      else if (c == '"') out += "\\\"";
      else out += c;
    }
    out += "\"]";
    if (dot == std::string_view::npos) return out;
    field_path.remove_prefix(dot + 1);
  }
}

cosmos::Query build_query(std::string_view field_path, std::string_view value, bool fragment) {
  const std::string p = sql_path(field_path);
  // A text that is not UTF-8 cannot travel as a JSON parameter.
  if (!platform::text::valid_utf8(value)) return {"SELECT * FROM c WHERE " + p + " = null", {}};
  nlohmann::json v = std::string(value);
  if (fragment)
    return {"SELECT * FROM c WHERE IS_STRING(" + p + ") AND CONTAINS(" + p + ", @v, true)", {{"@v", v}}};
  if (auto n = finite_number(value))
    return {"SELECT * FROM c WHERE " + p + " = @v OR " + p + " = @n", {{"@v", v}, {"@n", *n}}};
  return {"SELECT * FROM c WHERE " + p + " = @v", {{"@v", v}}};
}

void sort_blocks(std::vector<Block>& blocks) {
  std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
    if (!a.time || !b.time) return a.time.has_value() && !b.time.has_value();
    return *a.time < *b.time;
  });
}

void sort_lanes(std::vector<Lane>& lanes) {
  struct Keyed {
    int rank;
    std::int64_t first;
    Lane* lane;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(lanes.size());
  for (auto& l : lanes) keyed.push_back({status_rank(l.status), first_time(l), &l});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.first != b.first) return a.first < b.first;
    return a.lane->name < b.lane->name;
  });
  std::vector<Lane> sorted;
  sorted.reserve(lanes.size());
  for (auto& k : keyed) sorted.push_back(std::move(*k.lane));
  lanes = std::move(sorted);
}

}  // namespace services::trace

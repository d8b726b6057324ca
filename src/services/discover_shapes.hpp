#pragma once
// The tests of what a sampled value looks like: an identifier, a timestamp.
// Inline, as the analysis applies them to every sampled value.
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace services::discover::detail {

enum : std::uint8_t { DIGIT = 1, ALNUM = 2, HEX_OR_DASH = 4 };

// The character classes of each byte; none outside ASCII.
inline constexpr std::array<std::uint8_t, 256> CHARACTER_CLASSES = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = '0'; c <= '9'; ++c) classes[c] = DIGIT | ALNUM | HEX_OR_DASH;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = ALNUM | (c <= 'f' ? HEX_OR_DASH : 0);
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = ALNUM | (c <= 'F' ? HEX_OR_DASH : 0);
  classes['-'] = HEX_OR_DASH;
  return classes;
}();

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At least 8 bytes with an ASCII digit, and either at least 12 bytes of ASCII
// letters and digits only, or at least 16 bytes of hexadecimal digits and "-".
// Texts under 12 bytes never qualify; most others fail at their first byte
// that is neither a letter, a digit nor "-".
inline bool looks_like_id(std::string_view text) {
  if (text.size() < 12) return false;
  std::uint8_t any = 0, all = DIGIT | ALNUM | HEX_OR_DASH;
  for (char c : text) {
    const std::uint8_t classes = CHARACTER_CLASSES[static_cast<unsigned char>(c)];
    any |= classes;
    all &= classes;
    if (!(all & (ALNUM | HEX_OR_DASH))) return false;
  }
  if (!(any & DIGIT)) return false;
  return (text.size() >= 12 && (all & ALNUM)) || (text.size() >= 16 && (all & HEX_OR_DASH));
}

// "dddd-dd-" and at least two more bytes, whatever they are.
inline bool date_form(std::string_view text) {
  return text.size() >= 10 && is_digit(text[0]) && is_digit(text[1]) && is_digit(text[2]) && is_digit(text[3]) &&
         text[4] == '-' && is_digit(text[5]) && is_digit(text[6]) && text[7] == '-';
}

// An optional sign and decimal digits, nothing else, fitting a signed 64-bit
// integer, whose value reads as epoch seconds or milliseconds.
inline bool epoch_form(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // Accumulated towards the sign, so that the most negative value still fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    const int digit = c - '0';
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return false;
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
    }
  }
  return (value >= 1'000'000'000 && value <= 4'000'000'000) ||
         (value >= 1'000'000'000'000 && value <= 4'000'000'000'000);
}

inline bool looks_like_timestamp(std::string_view text) { return date_form(text) || epoch_form(text); }

}  // namespace services::discover::detail

/*
 * Implements the UTF-8 helpers by walking the bytes with ICU's U8_NEXT and U8_PREV macros through
 * the local next() helper, which reports a bad sequence as a negative code point. lower() hands
 * each well-formed run to lower_valid(), which maps case with an ICU case map in the root locale.
 * first_char() checks lead and continuation byte ranges by hand, and decode_lossy() builds its
 * output from it, one character or one replacement at a time.
 */
#include "platform/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace platform::text {
namespace {

// Decodes the code point at `i`, advancing `i`; returns a negative value on a bad sequence.
UChar32 next(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
  return c;
}

std::string lower_valid(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  // If the case map cannot be opened, the text comes back unchanged.
  if (U_FAILURE(status)) return std::string(s);
  // The margin allows for some growth; when lower-casing needs more room, ICU reports the size it
  // needs and the loop retries once at exactly that size.
  std::string out(s.size() + 8, '\0');
  for (;;) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                     static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(s);
    out.resize(static_cast<size_t>(n));
    return out;
  }
}

}  // namespace

std::string lower(std::string_view s) {
  if (valid_utf8(s)) return lower_valid(s);
  // Lower-case the well-formed runs; keep bad bytes as they are.
  std::string out;
  int32_t i = 0, run = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    // On a bad sequence, the run before it is lowered and the bytes U8_NEXT skipped are copied
    // unchanged: "AB\xFFC" gives "ab", then "\xFF", then "c" from the tail.
    if (next(s, i) < 0) {
      out += lower_valid(s.substr(run, start - run));
      out.append(s.substr(start, i - start));
      run = i;
    }
  }
  out += lower_valid(s.substr(run));
  return out;
}

std::string_view trim(std::string_view s) {
  int32_t begin = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (begin < n) {
    int32_t i = begin;
    UChar32 c = next(s, i);
    // A bad sequence also stops the scan, so one at the edge is kept.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = i;
  }
  int32_t end = n;
  // Keeping end above begin stops the backward scan at the front one, so all-white text gives an
  // empty view.
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(s.data(), 0, i, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = i;
  }
  return s.substr(begin, end - begin);
}

bool valid_utf8(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    if (next(s, i) < 0) return false;
  }
  return true;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    // A bad sequence counts as one step here, so the count equals the code points only for
    // well-formed input.
    next(s, i);
    ++count;
  }
  return count;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  int32_t i = 0;
  const auto size = static_cast<int32_t>(s.size());
  for (std::size_t k = 0; k < n && i < size; ++k) next(s, i);
  return s.substr(0, i);
}

std::string_view take_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that was cut.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

Char first_char(std::string_view s) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (s.empty()) return {0, false};
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  // E0 and F0 raise the lower bound to rule out overlong forms, ED lowers the upper bound to
  // exclude surrogates, and F4 lowers it to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the first continuation byte
  // Any other lead (C0, C1, F5 to FF, or a stray continuation byte) leaves need at zero, which
  // gives one invalid byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  }
  std::size_t j = 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    const unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    // The first byte out of range ends the character and begins the next one; for E2 82 41 this
    // stops with j at 2, so the first two bytes become one U+FFFD and 41 is read next.
    if (j >= s.size() || byte(j) < min || byte(j) > max) break;
  }
  return {j, need > 0 && j == 1 + need};
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Char c = first_char(bytes);
    if (c.valid) {
      out.append(bytes.substr(0, c.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(c.length);
  }
  return out;
}

}  // namespace platform::text

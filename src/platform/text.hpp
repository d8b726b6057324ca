#pragma once
// Unicode helpers over UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Full Unicode lower-case mapping in the root locale (ICU). Invalid UTF-8
// sequences are passed through unchanged.
std::string lower(std::string_view);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim(std::string_view);

// The character at the start of the text: a well-formed UTF-8 sequence, or
// else the longest beginning of one that is not broken (at least one byte),
// which a decoder that replaces bad input turns into one U+FFFD.
struct Char {
  std::size_t length;
  bool valid;
};
Char first_char(std::string_view);

// The bytes as UTF-8, each maximal invalid subpart replaced by one U+FFFD.
std::string decode_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view);

// Number of Unicode scalar values (code points) in well-formed UTF-8.
std::size_t char_count(std::string_view);

// The first `n` code points of the text (the whole text when it is shorter).
std::string_view take_chars(std::string_view, std::size_t n);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view take_bytes(std::string_view, std::size_t max_bytes);

}  // namespace platform::text

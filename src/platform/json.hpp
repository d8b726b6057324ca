#pragma once
// Strict JSON reading over nlohmann::json.
//
// `parse` accepts exactly one JSON value (white space around it aside), in
// well-formed UTF-8. Objects keep their members in ascending byte order of the
// names. A member name that occurs more than once in one object is kept once,
// with a discarded value (`is_discarded()`): a reader that knows the member
// refuses it as repeated, a reader that ignores the member never notices.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::json {

std::expected<nlohmann::json, std::string> parse(std::string_view text);

// Mends a JSON text in place so that it reads: every \u escape of a lone
// surrogate (a high one not followed by the escape of a low one, or a low one
// without a high one before it) becomes \uFFFD, the replacement character.
// Everything else stays as it was, pairs that make one character included.
// Such escapes come from text cut inside a character by a program that counts
// in UTF-16 (JavaScript), and no UTF-8 text can hold them. Returns how many
// escapes were mended.
std::size_t mend_lone_surrogates(std::string& text);

// True when `value` or anything inside it is a repeated member.
bool has_repeated(const nlohmann::json& value);

// The member `key` of `object`: none when absent; an error text when repeated.
std::expected<const nlohmann::json*, std::string> member(const nlohmann::json& object, std::string_view key);

// A string member. Absent: none (or an error when `required`). Repeated, or not
// a string (null included): an error.
std::expected<std::optional<std::string>, std::string> string_member(const nlohmann::json& object,
                                                                     std::string_view key, bool required);

// Text of a value as the program writes its own files: two-space indent when
// `pretty`, compact otherwise; non-ASCII characters as they are.
std::string dump(const nlohmann::json& value, bool pretty);
// The same for a document whose object members keep the order they were added in
// (for files whose layout fixes the order of their keys).
std::string dump(const nlohmann::ordered_json& value, bool pretty);

}  // namespace platform::json

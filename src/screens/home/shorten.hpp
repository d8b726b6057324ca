#pragma once
// Short forms of long values, for chips.
#include <string>
#include <string_view>

namespace screens::home {

// Texts of more than this many characters are shortened.
inline constexpr std::size_t SHORTEN_ABOVE = 20;

// A text of more than 20 characters (Unicode scalar values) becomes its first
// 10 characters, "…" and its last 6; a shorter one stays as it is.
std::string shorten(std::string_view text);

}  // namespace screens::home

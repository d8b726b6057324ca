#include "screens/home/shorten.hpp"

#include <cstddef>
#include <vector>

namespace screens::home {

namespace {

constexpr std::size_t HEAD_CHARS = 10;
constexpr std::size_t TAIL_CHARS = 6;

// Byte offsets at which the characters of `text` start. A byte that is not a
// UTF-8 continuation byte starts a character, so stray bytes of broken text
// are counted, never split.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || starts.empty()) starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::string shorten(std::string_view text) {
  const std::vector<std::size_t> starts = char_starts(text);
  if (starts.size() <= SHORTEN_ABOVE) return std::string(text);
  const std::size_t head_end = starts[HEAD_CHARS];
  const std::size_t tail_start = starts[starts.size() - TAIL_CHARS];
  std::string out(text.substr(0, head_end));
  out += "\u2026";
  out += text.substr(tail_start);
  return out;
}

}  // namespace screens::home

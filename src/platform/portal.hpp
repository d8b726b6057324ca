#pragma once
// The desktop's colour-scheme preference, read through the XDG desktop portal.
#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::portal {

// Reads "color-scheme" of "org.freedesktop.appearance" from the portal's
// Settings interface on the session bus. The whole query, the connection to
// the bus included, takes at most `budget`; none on a time-out, without a bus
// or a portal, or on any error.
std::optional<std::uint32_t> color_scheme(std::chrono::milliseconds budget);

}  // namespace platform::portal

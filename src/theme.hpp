#pragma once
// The window's look: the first theme from the desktop, and the two scripts
// that put the stylesheet into the page and switch the theme.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/mutation.hpp"

namespace theme {

inline constexpr std::chrono::milliseconds COLOR_SCHEME_BUDGET{25};

// The compiled-in stylesheet.
std::string_view stylesheet();

// The portal's answer as a theme: 1 (prefer dark) is dark; 2 (prefer light),
// 0 (no preference) and any other value are light; no answer is dark.
bool light_from_scheme(std::optional<std::uint32_t> scheme);

// Asks the desktop (at most COLOR_SCHEME_BUDGET, unless set otherwise below)
// and maps the answer.
bool initial_light_mode();
// Sets how long `initial_light_mode` waits from now on (tests, whose desktop
// may answer late on a busy machine).
void set_color_scheme_budget(std::chrono::milliseconds budget);

// Adds the stylesheet as <style id="qor-css"> unless the page has it already.
std::string stylesheet_script();

// Replaces the body's class: "light" for the light theme, nothing for dark.
std::string theme_script(bool light);

// The value of the theme variable `name` ("--bg0") as the stylesheet declares
// it (in `:root` for the dark theme, in `body.light` for the light one), read
// from the sheet itself; empty when the sheet declares none.
std::string_view variable(bool light, std::string_view name);

// The theme's page colour, `--bg0`.
std::string_view page_colour(bool light);

// The window's own colours in the theme: the page colour around the page, and
// for the window's own message the page's text, its secondary text, and its
// buttons (`--bg2`, `--bg3` on hover, `--border`).
ui::WindowColours window_colours(bool light);

}  // namespace theme

/*
 * Supplies the window's theme from the compiled-in stylesheet. It picks the first theme from the
 * desktop's colour-scheme answer, waiting at most a budget held in an atomic. It wraps the sheet
 * in a script that adds it to the page once. It reads custom property values straight from the
 * sheet's text, in the `:root` block for dark and `body.light` for light, and it builds the script
 * that switches the body's class.
 */
#include "theme.hpp"

#include <atomic>
#include <cstdint>

#include "platform/portal.hpp"
#include "platform/text.hpp"

namespace assets {
extern const std::string_view style_css;
}

namespace theme {

std::string_view stylesheet() { return assets::style_css; }

bool light_from_scheme(std::optional<std::uint32_t> scheme) {
  if (!scheme) return false;
  return *scheme != 1;
}

namespace {
// Kept as a count of milliseconds in an atomic, so a set from one thread and a read from another
// do not race.
std::atomic<std::int64_t> color_scheme_budget_ms{COLOR_SCHEME_BUDGET.count()};
}  // namespace

bool initial_light_mode() {
  return light_from_scheme(platform::portal::color_scheme(std::chrono::milliseconds(color_scheme_budget_ms.load())));
}

void set_color_scheme_budget(std::chrono::milliseconds budget) { color_scheme_budget_ms.store(budget.count()); }

std::string stylesheet_script() {
  // The sheet stands in a template literal: escape what would end it or interpolate.
  std::string escaped;
  const std::string_view css = stylesheet();
  escaped.reserve(css.size() + 16);
  // Example: a`b${c} becomes a\`b\${c}. A '$' that is not followed by '{' stays as it is, because
  // it cannot start an interpolation.
  for (std::size_t i = 0; i < css.size(); ++i) {
    if (css[i] == '`') {
      escaped += "\\`";
    } else if (css[i] == '$' && i + 1 < css.size() && css[i + 1] == '{') {
      escaped += "\\${";
      // Skips the '{', which the line above already wrote.
      ++i;
    } else {
      escaped += css[i];
    }
  }
  // The id check means that running the script twice adds the sheet only once.
  return "if(!document.getElementById('qor-css')){var s=document.createElement('style');s.id='qor-css';s.textContent=`" +
         escaped + "`;document.head.appendChild(s);}";
}

namespace {

// The value of the custom property `name` inside the first block of `css`
// whose selector is `selector` (at the start of a line), trimmed.
std::string_view declared(std::string_view css, std::string_view selector, std::string_view name) {
  // The selector is only found after a newline, written exactly as the selector, one space and
  // '{'.
  const std::string head = "\n" + std::string(selector) + " {";
  const std::size_t open = css.find(head);
  if (open == std::string_view::npos) return {};
  // The block ends at the first '}' after the selector. With no '}' at all, close is npos, and
  // substr keeps the rest of the sheet.
  const std::size_t close = css.find('}', open);
  const std::string_view block = css.substr(open + head.size(), close - open - head.size());
  const std::string property = std::string(name) + ":";
  const std::size_t at = block.find(property);
  if (at == std::string_view::npos) return {};
  std::string_view value = block.substr(at + property.size());
  // The value ends at the next ';' or at the end of the block, then is trimmed: "--bg0: #111 ;"
  // gives "#111".
  return platform::text::trim(value.substr(0, value.find(';')));
}

}  // namespace

std::string_view variable(bool light, std::string_view name) {
  return declared(stylesheet(), light ? "body.light" : ":root", name);
}

std::string_view page_colour(bool light) { return variable(light, "--bg0"); }

ui::WindowColours window_colours(bool light) {
  // Each value is copied into a std::string, so the colours do not point into the sheet.
  auto v = [light](std::string_view name) { return std::string(variable(light, name)); };
  return {.background = v("--bg0"),
          .text = v("--text1"),
          .muted = v("--text2"),
          .control = v("--bg2"),
          .control_hover = v("--bg3"),
          .border = v("--border")};
}

std::string theme_script(bool light) {
  // The assignment replaces every class on the body, not just the theme's.
  return std::string("document.body.className = '") + (light ? "light" : "") + "';";
}

}  // namespace theme

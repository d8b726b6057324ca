#include "theme.hpp"

#include "platform/portal.hpp"

namespace assets {
extern const std::string_view style_css;
}

namespace theme {

std::string_view stylesheet() { return assets::style_css; }

bool light_from_scheme(std::optional<std::uint32_t> scheme) {
  if (!scheme) return false;
  return *scheme != 1;
}

bool initial_light_mode() { return light_from_scheme(platform::portal::color_scheme(COLOR_SCHEME_BUDGET)); }

std::string stylesheet_script() {
  // The sheet stands in a template literal: escape what would end it or interpolate.
  std::string escaped;
  const std::string_view css = stylesheet();
  escaped.reserve(css.size() + 16);
  for (std::size_t i = 0; i < css.size(); ++i) {
    if (css[i] == '`') {
      escaped += "\\`";
    } else if (css[i] == '$' && i + 1 < css.size() && css[i + 1] == '{') {
      escaped += "\\${";
      ++i;
    } else {
      escaped += css[i];
    }
  }
  return "if(!document.getElementById('qor-css')){var s=document.createElement('style');s.id='qor-css';s.textContent=`" +
         escaped + "`;document.head.appendChild(s);}";
}

std::string theme_script(bool light) {
  return std::string("document.body.className = '") + (light ? "light" : "") + "';";
}

}  // namespace theme

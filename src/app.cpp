#include "app.hpp"

#include <cstdlib>

#include "platform/dirs.hpp"
#include "platform/text.hpp"
#include "services/env.hpp"
#include "ui/desktop/launch.hpp"

std::string first_window_title() { return "qor-tracing " + std::string(CURRENT_VERSION); }

std::string account_window_title(std::string_view account_name) {
  return first_window_title() + " \u2014 " + std::string(account_name);
}

void ensure_log_filter() {
  const std::string name(LOG_FILTER_VAR);
  const char* value = std::getenv(name.c_str());
  if (value != nullptr && platform::text::valid_utf8(value)) return;
  setenv(name.c_str(), std::string(DEFAULT_LOG_FILTER).c_str(), 1);
}

std::filesystem::path web_data_folder(const std::optional<std::filesystem::path>& data_home) {
  return data_home.value_or(std::filesystem::path(".")) / WEB_DATA_FOLDER;
}

ui::desktop::WindowConfig window_config(std::string title) {
  ui::desktop::WindowConfig config;
  config.data_dir = web_data_folder(platform::dirs::data());
  config.title = std::move(title);
  config.width = WINDOW_WIDTH;
  config.height = WINDOW_HEIGHT;
  return config;
}

namespace {

// Until the component framework drives the window: a fixed first page.
class StaticPage final : public ui::desktop::Content {
 public:
  explicit StaticPage(ui::desktop::Window& window) {
    using K = ui::Mutation::Kind;
    window.apply({{K::CreateElement, 1, 0, 0, "div", ""},
                  {K::SetAttribute, 1, 0, 0, "class", "welcome"},
                  {K::CreateText, 2, 0, 0, "", first_window_title()},
                  {K::Insert, 2, 1, 0, "", ""},
                  {K::Insert, 1, 0, 0, "", ""}});
  }
  void handle(const ui::Event&) override {}
};

}  // namespace

int app_main() {
  services::env::adopt_login_path();
  ensure_log_filter();
  const ui::desktop::WindowConfig config = window_config(first_window_title());
  return ui::desktop::launch(config, [](ui::desktop::Window& w) { return std::make_unique<StaticPage>(w); });
}

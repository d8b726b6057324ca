#include "app.hpp"

#include <cstdlib>

#include "platform/dirs.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "screens/home/home.hpp"
#include "screens/welcome.hpp"
#include "services/env.hpp"
#include "theme.hpp"
#include "update_banner.hpp"
#include "ui/desktop/launch.hpp"
#include "ui/root.hpp"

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

// ---- the window root ---------------------------------------------------------------

ui::Element WindowRoot(ui::Scope& cx, const WindowRootProps& props) {
  // The window's state, in this order. The account is taken on the first render
  // only; the theme comes from the desktop, asked once per window.
  auto selected_account = cx.use_signal(props.account);
  auto light_mode = cx.use_signal_with([] { return theme::initial_light_mode(); });
  auto update_info = cx.use_signal(std::optional<update_check::UpdateInfo>{});
  auto update_dismissed = cx.use_signal(false);

  cx.use_task([=]() -> rt::Task<void> {
    auto found = co_await update_check::check();
    if (found) update_info.set(std::move(*found));
  });
  // The stylesheet goes into the page once; the page keeps it across renders.
  // Both scripts go again to a page that was loaded anew after its process ended.
  cx.use_page_effect([] { ui::eval_script(theme::stylesheet_script()); });
  // The window itself takes the theme's colours too, so that no frame shows
  // another colour before the page paints, nor around its own message.
  ui::Renderer* window = &cx.root().renderer();
  cx.use_page_effect([=] {
    const bool light = light_mode.read();
    ui::eval_script(theme::theme_script(light));
    window->set_colours(theme::window_colours(light));
  });

  const std::optional<services::az::CosmosAccount> account = selected_account.read();
  const std::optional<update_check::UpdateInfo> update = update_info.read();
  const bool dismissed = update_dismissed.read();

  // Two slots: the update banner, then the page.
  ui::Element banner = update && !dismissed ? update_banner(*update, update_dismissed) : ui::none();
  if (!account) return ui::fragment(std::move(banner), ui::component(screens::welcome::Welcome));
  return ui::fragment(std::move(banner),
                      ui::component(screens::home::Home, {.account = *account,
                                                          .light_mode = light_mode,
                                                          .on_back = [=] { selected_account.set(std::nullopt); }}));
}

ui::Element App(ui::Scope&) { return ui::component(WindowRoot, WindowRootProps{}); }

ui::desktop::Mount app_content() {
  // The picker opens accounts in windows of their own.
  screens::welcome::opener() = open_in_new_window;
  return ui::desktop::component_tree([] { return ui::component(App); });
}

void open_in_new_window(services::az::CosmosAccount account) {
  const std::string title = account_window_title(account.name);
  auto tree = ui::desktop::component_tree(
      [account = std::move(account)] { return ui::component(WindowRoot, WindowRootProps{account}); });
  // Nothing follows the new window once it is asked for.
  ui::desktop::open_window(window_config(title), tree);
}

int app_main() {
  // Before anything writes a file: the web engine grows shared-memory files in
  // this process, and past the file-size limit that would end the program.
  platform::files::ignore_file_size_signal();
  services::env::adopt_login_path();
  ensure_log_filter();
  const ui::desktop::WindowConfig config = window_config(first_window_title());
  return ui::desktop::launch(config, app_content());
}

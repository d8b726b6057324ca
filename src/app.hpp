#pragma once
// The program's start-up and window structure: the log filter, the window
// configuration, the root components App and WindowRoot, and further windows.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/az.hpp"
#include "ui/desktop/window.hpp"
#include "ui/ui.hpp"
#include "update_check.hpp"

// The log-filter variable, in spdlog's syntax ("info,http=warn").
inline constexpr std::string_view LOG_FILTER_VAR = "SPDLOG_LEVEL";

// Info for everything; warn for our HTTP client layer (logger "http") and the
// two libraries under it: libcurl ("curl") and its TLS layer, OpenSSL ("openssl").
inline constexpr std::string_view DEFAULT_LOG_FILTER = "info,http=warn,curl=warn,openssl=warn";

inline constexpr std::string_view WEB_DATA_FOLDER = "qor-tracing";
inline constexpr int WINDOW_WIDTH = 1100;
inline constexpr int WINDOW_HEIGHT = 760;

// "qor-tracing 0.1.14"
std::string first_window_title();
// "qor-tracing 0.1.14 — {name}", the name unchanged.
std::string account_window_title(std::string_view account_name);

// Sets the log filter to DEFAULT_LOG_FILTER when it is unset or not valid UTF-8;
// any readable value, the empty one included, stays.
void ensure_log_filter();

// `qor-tracing` in the local data folder, or under "." when there is none.
std::filesystem::path web_data_folder(const std::optional<std::filesystem::path>& data_home);

// One window's configuration: the title, 1100 × 760, the shared web-view data folder.
ui::desktop::WindowConfig window_config(std::string title);

struct WindowRootProps {
  std::optional<services::az::CosmosAccount> account;  // absent for the first window
  bool operator==(const WindowRootProps&) const = default;
};

// The root of the first window: a WindowRoot without an account.
ui::Element App(ui::Scope& cx);

// The root of every window: holds the window's state and shows the account
// picker without an account, the workspace with one.
ui::Element WindowRoot(ui::Scope& cx, const WindowRootProps& props);

// The first window's content: App.
ui::desktop::Mount app_content();

// Opens a further window whose WindowRoot starts with `account`, titled
// "qor-tracing 0.1.14 — {name}". Main thread only; nothing is reported back.
void open_in_new_window(services::az::CosmosAccount account);

// The whole start-up, in order: SIGXFSZ ignored (a write past the file-size
// limit fails instead of ending the program), search path, log filter, first
// window, main loop.
int app_main();

#pragma once
// End-to-end harness: drives the program's real windows (GTK + WebKit) in the
// test process, under the virtual X server and private session bus that CTest
// starts for e2e_* tests.
//
//   e2e::Session session;                      // temporary home, no az, GTK ready, windows closed at the end
//   auto& w = *ui::desktop::windows().front();
//   ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.welcome') !== null"));
//   ASSERT_TRUE(e2e::click(w, "button.btn-primary"));
//   e2e::snapshot(w, "welcome");               // <build>/snapshots/welcome.png
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/desktop/window.hpp"

namespace test_support {
class AzScenario;
}

namespace e2e {

using namespace std::chrono_literals;
using Window = ui::desktop::Window;

inline constexpr std::chrono::milliseconds TIMEOUT = 15s;

// A temporary home folder (HOME and the XDG folders point into it, the update
// check is off) and a display. Closes every window when it ends.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  // Without an `az` scenario of the test's own around it, the session's
  // windows find no `az` at all, however long they outlive a scenario made
  // inside it: none of them ever reaches an `az` of the machine.
  std::unique_ptr<test_support::AzScenario> no_az_;
};

// Runs the main loop until `done()` holds or `timeout` has passed; true when done.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = TIMEOUT);

// Lets the main loop run for `d` (for checks that something does NOT happen).
void pump(std::chrono::milliseconds d);

// Evaluates `script` in the window's page; its completion value as JSON
// (null for undefined), or the exception's text.
std::expected<nlohmann::json, std::string> eval(Window& window, const std::string& script,
                                                std::chrono::milliseconds timeout = TIMEOUT);

// Waits until the page's first content is on screen.
bool wait_painted(Window& window, std::chrono::milliseconds timeout = TIMEOUT);

// Waits until the JavaScript expression is true in the page.
bool wait_for(Window& window, const std::string& expression, std::chrono::milliseconds timeout = TIMEOUT);

// Number of elements matching the CSS selector, and their text.
std::size_t count(Window& window, const std::string& selector);
std::optional<std::string> text(Window& window, const std::string& selector);

// Dispatches events on the first element matching `selector`, as the user's
// action would: false when no element matches.
bool click(Window& window, const std::string& selector);
bool input(Window& window, const std::string& selector, const std::string& text);     // value, then "input"
bool change(Window& window, const std::string& selector, const std::string& value);   // value, then "change"
bool key(Window& window, const std::string& selector, const std::string& key_name);   // "keydown"

// Script dialogs (alert, confirm, prompt) that the page opened; none is shown.
int dialogs(Window& window);

// Writes what the web view shows to <build>/snapshots/<name>.png.
std::expected<std::filesystem::path, std::string> snapshot(Window& window, const std::string& name);

// The JavaScript literal of a text.
std::string js(const std::string& text);

}  // namespace e2e

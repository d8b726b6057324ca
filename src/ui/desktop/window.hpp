#pragma once
// The desktop renderer: a GTK window holding a WebKit web view whose page
// applies the mutation batches of the window's component tree and reports
// its events back.
//
// All windows live in one process and one GLib main loop (the main thread).
// Windows with the same data folder share one web context, and with it the
// web view's storage and cache in that folder.
//
// When the web engine's process behind a page ends (a crash, the system or the
// engine's memory limit), the window loads its page again and its content
// sends everything it shows once more (Content::page_reloaded): the program
// holds all state, so nothing is lost. A page that ends again while it is
// rebuilt, or within PAGE_RETRY_GUARD after the rebuilt page has loaded, is left
// ended: the window shows a native message with a "Try again" button instead
// of loading it again in a loop.
//
// A window goes on screen only once it knows its colours (Window::set_colours,
// which its content calls in its first flush): its own background, under the
// web view, is the page colour from the first frame on, long before the web
// process has drawn anything. A content that sets none maps its window after
// the flush that brought its first batch, or after MAP_BOUND at the latest.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/batch.hpp"
#include "ui/desktop/page_nodes.hpp"
#include "ui/desktop/page_script.hpp"
#include "ui/mutation.hpp"

typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ui::desktop {

// A page process that ends this soon after its rebuilt page loaded is not started again on its own.
inline constexpr std::chrono::seconds PAGE_RETRY_GUARD{10};

// A window whose content neither sets its colours nor sends a batch maps this long after it was made.
inline constexpr std::chrono::milliseconds MAP_BOUND{1000};

struct WindowConfig {
  std::string title;
  int width = 800;   // inner size in logical pixels
  int height = 600;
  std::filesystem::path data_dir;  // the web view's storage and cache; empty: kept in memory only
  bool operator==(const WindowConfig&) const = default;
};

class Window;

// What a window shows (its component tree): made once the window exists,
// destroyed before the window goes. It takes the page's events through
// Renderer::connect.
class Content {
 public:
  virtual ~Content() = default;
  // The page was loaded anew and holds nothing yet: send it all it shows
  // (through the window's apply and eval_script, which queue until it is loaded).
  virtual void page_reloaded() {}
};

using Mount = std::function<std::unique_ptr<Content>(Window&)>;

class Window final : public Renderer {
 public:
  explicit Window(const WindowConfig& config);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Sends the batch to the page (queued until the page is loaded).
  void apply(const Batch& batch) override;
  void apply(const std::vector<Mutation>& batch) override;
  // Hands a script (a whole one) to the page; its result is ignored. Scripts
  // handed over before the page has loaded wait for it and then run in order,
  // in one evaluation.
  void eval_script(const std::string& script) override;
  // The window's background (under the web view and around its own message),
  // the web view's background, and the colours of the message that the page
  // keeps failing; then the window goes on screen if it is not yet. A colour
  // that does not parse leaves what it colours as it was.
  void set_colours(const WindowColours& colours) override;
  // Events from the page that pass the checks go to `deliver` (none: dropped).
  void connect(std::function<void(const Event&)> deliver) override;

  void set_content(std::unique_ptr<Content> content);
  Content* content() const { return content_.get(); }

  const WindowConfig& config() const { return config_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  // True once the page has shown its first batch on screen.
  bool painted() const { return painted_; }
  // True while the window shows that its page keeps failing, instead of the page.
  bool page_failing() const { return failing_; }
  const PageNodes& nodes() const { return nodes_; }

 private:
  friend struct WindowSignals;
  void page_loaded();
  void page_message(const std::string& text);
  void page_painted();
  void page_ended(const char* why);
  void rebuild_page();
  void forget_page();
  void show_failure(const char* why);
  void run_script(const std::string& script);
  void show();

  WindowConfig config_;
  std::uintptr_t id_ = 0;
  GtkWindow* window_ = nullptr;
  GtkWidget* stack_ = nullptr;    // the page, or the message that it keeps failing
  GtkWidget* failure_ = nullptr;  // that message, made when first needed
  GtkWidget* failure_reason_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* scripts_ = nullptr;
  GtkCssProvider* look_ = nullptr;  // the window's colours, for its widgets only
  unsigned map_bound_ = 0;          // GLib sources that map the window, while pending
  unsigned map_after_batch_ = 0;
  bool shown_ = false;
  std::unique_ptr<Content> content_;
  std::function<void(const Event&)> deliver_;
  PageNodes nodes_;
  PageScript page_script_;  // turns each batch into the page's script
  std::deque<std::string> pending_;  // scripts waiting for the page
  bool loaded_ = false;
  bool painted_ = false;
  bool failing_ = false;
  std::optional<std::chrono::steady_clock::time_point> rebuilt_at_;
};

// Prepares GTK once per process; false when there is no display.
bool init();

// Opens a window and mounts its content. The window lives until it is closed
// (by the user or by close_window); the reference is valid until then.
Window& open_window(const WindowConfig& config, const Mount& mount);

// Closes the window: its content goes first, then the window.
void close_window(Window& window);

// The open windows, oldest first.
std::vector<Window*> windows();

// Runs the main loop until the last window has been closed.
void run();

// Called once for each window when its page first shows on screen (start-up measurements).
void on_first_paint(std::function<void(Window&)> observer);

}  // namespace ui::desktop

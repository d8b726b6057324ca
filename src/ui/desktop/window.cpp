#include "ui/desktop/window.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <optional>

#include "platform/files.hpp"
#include "platform/json.hpp"

namespace assets {
extern const std::string_view runtime_js;
}

namespace ui::desktop {
namespace {

// The page that every window starts with; the runtime script fills its body.
constexpr const char* PAGE =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>";

// Page -> host channels of the runtime script.
constexpr const char* EVENT_CHANNEL = "qor";
constexpr const char* PAINT_CHANNEL = "qorPaint";

struct Registry {
  std::vector<std::unique_ptr<Window>> windows;
  std::map<std::filesystem::path, WebKitWebContext*> contexts;
  std::vector<std::function<void(Window&)>> paint_observers;
};

Registry& registry() {
  static Registry r;
  return r;
}

// One web context per data folder: windows that share a folder share storage and cache.
WebKitWebContext* context_for(const std::filesystem::path& data_dir) {
  auto& contexts = registry().contexts;
  if (auto it = contexts.find(data_dir); it != contexts.end()) return it->second;
  WebKitWebContext* context = nullptr;
  if (data_dir.empty()) {
    context = webkit_web_context_new_ephemeral();
  } else {
    const std::string dir = data_dir.string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  contexts.emplace(data_dir, context);
  return context;
}

std::string js_string(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string out = text == nullptr ? "" : text;
  g_free(text);
  return out;
}

bool is_web_address(const char* uri) {
  return uri != nullptr && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"));
}

// Addresses that the page asks to open go to the desktop's browser, never into the window.
void open_outside(const char* uri) {
  if (is_web_address(uri)) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

bool editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return true;
    default:
      return false;
  }
}

// A CSS colour as GTK's style sheets read it; nothing for a text that is no colour.
std::optional<std::string> gtk_colour(const std::string& css) {
  GdkRGBA colour;
  if (!gdk_rgba_parse(&colour, css.c_str())) return std::nullopt;
  gchar* text = gdk_rgba_to_string(&colour);
  std::string out = text;
  g_free(text);
  return out;
}

// The window's own style: its colours for the window named `name` and the
// widgets inside it (the web view, the message that the page keeps failing).
std::string window_style(const std::string& name, const WindowColours& colours) {
  const std::string w = "#" + name;
  std::string css;
  auto rule = [&](const std::string& selectors, const char* property, const std::string& value) {
    if (auto colour = gtk_colour(value)) css += selectors + " { " + property + ": " + *colour + "; }\n";
  };
  rule(w + ", " + w + " stack, " + w + " webkitwebview", "background-color", colours.background);
  rule(w + " label, " + w + " button label", "color", colours.text);
  rule(w + " label.failure-reason", "color", colours.muted);
  if (auto control = gtk_colour(colours.control)) {
    css += w + " button { background-image: none; box-shadow: none; text-shadow: none; background-color: " +
           *control + "; }\n";
  }
  rule(w + " button:hover", "background-color", colours.control_hover);
  if (auto border = gtk_colour(colours.border)) css += w + " button { border: 1px solid " + *border + "; }\n";
  return css;
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended on request";
  }
  return "for an unknown reason";
}

}  // namespace

// GObject signal handlers with access to the window's private side.
struct WindowSignals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    // Closed from the main loop, not from inside the widget's own signal; by
    // then the window may be gone already, so it is looked up by its number.
    const auto id = static_cast<Window*>(data)->id_;
    g_idle_add(
        [](gpointer number) {
          for (Window* open : windows()) {
            if (open->id_ != reinterpret_cast<std::uintptr_t>(number)) continue;
            close_window(*open);
            break;
          }
          return G_SOURCE_REMOVE;
        },
        reinterpret_cast<gpointer>(id));
    return TRUE;
  }

  static void process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    static_cast<Window*>(data)->page_ended(termination_reason(reason));
  }

  static void try_again(GtkButton*, gpointer data) { static_cast<Window*>(data)->rebuild_page(); }

  // Each source ends as it returns: it is forgotten first, so that show() does not remove it.
  static gboolean map_bound_over(gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->map_bound_ = 0;
    window->show();
    return G_SOURCE_REMOVE;
  }

  static gboolean first_batch_flushed(gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->map_after_batch_ = 0;
    window->show();
    return G_SOURCE_REMOVE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Window*>(data)->page_loaded();
  }

  static void event_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    static_cast<Window*>(data)->page_message(js_string(webkit_javascript_result_get_js_value(result)));
  }

  static void paint_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    static_cast<Window*>(data)->page_painted();
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !window->loaded_) return FALSE;
    // The window keeps its one page: links open outside, everything else stays put.
    if (webkit_navigation_action_is_user_gesture(action)) open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it != nullptr; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      if (!editing_action(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }
};

Window::Window(const WindowConfig& config) : config_(config) {
  static std::uintptr_t next_id = 1;
  id_ = next_id++;
  // The web view's storage is the user's own: the folder is made readable by the owner only.
  if (!config_.data_dir.empty()) platform::files::create_private_folders(config_.data_dir);

  scripts_ = webkit_user_content_manager_new();
  WebKitUserScript* runtime = webkit_user_script_new(
      std::string(assets::runtime_js).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts_, runtime);
  webkit_user_script_unref(runtime);
  g_signal_connect(scripts_, "script-message-received::qor", G_CALLBACK(WindowSignals::event_message), this);
  g_signal_connect(scripts_, "script-message-received::qorPaint", G_CALLBACK(WindowSignals::paint_message), this);
  webkit_user_content_manager_register_script_message_handler(scripts_, EVENT_CHANNEL);
  webkit_user_content_manager_register_script_message_handler(scripts_, PAINT_CHANNEL);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_for(config_.data_dir),
                                       "user-content-manager", scripts_, nullptr));
  g_object_ref_sink(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WindowSignals::load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(WindowSignals::context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowSignals::process_ended), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_widget_set_name(GTK_WIDGET(window_), ("qor-window-" + std::to_string(id_)).c_str());
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  stack_ = gtk_stack_new();
  gtk_container_add(GTK_CONTAINER(stack_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), stack_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::delete_event), this);

  webkit_web_view_load_html(view_, PAGE, nullptr);
  // Everything inside is shown; the window itself waits for its colours.
  gtk_widget_show_all(stack_);
  map_bound_ = g_timeout_add(static_cast<guint>(MAP_BOUND.count()), WindowSignals::map_bound_over, this);
}

Window::~Window() {
  content_.reset();
  deliver_ = nullptr;
  for (unsigned source : {map_bound_, map_after_batch_}) {
    if (source != 0) g_source_remove(source);
  }
  if (look_ != nullptr) {
    gtk_style_context_remove_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)),
                                                 GTK_STYLE_PROVIDER(look_));
    g_object_unref(look_);
  }
  g_signal_handlers_disconnect_by_data(scripts_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  webkit_user_content_manager_unregister_script_message_handler(scripts_, EVENT_CHANNEL);
  webkit_user_content_manager_unregister_script_message_handler(scripts_, PAINT_CHANNEL);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
  g_object_unref(view_);
  g_object_unref(scripts_);
}

void Window::set_content(std::unique_ptr<Content> content) { content_ = std::move(content); }

void Window::apply(const Batch& batch) {
  // Colours set in the same flush as the first batch come first: the window maps once the flush is over.
  if (!shown_ && map_after_batch_ == 0) map_after_batch_ = g_idle_add(WindowSignals::first_batch_flushed, this);
  if (batch.empty()) return;
  nodes_.track(batch);
  run_script(page_script_.encode(batch));
}

void Window::apply(const std::vector<Mutation>& batch) { apply(Batch(batch)); }

void Window::eval_script(const std::string& script) { run_script(script); }

void Window::set_colours(const WindowColours& colours) {
  GdkRGBA background;
  if (gdk_rgba_parse(&background, colours.background.c_str())) {
    webkit_web_view_set_background_color(view_, &background);
    // What the X server fills the window with when it maps, before GTK has drawn anything.
    gtk_widget_realize(GTK_WIDGET(window_));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(GTK_WIDGET(window_)), &background);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // One style per window, for the widgets of that window only (they go by its name).
  if (look_ == nullptr) {
    look_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(look_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = window_style(gtk_widget_get_name(GTK_WIDGET(window_)), colours);
  gtk_css_provider_load_from_data(look_, css.c_str(), static_cast<gssize>(css.size()), nullptr);
  show();
}

void Window::show() {
  if (shown_) return;
  shown_ = true;
  for (unsigned* source : {&map_bound_, &map_after_batch_}) {
    if (*source != 0) g_source_remove(*source);
    *source = 0;
  }
  gtk_widget_show(GTK_WIDGET(window_));
}

void Window::connect(std::function<void(const Event&)> deliver) { deliver_ = std::move(deliver); }

void Window::run_script(const std::string& script) {
  // A page that keeps failing gets everything afresh when it is tried again.
  if (failing_) return;
  if (!loaded_) {
    pending_.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Window::page_loaded() {
  if (loaded_) return;
  loaded_ = true;
  // A rebuilt page counts as just rebuilt from the moment it has loaded, however
  // long the new process took to start.
  if (rebuilt_at_) rebuilt_at_ = std::chrono::steady_clock::now();
  if (pending_.empty()) return;
  // What waited for the page (its first batch, the stylesheet, the theme) runs
  // in one evaluation, so the page never paints a part of it: no frame shows
  // the content without its stylesheet. Each script still runs on its own: one
  // that throws leaves the others.
  constexpr std::string_view open = "try{\n", close = "\n}catch(e){}\n";
  std::size_t size = 0;
  for (const std::string& script : pending_) size += open.size() + script.size() + close.size();
  std::string together;
  together.reserve(size);
  for (const std::string& script : pending_) {
    together += open;
    together += script;
    together += close;
  }
  pending_.clear();
  run_script(together);
}

void Window::page_message(const std::string& text) {
  auto json = platform::json::parse(text);
  if (!json) return;
  auto event = event_from_json(*json);
  if (!event || !nodes_.accepts(*event) || !deliver_) return;
  deliver_(*event);
}

void Window::page_ended(const char* why) {
  const bool again = rebuilt_at_ && std::chrono::steady_clock::now() - *rebuilt_at_ < PAGE_RETRY_GUARD;
  spdlog::warn("window \"{}\": the page process ended ({}); {}", config_.title, why,
               again ? "it ended again right after a reload, so the window waits for \"Try again\""
                     : "loading the page again");
  if (again) {
    forget_page();
    show_failure(why);
  } else {
    rebuild_page();
  }
}

// What the window knew of its page goes with the page: the node picture, and
// the scripts still waiting for it, which the rebuild sends again in full.
void Window::forget_page() {
  loaded_ = false;
  pending_.clear();
  nodes_ = PageNodes();
}

void Window::rebuild_page() {
  rebuilt_at_ = std::chrono::steady_clock::now();
  forget_page();
  if (failing_) {
    failing_ = false;
    gtk_stack_set_visible_child(GTK_STACK(stack_), GTK_WIDGET(view_));
  }
  webkit_web_view_load_html(view_, PAGE, nullptr);
  if (content_) content_->page_reloaded();
}

void Window::show_failure(const char* why) {
  failing_ = true;
  if (failure_ == nullptr) {
    failure_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(failure_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(failure_, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(failure_), gtk_label_new("This window's page keeps failing."));
    failure_reason_ = gtk_label_new(nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(failure_reason_), "failure-reason");
    gtk_label_set_line_wrap(GTK_LABEL(failure_reason_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(failure_reason_), 60);
    gtk_label_set_justify(GTK_LABEL(failure_reason_), GTK_JUSTIFY_CENTER);
    gtk_container_add(GTK_CONTAINER(failure_), failure_reason_);
    GtkWidget* retry = gtk_button_new_with_label("Try again");
    gtk_widget_set_halign(retry, GTK_ALIGN_CENTER);
    g_signal_connect(retry, "clicked", G_CALLBACK(WindowSignals::try_again), this);
    gtk_container_add(GTK_CONTAINER(failure_), retry);
    gtk_container_add(GTK_CONTAINER(stack_), failure_);
    gtk_widget_show_all(failure_);
  }
  const std::string reason = std::string("Its process ended again soon after the page was loaded anew (") + why +
                             "). Nothing the window showed is lost.";
  gtk_label_set_text(GTK_LABEL(failure_reason_), reason.c_str());
  gtk_stack_set_visible_child(GTK_STACK(stack_), failure_);
}

void Window::page_painted() {
  if (painted_) return;
  painted_ = true;
  auto observers = registry().paint_observers;
  for (auto& observer : observers) observer(*this);
}

bool init() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

Window& open_window(const WindowConfig& config, const Mount& mount) {
  init();
  auto& list = registry().windows;
  list.push_back(std::make_unique<Window>(config));
  Window& window = *list.back();
  if (mount) window.set_content(mount(window));
  return window;
}

void close_window(Window& window) {
  auto& list = registry().windows;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.get() == &window; });
  if (it == list.end()) return;
  std::unique_ptr<Window> closing = std::move(*it);
  list.erase(it);
  closing.reset();
}

std::vector<Window*> windows() {
  std::vector<Window*> out;
  for (const auto& w : registry().windows) out.push_back(w.get());
  return out;
}

void run() {
  GMainContext* main = g_main_context_default();
  while (!registry().windows.empty()) g_main_context_iteration(main, TRUE);
}

void on_first_paint(std::function<void(Window&)> observer) {
  registry().paint_observers.push_back(std::move(observer));
}

}  // namespace ui::desktop

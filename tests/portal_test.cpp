// The colour-scheme query against a private session bus with a fake portal.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/portal.hpp"
#include "theme.hpp"

namespace {

using namespace std::chrono_literals;

// A dbus-daemon of our own, for the life of one test.
class PrivateBus {
 public:
  PrivateBus() {
    const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    GError* error = nullptr;
    gint out = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &pid_, nullptr, &out, nullptr, &error)) {
      ADD_FAILURE() << "dbus-daemon: " << error->message;
      g_error_free(error);
      return;
    }
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    address_ = line;
    previous_ = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      g_spawn_close_pid(pid_);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
  }
  const std::string& address() const { return address_; }

 private:
  GPid pid_ = 0;
  std::string address_, previous_;
};

// Answers Settings.Read on its own thread, after `delay`, with `value` (a uint32
// inside the reply's variant, wrapped once more as some portals do).
class FakePortal {
 public:
  FakePortal(const std::string& address, std::uint32_t value, std::chrono::milliseconds delay)
      : value_(value), delay_(delay) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~FakePortal() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    if (std::string(method) != "Read") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    std::this_thread::sleep_for(self->delay_);
    GVariant* inner = g_variant_new_variant(g_variant_new_uint32(self->value_));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
  }

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::uint32_t value_;
  std::chrono::milliseconds delay_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
};

TEST(ColorScheme, MapsThePortalsAnswer) {
  struct Case {
    std::uint32_t value;
    bool light;
  };
  for (Case c : {Case{1, false}, Case{2, true}, Case{0, true}, Case{7, true}}) {
    PrivateBus bus;
    FakePortal portal(bus.address(), c.value, 0ms);
    EXPECT_EQ(platform::portal::color_scheme(2000ms), std::optional<std::uint32_t>(c.value));
    EXPECT_EQ(theme::light_from_scheme(platform::portal::color_scheme(2000ms)), c.light) << c.value;
  }
}

TEST(ColorScheme, ALateAnswerIsNoAnswer) {
  PrivateBus bus;
  FakePortal portal(bus.address(), 2, 400ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::portal::color_scheme(theme::COLOR_SCHEME_BUDGET).has_value());
  // The query gives up at its budget, long before the portal answers.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(theme::light_from_scheme(std::nullopt));
}

TEST(ColorScheme, NoPortalOrNoBusIsDark) {
  {
    PrivateBus bus;
    EXPECT_FALSE(platform::portal::color_scheme(theme::COLOR_SCHEME_BUDGET).has_value());
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_FALSE(platform::portal::color_scheme(theme::COLOR_SCHEME_BUDGET).has_value());
  EXPECT_FALSE(theme::initial_light_mode());
}

TEST(StylesheetScript, EscapesForATemplateLiteral) {
  const std::string script = theme::stylesheet_script();
  EXPECT_TRUE(script.starts_with(
      "if(!document.getElementById('qor-css')){var s=document.createElement('style');s.id='qor-css';s.textContent=`"));
  EXPECT_TRUE(script.ends_with("`;document.head.appendChild(s);}"));
  EXPECT_NE(script.find(theme::stylesheet()), std::string::npos);  // the sheet has nothing to escape
  EXPECT_EQ(theme::theme_script(true), "document.body.className = 'light';");
  EXPECT_EQ(theme::theme_script(false), "document.body.className = '';");
}

}  // namespace

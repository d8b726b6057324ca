/*
 * Starts a dbus-daemon of its own and serves a fake desktop-portal Settings object on it.
 * PrivateBus reads the daemon's address from the first line of its output, sets
 * DBUS_SESSION_BUS_ADDRESS, and writes back the earlier value when it ends. FakePortal connects to
 * that address from its own thread and main context, registers the object, claims the portal's
 * well-known name, then runs a loop that answers Read. Its constructor blocks until the name
 * request has returned, and its destructor quits the loop and joins the thread, so the PrivateBus
 * whose address it uses must outlive it.
 */
#include "support/fake_portal.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace test_support {

PrivateBus::PrivateBus() {
  // --nofork keeps the daemon as the spawned child, so pid_ names the process that gets killed
  // later; --print-address=1 writes the address to the piped stdout.
  const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
  GError* error = nullptr;
  gint out = -1;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                &pid_, nullptr, &out, nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("dbus-daemon: " + message);
  }
  std::string line;
  char c;
  while (read(out, &c, 1) == 1 && c != '\n') line += c;
  close(out);
  address_ = line;
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An unset variable is remembered as empty text, and that is what the destructor writes back.
  previous_ = previous != nullptr ? previous : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    g_spawn_close_pid(pid_);
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
}

FakePortal::FakePortal(const std::string& address, std::uint32_t value, std::chrono::milliseconds delay)
    : value_(value), delay_(delay) {
  // The address is captured by value, because the referenced argument is not guaranteed to outlive
  // the thread.
  thread_ = std::thread([this, address] { serve(address); });
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and a notify that comes before the wait.
  cv_.wait(lock, [&] { return ready_; });
}

FakePortal::~FakePortal() {
  // serve sets loop_ before ready_, so loop_ is non-null once the constructor has returned.
  g_main_loop_quit(loop_);
  thread_.join();
}

void FakePortal::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakePortal*>(data);
  if (std::string(method) != "Read") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
    return;
  }
  // The sleep blocks the portal thread's loop, not the caller's.
  std::this_thread::sleep_for(self->delay_);
  // The value is wrapped in a variant and then returned as a (v) tuple, so 1 arrives as (<<uint32
  // 1>>).
  GVariant* inner = g_variant_new_variant(g_variant_new_uint32(self->value_));
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
}

void FakePortal::serve(const std::string& address) {
  GMainContext* context = g_main_context_new();
  // With this context as the thread default, the connection dispatches calls to it, and loop_ runs
  // only this context.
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
  // The vtable is static so it outlives the registration.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                    nullptr, nullptr);
  // Flags are 0 and the reply is thrown away.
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

}  // namespace test_support

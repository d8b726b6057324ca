#include "platform/portal.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform::portal {
namespace {

struct Query {
  GMainContext* context = nullptr;
  GCancellable* cancellable = nullptr;
  GDBusConnection* connection = nullptr;
  std::optional<std::uint32_t> value;
  int pending = 0;  // asynchronous operations whose callbacks have not run yet
  bool finished = false;
  bool timed_out = false;
};

// The answer is (v) holding the setting's variant, which some portals wrap once more.
std::optional<std::uint32_t> unwrap(GVariant* reply) {
  if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) return std::nullopt;
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  while (v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<std::uint32_t> out;
  if (v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  if (v != nullptr) g_variant_unref(v);
  return out;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* q = static_cast<Query*>(data);
  --q->pending;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (!q->timed_out) q->value = unwrap(reply);
  if (reply != nullptr) g_variant_unref(reply);
  q->finished = true;
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* q = static_cast<Query*>(data);
  --q->pending;
  q->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  if (q->connection == nullptr || q->timed_out) {
    q->finished = true;
    return;
  }
  ++q->pending;
  g_dbus_connection_call(q->connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, q->cancellable, on_reply, q);
}

// A source that fires once at a monotonic time given in microseconds, finer
// than GLib's millisecond timeouts.
gboolean dispatch_once(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }
GSourceFuncs deadline_funcs = {nullptr, nullptr, dispatch_once, nullptr, nullptr, nullptr};

gboolean on_deadline(gpointer data) {
  auto* q = static_cast<Query*>(data);
  q->timed_out = true;
  q->finished = true;
  g_cancellable_cancel(q->cancellable);
  return G_SOURCE_REMOVE;
}

// The session bus's address, without GLib's fallback of launching a bus, which
// could take far longer than the budget.
std::optional<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0') return std::string(a);
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0') {
    std::error_code ec;
    const auto socket = std::filesystem::path(run) / "bus";
    if (std::filesystem::is_socket(socket, ec)) return "unix:path=" + socket.string();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> color_scheme(std::chrono::milliseconds budget) {
  // The main loop wakes up to a millisecond late; give up early enough that
  // the whole query, its clean-up included, stays inside the budget.
  constexpr gint64 SLACK_US = 1500;
  const gint64 deadline_us = g_get_monotonic_time() + budget.count() * 1000 - SLACK_US;
  const auto address = session_bus_address();
  if (!address) return std::nullopt;

  // A private main context, so that nothing else of the program runs while we wait.
  Query q;
  q.context = g_main_context_new();
  q.cancellable = g_cancellable_new();
  g_main_context_push_thread_default(q.context);

  GSource* deadline = g_source_new(&deadline_funcs, sizeof(GSource));
  g_source_set_ready_time(deadline, deadline_us);
  g_source_set_callback(deadline, on_deadline, &q, nullptr);
  g_source_attach(deadline, q.context);

  ++q.pending;
  g_dbus_connection_new_for_address(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, q.cancellable, on_connected, &q);
  while (!q.finished) g_main_context_iteration(q.context, TRUE);

  g_source_destroy(deadline);
  g_source_unref(deadline);
  g_cancellable_cancel(q.cancellable);
  // Cancelled operations still deliver their callbacks; they must run before the query goes away.
  while (q.pending > 0) g_main_context_iteration(q.context, TRUE);
  if (q.connection != nullptr) {
    g_dbus_connection_close(q.connection, nullptr, nullptr, nullptr);
    g_object_unref(q.connection);
  }
  g_main_context_pop_thread_default(q.context);
  g_object_unref(q.cancellable);
  g_main_context_unref(q.context);
  return q.value;
}

}  // namespace platform::portal

#pragma once
// A private session bus (a dbus-daemon of our own) and a fake desktop portal
// that answers the colour-scheme setting, for tests and benchmarks.
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "theme.hpp"

namespace test_support {

// Starts a dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it while alive.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  GPid pid_ = 0;
  std::string address_, previous_;
};

// Answers Settings.Read on its own thread, after `delay`, with `value` (a uint32
// inside the reply's variant, wrapped once more as some portals do).
class FakePortal {
 public:
  FakePortal(const std::string& address, std::uint32_t value, std::chrono::milliseconds delay);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data);
  void serve(const std::string& address);

  std::uint32_t value_;
  std::chrono::milliseconds delay_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
};

// While alive, a window waits up to 2 s for the desktop's colour scheme instead
// of 25 ms, so that a test's portal is heard however busy the machine is.
struct PatientColourScheme {
  PatientColourScheme() { theme::set_color_scheme_budget(std::chrono::seconds(2)); }
  ~PatientColourScheme() { theme::set_color_scheme_budget(theme::COLOR_SCHEME_BUDGET); }
  PatientColourScheme(const PatientColourScheme&) = delete;
  PatientColourScheme& operator=(const PatientColourScheme&) = delete;
};

}  // namespace test_support

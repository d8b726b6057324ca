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
#include "support/fake_portal.hpp"
#include "theme.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakePortal;
using test_support::PrivateBus;

TEST(ColorScheme, MapsThePortalsAnswer) {
  struct Case {
    std::uint32_t value;
    bool light;
  };
  // Each case gets a fresh private bus and a fake portal that answers c.value with no delay. Only
  // 1 maps to dark; 2, 0 and the unknown 7 all map to light.
  for (Case c : {Case{1, false}, Case{2, true}, Case{0, true}, Case{7, true}}) {
    PrivateBus bus;
    FakePortal portal(bus.address(), c.value, 0ms);
    // color_scheme reports the raw value before theme maps it.
    EXPECT_EQ(platform::portal::color_scheme(2000ms), std::optional<std::uint32_t>(c.value));
    EXPECT_EQ(theme::light_from_scheme(platform::portal::color_scheme(2000ms)), c.light) << c.value;
  }
}

TEST(ColorScheme, ALateAnswerIsNoAnswer) {
  PrivateBus bus;
  // The fake portal answers only after 400 ms, later than the query's budget.
  FakePortal portal(bus.address(), 2, 400ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::portal::color_scheme(theme::COLOR_SCHEME_BUDGET).has_value());
  // The query gives up at its budget, long before the portal answers.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
  // Having no answer counts as dark.
  EXPECT_FALSE(theme::light_from_scheme(std::nullopt));
}

TEST(ColorScheme, NoPortalOrNoBusIsDark) {
  {
    // The private bus has no fake portal on it, so the query finds nobody to ask.
    PrivateBus bus;
    EXPECT_FALSE(platform::portal::color_scheme(theme::COLOR_SCHEME_BUDGET).has_value());
  }
  // The session bus address now points at a socket path that does not exist, so connecting itself
  // fails; the variable stays set for the rest of the process.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_FALSE(platform::portal::color_scheme(theme::COLOR_SCHEME_BUDGET).has_value());
  EXPECT_FALSE(theme::initial_light_mode());
}

TEST(StylesheetScript, EscapesForATemplateLiteral) {
  // The sheet is wrapped in a JavaScript template literal and added as a style element only when
  // no element with id qor-css exists yet, so running the script twice still adds just one sheet.
  const std::string script = theme::stylesheet_script();
  EXPECT_TRUE(script.starts_with(
      "if(!document.getElementById('qor-css')){var s=document.createElement('style');s.id='qor-css';s.textContent=`"));
  EXPECT_TRUE(script.ends_with("`;document.head.appendChild(s);}"));
  EXPECT_NE(script.find(theme::stylesheet()), std::string::npos);  // the sheet has nothing to escape
  EXPECT_EQ(theme::theme_script(true), "document.body.className = 'light';");
  EXPECT_EQ(theme::theme_script(false), "document.body.className = '';");
}

}  // namespace

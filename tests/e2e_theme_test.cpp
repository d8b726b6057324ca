// The window's look in the real web view: the injected stylesheet, the theme
// switch and the update banner.
#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include "app.hpp"
#include "support/az_fixture.hpp"
#include "support/e2e.hpp"
#include "theme.hpp"
#include "ui/desktop/launch.hpp"
#include "ui/desktop/window.hpp"
#include "update_banner.hpp"

namespace {

using namespace std::chrono_literals;
using ui::desktop::Window;

// Members are built in declaration order and destroyed in reverse, so no_az_ is in place before
// session_ starts and is torn down only after session_ has ended.
class Look : public ::testing::Test {
 protected:
  test_support::WithoutAz no_az_;  // the first window checks the sign-in
  e2e::Session session_;
};

TEST_F(Look, StylesheetArrivesWholeOnceAndTheThemeFollowsTheFlag) {
  // The next line takes the window from the back of ui::desktop::windows(), which relies on the
  // window just opened being the last one in that list.
  open_in_new_window({"look", "rg", "https://look.documents.azure.com:443/", "sub"});
  Window& w = *ui::desktop::windows().back();
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::wait_for(w, "document.getElementById('qor-css') !== null"));
  // Comparing the whole textContent with theme::stylesheet() checks that the style element carries
  // the complete stylesheet and not just part of it.
  EXPECT_EQ(e2e::eval(w, "document.getElementById('qor-css').textContent").value(), std::string(theme::stylesheet()));
  EXPECT_EQ(e2e::eval(w, "document.getElementById('qor-css').parentNode === document.head").value(), true);

  // A second injection adds nothing.
  w.eval_script(theme::stylesheet_script());
  // The pump gives the repeated injection time to run, so that the count below sees its effect and
  // not the page as it was before.
  e2e::pump(200ms);
  EXPECT_EQ(e2e::count(w, "style#qor-css"), 1u);

  // No desktop portal here: the window starts dark.
  EXPECT_EQ(e2e::eval(w, "document.body.className").value(), "");
  // An empty body class is the dark state. The expected colour is the dark page colour that
  // view_background is also checked against in the next test.
  EXPECT_EQ(e2e::eval(w, "getComputedStyle(document.body).backgroundColor").value(), "rgb(26, 20, 16)");
  ASSERT_TRUE(e2e::click(w, ".btn-theme"));
  // The class changes after the click handler runs in the page, so this waits for it instead of
  // reading it at once.
  ASSERT_TRUE(e2e::wait_for(w, "document.body.className === 'light'"));
  EXPECT_EQ(e2e::eval(w, "getComputedStyle(document.body).backgroundColor").value(), "rgb(255, 251, 245)");

  // The picker keeps the window's theme.
  ASSERT_TRUE(e2e::click(w, ".btn-back"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.welcome') !== null"));
  EXPECT_EQ(e2e::eval(w, "document.body.className").value(), "light");
  // The pump lets the web view paint the new page before the snapshot is taken.
  e2e::pump(300ms);
  ASSERT_TRUE(e2e::snapshot(w, "welcome-light").has_value());

  open_in_new_window({"dark", "rg", "https://dark.documents.azure.com:443/", "sub"});
  Window& other = *ui::desktop::windows().back();
  ASSERT_TRUE(e2e::wait_painted(other));
  ASSERT_TRUE(e2e::wait_for(other, "document.getElementById('qor-css') !== null"));
  ASSERT_TRUE(e2e::click(other, ".btn-back"));
  ASSERT_TRUE(e2e::wait_for(other, "document.querySelector('.welcome') !== null"));
  EXPECT_EQ(e2e::eval(other, "document.body.className").value(), "");
  e2e::pump(300ms);
  ASSERT_TRUE(e2e::snapshot(other, "welcome-dark").has_value());
}

// The web view's own background as the page would write it: "rgb(r, g, b)".
std::string view_background(Window& w) {
  GdkRGBA c;
  webkit_web_view_get_background_color(w.web_view(), &c);
  // Each GdkRGBA channel is a double from 0 to 1, rounded to the nearest 0–255 integer. For
  // example, 0.1 gives 25.5 + 0.5 = 26.0, which becomes 26.
  auto channel = [](double v) { return std::to_string(static_cast<int>(v * 255 + 0.5)); };
  return "rgb(" + channel(c.red) + ", " + channel(c.green) + ", " + channel(c.blue) + ")";
}

std::string page_background(Window& w) {
  // value_or("") turns a failed eval into an empty string, so a failure shows up as a mismatch in
  // the EXPECT rather than as an exception.
  return e2e::eval(w, "getComputedStyle(document.body).backgroundColor").value_or("").get<std::string>();
}

// No white first frame: the window takes the theme's page colour before its
// page has loaded, and keeps the colour that the page paints.
TEST_F(Look, TheWindowIsThePagesColourBeforeThePageLoads) {
  open_in_new_window({"look", "rg", "https://look.documents.azure.com:443/", "sub"});
  Window& w = *ui::desktop::windows().back();
  // This is read straight after the window is opened, before any event pumping, so the view still
  // has its default white.
  EXPECT_EQ(view_background(w), "rgb(255, 255, 255)");  // the web view's own default
  ASSERT_TRUE(e2e::wait_until([&] { return view_background(w) != "rgb(255, 255, 255)"; }));
  // The colour has already changed while painted() is false, which is the point of the test: there
  // is no white frame before the page arrives.
  EXPECT_FALSE(w.painted());
  EXPECT_EQ(view_background(w), "rgb(26, 20, 16)");  // dark: no desktop portal here

  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::wait_for(w, "document.getElementById('qor-css') !== null"));
  EXPECT_EQ(page_background(w), view_background(w));
  ASSERT_TRUE(e2e::click(w, ".btn-theme"));
  ASSERT_TRUE(e2e::wait_for(w, "document.body.className === 'light'"));
  EXPECT_EQ(view_background(w), "rgb(255, 251, 245)");
  EXPECT_EQ(page_background(w), view_background(w));
}

struct BannerPageProps {
  // BannerPage takes no input, and the defaulted equality makes any two of these props equal.
  bool operator==(const BannerPageProps&) const = default;
};

ui::Element BannerPage(ui::Scope& cx, const BannerPageProps&) {
  auto dismissed = cx.use_signal(false);
  // The stylesheet is injected from an effect because this tree is not the app's own content.
  // Without it, the computed position and zIndex checks would not see the banner's styles.
  cx.use_effect([] { ui::eval_script(theme::stylesheet_script()); });
  update_check::UpdateInfo info{"0.2.0", "v0.2.0", "https://example.invalid/en/apps"};
  return ui::fragment(dismissed.read() ? ui::none() : update_banner(info, dismissed),
                      ui::el("div").cls("welcome").child(ui::el("div").cls("welcome-card").child(
                          ui::el("h1").text("qor-tracing"))));
}

TEST_F(Look, BannerShowsLinksAndDismisses) {
  // The window is given its own component tree in place of app_content(), so only the banner page
  // is shown.
  Window& w = ui::desktop::open_window(window_config(first_window_title()),
                                       ui::desktop::component_tree([] { return ui::component(BannerPage, {}); }));
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.update-banner') !== null"));
  // "0.1.14" does not appear in info, so the installed version in this sentence comes from outside
  // the UpdateInfo built above.
  EXPECT_EQ(e2e::text(w, ".update-banner-text"), "qor-tracing 0.2.0 is available (you have 0.1.14).");
  EXPECT_EQ(e2e::text(w, ".update-banner-text strong"), "0.2.0");
  EXPECT_EQ(e2e::eval(w, "document.querySelector('.update-banner-link').getAttribute('href')").value(),
            "https://example.invalid/en/apps");
  EXPECT_EQ(e2e::eval(w, "document.querySelector('.update-banner-link').target").value(), "_blank");
  EXPECT_EQ(e2e::eval(w, "getComputedStyle(document.querySelector('.update-banner')).position").value(), "fixed");
  EXPECT_EQ(e2e::eval(w, "getComputedStyle(document.querySelector('.update-banner')).zIndex").value(), "999");
  e2e::pump(300ms);
  ASSERT_TRUE(e2e::snapshot(w, "update-banner").has_value());
  ASSERT_TRUE(e2e::click(w, ".update-banner-dismiss"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.update-banner') === null"));
}

}  // namespace

// The window root's look: the stylesheet and theme scripts, and the update banner.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app.hpp"
#include "support/az_fixture.hpp"
#include "support/temp_config.hpp"
#include "theme.hpp"
#include "ui/test_renderer.hpp"
#include "update_banner.hpp"

namespace {

using namespace std::chrono_literals;

const services::az::CosmosAccount ACCOUNT{"prod", "rg", "https://prod.documents.azure.com:443/", "sub"};

class WindowRootLook : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DISABLE_UPDATE_CHECK", "", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no desktop to ask: the dark theme
    unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override { unsetenv("DISABLE_UPDATE_CHECK"); }
  test_support::TempConfig config;
  test_support::AzScenario az;
};

TEST_F(WindowRootLook, InjectsTheSheetOnceAndFollowsTheThemeFlag) {
  // Constructing the TestWindow mounts WindowRoot. The page should then hold exactly two scripts
  // in order: the stylesheet, then the body-class script with an empty class.
  ui::TestWindow w(ui::component(WindowRoot, WindowRootProps{ACCOUNT}));
  EXPECT_EQ(w.page.scripts(),
            (std::vector<std::string>{theme::stylesheet_script(), "document.body.className = '';"}));
  // Clears the recorded scripts so each later check sees only what the next action injected.
  w.page.clear_scripts();

  // One click switches the class to 'light'.
  w.click("button.btn-theme");
  EXPECT_EQ(w.page.scripts(), std::vector<std::string>{"document.body.className = 'light';"});
  w.page.clear_scripts();

  // Back to the picker: the window keeps its theme, and nothing is injected again.
  w.click("button.btn-back");
  // The picker shows again, yet no stylesheet or class script is injected a second time.
  EXPECT_TRUE(w.page.exists(".welcome"));
  EXPECT_TRUE(w.page.scripts().empty());
}

// The window itself takes the page colour, so nothing else shows before the page paints.
TEST_F(WindowRootLook, TheWindowTakesThePageColourOfItsTheme) {
  ui::TestWindow w(ui::component(WindowRoot, WindowRootProps{ACCOUNT}));
  // The theme flag starts false and each click flips it, so two clicks bring back the starting
  // colours.
  EXPECT_EQ(w.page.colours(), theme::window_colours(false));
  EXPECT_EQ(w.page.colours().background, theme::page_colour(false));
  w.click("button.btn-theme");
  EXPECT_EQ(w.page.colours(), theme::window_colours(true));
  EXPECT_EQ(w.page.colours().background, theme::page_colour(true));
  w.click("button.btn-theme");
  EXPECT_EQ(w.page.colours(), theme::window_colours(false));
}

// A second window opened after the first switched theme still starts with the empty class. The
// theme is held per window, not shared.
TEST_F(WindowRootLook, EachWindowHasItsOwnTheme) {
  ui::TestWindow first(ui::component(WindowRoot, WindowRootProps{ACCOUNT}));
  first.click("button.btn-theme");
  ui::TestWindow second(ui::component(WindowRoot, WindowRootProps{ACCOUNT}));
  // back() is used because the stylesheet script comes first.
  EXPECT_EQ(second.page.scripts().back(), "document.body.className = '';");
}

// The defaulted == compares info member by member.
struct BannerHostProps {
  update_check::UpdateInfo info;
  bool operator==(const BannerHostProps&) const = default;
};

// Owns the dismissed signal that update_banner receives. Once the signal reads true, the host
// renders nothing.
ui::Element BannerHost(ui::Scope& cx, const BannerHostProps& p) {
  auto dismissed = cx.use_signal(false);
  return dismissed.read() ? ui::none() : update_banner(p.info, dismissed);
}

TEST(UpdateBanner, ReadsLinksAndDismisses) {
  // Only the first string appears in the text. The 0.1.14 is not part of these props.
  ui::TestWindow w(ui::component(BannerHost, {{"0.2.0-rc1", "v0.2.0-rc1", "https://example.invalid/en/apps"}}));
  auto banner = w.page.get("div.update-banner");
  EXPECT_EQ(banner.get("span.update-banner-text").text(), "qor-tracing 0.2.0-rc1 is available (you have 0.1.14).");
  EXPECT_EQ(banner.get("span.update-banner-text strong").text(), "0.2.0-rc1");
  auto link = banner.get("a.update-banner-link");
  EXPECT_EQ(link.attr("href"), "https://example.invalid/en/apps");
  EXPECT_EQ(link.attr("target"), "_blank");
  EXPECT_EQ(link.text(), "Download");
  // The dismiss button's label is the multiplication sign ×.
  EXPECT_EQ(banner.get("button.update-banner-dismiss").text(), "\u00d7");
  // Clicking sets the signal, so BannerHost re-renders to ui::none().
  w.click("button.update-banner-dismiss");
  EXPECT_FALSE(w.page.exists(".update-banner"));
}

}  // namespace

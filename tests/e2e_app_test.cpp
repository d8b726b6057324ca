// The program's windows end to end, in real web views: the first window, account
// windows opened beside it, and account names that must stay text.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app.hpp"
#include "services/history.hpp"
#include "support/az_fixture.hpp"
#include "support/e2e.hpp"
#include "ui/desktop/window.hpp"

namespace {

using namespace std::chrono_literals;
using ui::desktop::Window;

services::az::CosmosAccount account(std::string name) {
  return {std::move(name), "rg-tests", "https://acct.documents.azure.com:443/", "sub-1"};
}

std::string title_of(Window& w) { return gtk_window_get_title(w.gtk_window()); }

std::string data_folder_of(Window& w) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(w.web_view()));
  return webkit_website_data_manager_get_base_data_directory(data);
}

class AppWindows : public ::testing::Test {
 protected:
  // The first window, as start-up opens it.
  Window& open_first() { return ui::desktop::open_window(window_config(first_window_title()), app_content()); }

  // The window that open_in_new_window has just added.
  Window& open_account(const std::string& name) {
    const auto before = ui::desktop::windows().size();
    open_in_new_window(account(name));
    auto all = ui::desktop::windows();
    EXPECT_EQ(all.size(), before + 1);
    return *all.back();
  }

  // The first window checks the sign-in and an account window asks for a
  // token: neither may reach an az of the machine.
  test_support::WithoutAz no_az_;
  e2e::Session session_;
};

TEST_F(AppWindows, FirstWindowAndAnAccountWindowWorkEachOnItsOwn) {
  services::history::record_account(account("recent-one"));  // a row the picker can forget
  Window& first = open_first();
  ASSERT_TRUE(e2e::wait_painted(first));
  EXPECT_EQ(title_of(first), "qor-tracing 0.1.14");
  EXPECT_EQ(e2e::eval(first, "[window.innerWidth, window.innerHeight]").value(), nlohmann::json::parse("[1100,760]"));
  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(first.web_view())), 1100);
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(first.web_view())), 760);
  EXPECT_TRUE(e2e::wait_for(first, "document.querySelector('.welcome') !== null"));

  Window& second = open_account("prod-east");
  EXPECT_EQ(title_of(second), "qor-tracing 0.1.14 \u2014 prod-east");
  ASSERT_TRUE(e2e::wait_painted(second));
  EXPECT_EQ(e2e::eval(second, "[window.innerWidth, window.innerHeight]").value(), nlohmann::json::parse("[1100,760]"));
  EXPECT_EQ(e2e::text(second, ".account-tag"), "prod-east  (rg-tests)");
  EXPECT_EQ(e2e::count(second, ".welcome"), 0u);

  // A click in the first window changes the first window only.
  ASSERT_TRUE(e2e::wait_for(first, "document.querySelector('.profile-section') !== null"));
  ASSERT_TRUE(e2e::click(first, ".profile-actions button[title='Forget this account']"));
  ASSERT_TRUE(e2e::wait_for(first, "document.querySelector('.profile-section') === null"));
  EXPECT_EQ(e2e::text(second, ".btn-theme"), "\u2600\uFE0F");

  // A click in the second changes the second only.
  ASSERT_TRUE(e2e::click(second, ".btn-theme"));
  ASSERT_TRUE(e2e::wait_for(second, "document.querySelector('.btn-theme').textContent === '\U0001F319'"));
  EXPECT_EQ(e2e::count(first, ".profile-section"), 0u);
  EXPECT_EQ(e2e::count(first, ".welcome"), 1u);
  ASSERT_TRUE(e2e::snapshot(first, "app-first-window").has_value());
  ASSERT_TRUE(e2e::snapshot(second, "app-account-window").has_value());

  // Back turns the account window into a picker; its title keeps the account.
  ASSERT_TRUE(e2e::click(second, ".btn-back"));
  ASSERT_TRUE(e2e::wait_for(second, "document.querySelector('.welcome') !== null"));
  EXPECT_EQ(e2e::count(second, ".account-tag"), 0u);
  EXPECT_EQ(title_of(second), "qor-tracing 0.1.14 \u2014 prod-east");
  EXPECT_EQ(e2e::count(first, ".welcome"), 1u);
}

TEST_F(AppWindows, EveryWindowSharesSizeAndDataFolderAndTheSameAccountOpensTwice) {
  Window& first = open_first();
  Window& a = open_account("same");
  Window& b = open_account("same");
  ASSERT_NE(&a, &b);
  const std::string folder = (session_.home() / ".local/share/qor-tracing").string();
  for (Window* w : {&first, &a, &b}) {
    ASSERT_TRUE(e2e::wait_painted(*w));
    EXPECT_EQ(data_folder_of(*w), folder);
    EXPECT_EQ(e2e::eval(*w, "[window.innerWidth, window.innerHeight]").value(), nlohmann::json::parse("[1100,760]"));
  }
  EXPECT_EQ(title_of(a), title_of(b));
  EXPECT_EQ(e2e::text(b, ".account-tag"), "same  (rg-tests)");
}

TEST_F(AppWindows, MarkupInAnAccountNameIsShownAsText) {
  open_first();
  const std::string name = "<img src=x onerror=alert(1)>";
  Window& w = open_account(name);
  ASSERT_TRUE(e2e::wait_painted(w));
  EXPECT_EQ(title_of(w), "qor-tracing 0.1.14 \u2014 " + name);
  e2e::pump(300ms);  // time for an image error handler, were there one
  EXPECT_EQ(e2e::text(w, ".account-tag"), name + "  (rg-tests)");
  EXPECT_EQ(e2e::count(w, "img"), 0u);
  EXPECT_EQ(e2e::dialogs(w), 0);
  ASSERT_TRUE(e2e::snapshot(w, "app-markup-account-name").has_value());
}

}  // namespace

// The welcome page in the real web view: sign in through the `az` stand-in,
// discover accounts, pick one and open its window.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "services/history.hpp"
#include "support/az_command_lines.hpp"
#include "support/az_fixture.hpp"
#include "support/e2e.hpp"
#include "theme.hpp"
#include "ui/desktop/window.hpp"

namespace {

using namespace std::chrono_literals;
namespace lines = test_support::az_lines;
using test_support::az_fails;
using test_support::az_ok;
using test_support::AzReply;
using ui::desktop::Window;

std::string title_of(Window& w) { return gtk_window_get_title(w.gtk_window()); }

TEST(WelcomeWindow, SignInDiscoverAndOpenAnAccount) {
  // The stand-in outlives the windows, so nothing they leave running finds another az.
  test_support::AzScenario cli;
  e2e::Session session;
  cli.answer(lines::account_show,
             std::vector<AzReply>{az_fails("ERROR: Please run 'az login' to setup account.\n"),
                                  az_ok(R"({"id":"sub-1","name":"Dev subscription"})")});
  cli.answer(lines::token, az_ok(""));
  cli.answer(lines::login, az_ok(""));
  // Slow enough to see the discovery under way.
  cli.answer(lines::subscription_list, az_ok(R"([{"id":"s1","name":"Prod"}])").delayed(1500));
  cli.answer(lines::account_list("s1"),
             az_ok(R"([{"name":"orders","resourceGroup":"rg-shop","documentEndpoint":"https://orders.documents.azure.com:443/"},)"
                   R"({"name":"billing","resourceGroup":"rg-pay","documentEndpoint":"https://billing.documents.azure.com:443/"}])"));

  Window& first = ui::desktop::open_window(window_config(first_window_title()), app_content());
  ASSERT_TRUE(e2e::wait_painted(first));
  // The snapshots are for people: make sure the page has its stylesheet (adding it is a no-op once there).
  first.eval_script(theme::stylesheet_script());
  ASSERT_TRUE(e2e::wait_for(first, "document.getElementById('qor-css') !== null"));
  ASSERT_TRUE(e2e::wait_for(first, "document.querySelector('.az-status')?.textContent === 'Not signed inConnect to Azure'"));
  ASSERT_TRUE(e2e::snapshot(first, "welcome-signed-out").has_value());

  // The wait checks again after 5 s, finds the sign-in and discovers.
  ASSERT_TRUE(e2e::click(first, ".az-status button.btn-primary"));
  ASSERT_TRUE(e2e::wait_for(first, "document.querySelector('.az-loading') !== null"));
  EXPECT_EQ(e2e::text(first, ".az-status"), "Connected: Dev subscription");
  EXPECT_EQ(e2e::text(first, ".az-loading"), "Discovering Cosmos DB accounts across your subscriptions...");
  ASSERT_TRUE(e2e::snapshot(first, "welcome-discovering").has_value());

  ASSERT_TRUE(e2e::wait_for(first, "document.querySelectorAll('select option').length === 3"));
  EXPECT_EQ(e2e::eval(first, "[...document.querySelectorAll('select option')].map(o => o.textContent)").value(),
            nlohmann::json::parse(R"js(["-- choose an account --", "orders  (rg-shop)", "billing  (rg-pay)"])js"));
  EXPECT_EQ(e2e::eval(first, "document.querySelector('.az-form-actions button').disabled").value(), true);
  ASSERT_TRUE(e2e::change(first, "select", "billing"));
  ASSERT_TRUE(e2e::wait_for(first, "!document.querySelector('.az-form-actions button').disabled"));
  ASSERT_TRUE(e2e::snapshot(first, "welcome-signed-in").has_value());

  ASSERT_TRUE(e2e::click(first, ".az-form-actions button"));
  ASSERT_TRUE(e2e::wait_until([] { return ui::desktop::windows().size() == 2; }));
  Window& second = *ui::desktop::windows().back();
  EXPECT_EQ(title_of(second), "qor-tracing 0.1.14 \u2014 billing");
  ASSERT_TRUE(e2e::wait_painted(second));
  EXPECT_EQ(e2e::count(second, ".welcome"), 0u);

  // The picker stays, with the account at the head of its recent list.
  ASSERT_TRUE(e2e::wait_for(first, "document.querySelector('.profile-label')?.textContent === 'billing'"));
  EXPECT_EQ(e2e::eval(first, "document.querySelector('select').value").value(), "billing");
  EXPECT_EQ(services::history::load_accounts().at(0).document_endpoint, "https://billing.documents.azure.com:443/");
}

}  // namespace

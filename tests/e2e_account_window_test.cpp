// An account window in the real web view, opened and closed as a user does,
// and one whose history cannot be stored. The sanitizer stage of the test
// script runs this program too: any report ends the process and fails it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "app.hpp"
#include "platform/files.hpp"
#include "services/history.hpp"
#include "support/cosmos_server.hpp"
#include "support/e2e.hpp"
#include "support/fake_sign_in.hpp"
#include "support/home_workspace.hpp"
#include "ui/desktop/window.hpp"

namespace {

using namespace std::chrono_literals;
using ui::desktop::Window;

class AccountWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    server.add_container("shop", {.id = "orders", .documents = test_support::order_docs(12, "orders")});
    server.add_container("shop", {.id = "payments", .documents = test_support::order_docs(12, "payments")});
    account = {"shop-acct", "rg-shop", server.http_endpoint(), "sub-1"};
  }

  // The picker, as start-up opens it, and an account window beside it, scanned.
  Window& open_account() {
    picker = &ui::desktop::open_window(window_config(first_window_title()), app_content());
    open_in_new_window(account);
    Window& w = *ui::desktop::windows().back();
    EXPECT_TRUE(e2e::wait_painted(w));
    EXPECT_TRUE(e2e::wait_for(w, "document.querySelector('.follow-panel input') !== null"));
    return w;
  }

  e2e::Session session;
  test_support::FakeSignIn sign_in;
  test_support::CosmosServer& server = test_support::CosmosServer::shared();
  services::az::CosmosAccount account;
  Window* picker = nullptr;
};

TEST_F(AccountWindow, ClosingItLeavesThePickerWorkingAndNothingReported) {
  Window& w = open_account();
  EXPECT_EQ(e2e::text(w, ".account-tag"), "shop-acct  (rg-shop)");

  // Closed as the user closes it: the window manager's close request.
  gtk_window_close(w.gtk_window());
  ASSERT_TRUE(e2e::wait_until([] { return ui::desktop::windows().size() == 1; }));

  // The web engine tears the closed page's scripts down in the seconds after;
  // under the sanitizers a report there ends this process.
  e2e::pump(15s);
  ASSERT_TRUE(e2e::wait_for(*picker, "document.querySelector('.welcome') !== null"));
  EXPECT_EQ(e2e::dialogs(*picker), 0);
}

TEST_F(AccountWindow, APipeAtTheHistoryLockIsNotWaitedOnAndTheRuleStaysShown) {
  Window& w = open_account();
  const std::filesystem::path lock_file = std::filesystem::path(services::history::path()) += ".lock";
  std::filesystem::create_directories(lock_file.parent_path());
  std::filesystem::remove(lock_file);
  ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);

  ASSERT_TRUE(e2e::click(w, ".topbar-tab[title^='Setup']"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector(\".field-list button[title='status']\") !== null"));
  ASSERT_TRUE(e2e::click(w, ".field-list button[title='status']"));
  ASSERT_TRUE(e2e::input(w, ".rule-form input[placeholder='e.g. 3']", "failed"));
  ASSERT_TRUE(e2e::wait_for(w, "!document.querySelector('.rule-form button.btn').disabled"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(e2e::click(w, ".rule-form button.btn"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.rule-unsaved') !== null"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, platform::files::LOCK_WAIT);
  EXPECT_EQ(e2e::text(w, ".rule-unsaved"), "not saved: history.json.lock is not a regular file");
  EXPECT_EQ(e2e::text(w, ".rule-list .rule-chip"), "status = failed\u2715");
  ASSERT_TRUE(e2e::snapshot(w, "rules-not-saved").has_value());

  // The window goes on: the trace tab, a followed value and its cards.
  ASSERT_TRUE(e2e::click(w, ".topbar-tab[title^='Trace']"));
  ASSERT_TRUE(e2e::input(w, ".follow-panel input", "ORD-1003"));
  ASSERT_TRUE(e2e::wait_for(w, "!document.querySelector('.follow-panel button.btn-primary').disabled"));
  ASSERT_TRUE(e2e::click(w, ".follow-panel button.btn-primary"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.trace-panel .block').length === 2"));
  EXPECT_EQ(e2e::count(w, ".block.errored"), 1u);
}

}  // namespace

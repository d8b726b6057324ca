// A window whose web process ends, in the real web view: the page comes back as
// it was and keeps working without asking the server anything; a page that
// ends again right away gives way to a native message with "Try again".
#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "support/e2e.hpp"
#include "support/home_workspace.hpp"
#include "support/warnings.hpp"
#include "theme.hpp"
#include "ui/desktop/launch.hpp"
#include "ui/desktop/window.hpp"

namespace {

using namespace std::chrono_literals;
using ui::desktop::Window;

using test_support::Warnings;

void all_widgets(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr; it = it->next) all_widgets(GTK_WIDGET(it->data), out);
  g_list_free(children);
}

// The labels and buttons of the window that are on screen.
std::vector<std::string> shown_texts(Window& w) {
  std::vector<GtkWidget*> widgets;
  all_widgets(GTK_WIDGET(w.gtk_window()), widgets);
  std::vector<std::string> out;
  for (GtkWidget* widget : widgets) {
    if (!gtk_widget_get_mapped(widget)) continue;
    if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  }
  return out;
}

GtkButton* shown_button(Window& w, const std::string& label) {
  std::vector<GtkWidget*> widgets;
  all_widgets(GTK_WIDGET(w.gtk_window()), widgets);
  for (GtkWidget* widget : widgets) {
    if (!GTK_IS_BUTTON(widget) || !gtk_widget_get_mapped(widget)) continue;
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    if (text != nullptr && label == text) return GTK_BUTTON(widget);
  }
  return nullptr;
}

// Writes what the window's native widgets show to <build>/snapshots/<name>.png.
bool native_snapshot(Window& w, const std::string& name) {
  GtkWidget* top = GTK_WIDGET(w.gtk_window());
  const int width = gtk_widget_get_allocated_width(top), height = gtk_widget_get_allocated_height(top);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(top, cr);
  cairo_destroy(cr);
  const std::filesystem::path dir = std::filesystem::path(QOR_BINARY_DIR) / "snapshots";
  std::filesystem::create_directories(dir);
  const bool ok = cairo_surface_write_to_png(surface, (dir / (name + ".png")).c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// Waits until the server has had no request for a while.
void wait_for_quiet_server(const test_support::CosmosServer& server) {
  for (int round = 0; round < 40; ++round) {
    const auto seen = server.requests().size();
    e2e::pump(400ms);
    if (server.requests().size() == seen) return;
  }
}

TEST(PageProcess, AnAccountWindowComesBackAsItWasAndAsksTheServerNothing) {
  e2e::Session session;
  test_support::FakeSignIn sign_in;
  auto& server = test_support::CosmosServer::shared();
  server.add_container("shop", {.id = "orders", .documents = test_support::order_docs(12, "orders")});
  server.add_container("shop", {.id = "payments", .documents = test_support::order_docs(12, "payments")});
  server.add_container("shop", {.id = "audit", .documents = test_support::order_docs(3, "audit")});
  open_in_new_window({"shop-acct", "rg-shop", server.http_endpoint(), "sub-1"});
  Window& w = *ui::desktop::windows().back();
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.follow-panel input') !== null"));

  // A followed value, its first card's document open, the light theme, and
  // a new value typed with its suggestions under it.
  ASSERT_TRUE(e2e::input(w, ".follow-panel input", "ORD-1003"));
  ASSERT_TRUE(e2e::wait_for(w, "!document.querySelector('.follow-panel button.btn-primary').disabled"));
  ASSERT_TRUE(e2e::click(w, ".follow-panel button.btn-primary"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.trace-panel .block').length === 2"));
  ASSERT_TRUE(e2e::click(w, ".trace-panel .block"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('aside.doc-panel') !== null"));
  ASSERT_EQ(e2e::text(w, ".doc-panel .doc-source"), "shop/orders");
  ASSERT_TRUE(e2e::click(w, ".btn-theme"));
  ASSERT_TRUE(e2e::wait_for(w, "document.body.className === 'light'"));
  ASSERT_TRUE(e2e::input(w, ".follow-panel input", "ORD-100"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.suggest-row').length > 0"));
  wait_for_quiet_server(server);

  const auto requests = server.requests().size();
  const auto az_calls = sign_in.calls("az").size();
  const auto page = e2e::eval(w, "document.body.innerHTML");
  ASSERT_TRUE(page.has_value()) << page.error();
  Warnings warnings;

  webkit_web_view_terminate_web_process(w.web_view());
  ASSERT_TRUE(e2e::wait_for(w,
                            "document.querySelector('aside.doc-panel') !== null && "
                            "document.body.className === 'light' && document.getElementById('qor-css') !== null"));
  EXPECT_EQ(e2e::eval(w, "document.body.innerHTML").value(), *page);
  EXPECT_EQ(e2e::eval(w, "document.querySelector('.follow-panel input').value").value(), "ORD-100");
  EXPECT_EQ(e2e::text(w, ".trace-panel h3"), "orderId = ORD-1003");
  EXPECT_EQ(e2e::text(w, ".doc-panel .doc-source"), "shop/orders");
  EXPECT_EQ(e2e::eval(w, "document.getElementById('qor-css').textContent").value(), std::string(theme::stylesheet()));
  EXPECT_EQ(e2e::eval(w, "getComputedStyle(document.body).backgroundColor").value(), "rgb(255, 251, 245)");
  ASSERT_EQ(warnings.lines().size(), 1u);
  EXPECT_NE(warnings.lines().front().find("it was ended on request"), std::string::npos) << warnings.lines().front();

  // The handlers work on the new page: another card opens its document.
  ASSERT_TRUE(e2e::click(w, ".trace-panel .block:not(.selected)"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.doc-panel .doc-source').textContent === 'shop/payments'"));
  e2e::pump(500ms);
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_EQ(sign_in.calls("az").size(), az_calls);
  EXPECT_FALSE(w.page_failing());
  EXPECT_EQ(e2e::dialogs(w), 0);
  ASSERT_TRUE(e2e::snapshot(w, "page-process-rebuilt").has_value());
}

struct CounterPageProps {
  ui::Signal<std::string> note;
  bool operator==(const CounterPageProps&) const = default;
};

ui::Element CounterPage(ui::Scope& cx, const CounterPageProps& p) {
  auto clicks = cx.use_signal(0);
  cx.use_page_effect([] { ui::eval_script(theme::stylesheet_script()); });
  return ui::el("div").cls("panel").child(
      ui::el("p").cls("meta").text(p.note.read()),
      ui::el("button").cls("btn").text(std::to_string(clicks.read()) + " clicks").on_click([clicks] {
        clicks.set(clicks.peek() + 1);
      }));
}

TEST(PageProcess, APageThatEndsAgainRightAfterItsRebuildShowsANativeMessage) {
  e2e::Session session;
  ui::Signal<std::string> note("first note");
  Window& w = ui::desktop::open_window(
      window_config(first_window_title()),
      ui::desktop::component_tree([note] { return ui::component(CounterPage, {note}); }));
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::click(w, "button.btn"));
  ASSERT_TRUE(e2e::click(w, "button.btn"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('button.btn').textContent === '2 clicks'"));
  Warnings warnings;

  webkit_web_view_terminate_web_process(w.web_view());
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('button.btn').textContent === '2 clicks'"));
  ASSERT_FALSE(w.page_failing());
  webkit_web_view_terminate_web_process(w.web_view());
  ASSERT_TRUE(e2e::wait_until([&] { return shown_button(w, "Try again") != nullptr; }));
  EXPECT_TRUE(w.page_failing());
  const auto texts = shown_texts(w);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "This window's page keeps failing."), texts.end())
      << testing::PrintToString(texts);
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(w.web_view())));
  EXPECT_EQ(warnings.lines().size(), 2u);
  e2e::pump(300ms);  // the message laid out and drawn
  ASSERT_TRUE(native_snapshot(w, "page-process-keeps-failing"));

  // Nothing loads the page again on its own, and what changes meanwhile is kept.
  note.set("changed while the page was down");
  e2e::pump(1s);
  EXPECT_TRUE(w.page_failing());
  EXPECT_EQ(warnings.lines().size(), 2u);

  gtk_button_clicked(shown_button(w, "Try again"));
  ASSERT_TRUE(e2e::wait_for(w,
                            "document.querySelector('button.btn').textContent === '2 clicks' && "
                            "document.querySelector('p.meta').textContent === 'changed while the page was down' && "
                            "document.getElementById('qor-css') !== null"));
  EXPECT_FALSE(w.page_failing());
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(w.web_view())));
  ASSERT_TRUE(e2e::click(w, "button.btn"));
  EXPECT_TRUE(e2e::wait_for(w, "document.querySelector('button.btn').textContent === '3 clicks'"));
  EXPECT_EQ(warnings.lines().size(), 2u);
}

}  // namespace

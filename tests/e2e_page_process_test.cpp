// A window whose web process ends, in the real web view: the page comes back as
// it was and keeps working without asking the server anything; a page that
// ends again right away gives way to a native message with "Try again".
#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "support/az_command_lines.hpp"
#include "support/az_fixture.hpp"
#include "support/e2e.hpp"
#include "support/fake_portal.hpp"
#include "support/home_workspace.hpp"
#include "support/warnings.hpp"
#include "support/x_frames.hpp"
#include "theme.hpp"
#include "ui/desktop/launch.hpp"
#include "ui/desktop/window.hpp"

namespace {

using namespace std::chrono_literals;
using ui::desktop::Window;

using test_support::Warnings;

// Walks the widget tree depth first, each widget before its children, reaching children only
// through gtk_container_get_children, so widgets that are not containers end the walk there.
void all_widgets(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr; it = it->next) all_widgets(GTK_WIDGET(it->data), out);
  // The list is freshly allocated but its widgets stay owned by GTK, so only the list itself is
  // freed.
  g_list_free(children);
}

// The labels and buttons of the window that are on screen.
std::vector<std::string> shown_texts(Window& w) {
  std::vector<GtkWidget*> widgets;
  all_widgets(GTK_WIDGET(w.gtk_window()), widgets);
  std::vector<std::string> out;
  for (GtkWidget* widget : widgets) {
    // Mapped rather than merely visible, so labels under a hidden or not yet shown parent are left
    // out and only what is on screen is read.
    if (!gtk_widget_get_mapped(widget)) continue;
    if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  }
  return out;
}

// Returns the first mapped button whose label text equals `label`; buttons without a plain text
// label give a null label and are skipped, and nullptr comes back when none matches, which the
// callers poll on while waiting for the message.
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
  // Redraws the native widgets offscreen with gtk_widget_draw at their allocated size, so the PNG
  // shows what GTK would paint, not what the X server holds; it returns false only when the PNG
  // cannot be written.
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
  // At most 40 rounds of 400 ms, about 16 s: returns as soon as one round passes with no new
  // request, and after the last round returns anyway, leaving the caller to go on with a server
  // that may still be busy.
  for (int round = 0; round < 40; ++round) {
    const auto seen = server.requests().size();
    e2e::pump(400ms);
    if (server.requests().size() == seen) return;
  }
}

// Builds up page state, records how many server requests and az calls there were, ends the web
// process, then expects the rebuilt page to match the old one exactly without any new requests or
// calls.
TEST(PageProcess, AnAccountWindowComesBackAsItWasAndAsksTheServerNothing) {
  test_support::FakeSignIn sign_in;  // outlives the windows
  e2e::Session session;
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
  // The button starts disabled, and a click on it would do nothing, so the test waits for it to be
  // enabled before clicking.
  ASSERT_TRUE(e2e::wait_for(w, "!document.querySelector('.follow-panel button.btn-primary').disabled"));
  ASSERT_TRUE(e2e::click(w, ".follow-panel button.btn-primary"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.trace-panel .block').length === 2"));
  ASSERT_TRUE(e2e::click(w, ".trace-panel .block"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('aside.doc-panel') !== null"));
  ASSERT_EQ(e2e::text(w, ".doc-panel .doc-source"), "shop/orders");
  // The light theme is part of the state that the rebuilt page must bring back, checked both by
  // the body class and by the computed background below.
  ASSERT_TRUE(e2e::click(w, ".btn-theme"));
  ASSERT_TRUE(e2e::wait_for(w, "document.body.className === 'light'"));
  // Typing a new value leaves its suggestion list open at the moment the page is lost; the typed
  // text lives in the input's value property, so it is checked apart from innerHTML.
  ASSERT_TRUE(e2e::input(w, ".follow-panel input", "ORD-100"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.suggest-row').length > 0"));
  // Lets the suggestion lookup finish first, so its requests fall into the baseline counts and are
  // not mistaken for requests made after the rebuild.
  wait_for_quiet_server(server);

  const auto requests = server.requests().size();
  const auto az_calls = sign_in.calls("az").size();
  // A select's chosen value is a property that innerHTML does not show, so the values are read and
  // compared separately.
  const std::string select_values = "[...document.querySelectorAll('select')].map(s => s.value)";
  const auto selects = e2e::eval(w, select_values);
  ASSERT_TRUE(selects.has_value()) << selects.error();
  ASSERT_FALSE(selects->empty());
  const auto page = e2e::eval(w, "document.body.innerHTML");
  ASSERT_TRUE(page.has_value()) << page.error();
  // Created just before the web process is ended, so it holds only the warnings written from then
  // on.
  Warnings warnings;

  webkit_web_view_terminate_web_process(w.web_view());
  // Waits for all three together, since the rebuilt page shows its panel, its theme class and its
  // stylesheet element at different moments.
  ASSERT_TRUE(e2e::wait_for(w,
                            "document.querySelector('aside.doc-panel') !== null && "
                            "document.body.className === 'light' && document.getElementById('qor-css') !== null"));
  EXPECT_EQ(e2e::eval(w, "document.body.innerHTML").value(), *page);
  EXPECT_EQ(e2e::eval(w, select_values).value(), *selects);
  EXPECT_EQ(e2e::eval(w, "document.querySelector('.follow-panel input').value").value(), "ORD-100");
  EXPECT_EQ(e2e::text(w, ".trace-panel h3"), "orderId = ORD-1003");
  EXPECT_EQ(e2e::text(w, ".doc-panel .doc-source"), "shop/orders");
  // The stylesheet must be put back in full, not merely as an element with the right id.
  EXPECT_EQ(e2e::eval(w, "document.getElementById('qor-css').textContent").value(), std::string(theme::stylesheet()));
  // The computed colour proves that the light rules apply again, not just that the class name came
  // back.
  EXPECT_EQ(e2e::eval(w, "getComputedStyle(document.body).backgroundColor").value(), "rgb(255, 251, 245)");
  // Exactly one warning is expected, and it must say that the process was ended on request.
  ASSERT_EQ(warnings.lines().size(), 1u);
  EXPECT_NE(warnings.lines().front().find("it was ended on request"), std::string::npos) << warnings.lines().front();

  // The handlers work on the new page: another card opens its document.
  ASSERT_TRUE(e2e::click(w, ".trace-panel .block:not(.selected)"));
  // Choosing the card that is not selected opens the other container's document, which shows that
  // the click handlers are wired to the new page.
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.doc-panel .doc-source').textContent === 'shop/payments'"));
  // Gives any stray request time to arrive before the counts are compared with the ones taken
  // before the process ended.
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

// The click count is kept in a signal on the C++ side, not in the page, so it survives a lost web
// process; the page effect runs the theme's stylesheet script, and after "Try again" the test
// waits for that stylesheet to be present again.
ui::Element CounterPage(ui::Scope& cx, const CounterPageProps& p) {
  auto clicks = cx.use_signal(0);
  cx.use_page_effect([] { ui::eval_script(theme::stylesheet_script()); });
  return ui::el("div").cls("panel").child(
      ui::el("p").cls("meta").text(p.note.read()),
      ui::el("button").cls("btn").text(std::to_string(clicks.read()) + " clicks").on_click([clicks] {
        // peek reads the count without subscribing to it; set then raises it by one and renders
        // the button's new text.
        clicks.set(clicks.peek() + 1);
      }));
}

// A first ending is rebuilt quietly; a second one right after that rebuild leaves the page down
// and puts up the native message instead.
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
  // Ended again straight after the rebuild, which is the case that switches the window to its
  // failing state.
  webkit_web_view_terminate_web_process(w.web_view());
  ASSERT_TRUE(e2e::wait_until([&] { return shown_button(w, "Try again") != nullptr; }));
  EXPECT_TRUE(w.page_failing());
  const auto texts = shown_texts(w);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "This window's page keeps failing."), texts.end())
      << testing::PrintToString(texts);
  // While the message is up the web view is unmapped, so only the native widgets are on screen.
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(w.web_view())));
  // Two warnings, one for each ending.
  EXPECT_EQ(warnings.lines().size(), 2u);
  e2e::pump(300ms);  // the message laid out and drawn
  ASSERT_TRUE(native_snapshot(w, "page-process-keeps-failing"));

  // Nothing loads the page again on its own, and what changes meanwhile is kept.
  note.set("changed while the page was down");
  // A full second with no reload and no new warning shows that the window stays in its failing
  // state until it is asked to reload.
  e2e::pump(1s);
  EXPECT_TRUE(w.page_failing());
  EXPECT_EQ(warnings.lines().size(), 2u);

  // "Try again" loads the page again from the C++ state: the two clicks, and the note set while
  // the page was down.
  gtk_button_clicked(shown_button(w, "Try again"));
  ASSERT_TRUE(e2e::wait_for(w,
                            "document.querySelector('button.btn').textContent === '2 clicks' && "
                            "document.querySelector('p.meta').textContent === 'changed while the page was down' && "
                            "document.getElementById('qor-css') !== null"));
  EXPECT_FALSE(w.page_failing());
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(w.web_view())));
  ASSERT_TRUE(e2e::click(w, "button.btn"));
  // The rebuilt button still counts, so its handler reaches the same signal as before.
  EXPECT_TRUE(e2e::wait_for(w, "document.querySelector('button.btn').textContent === '3 clicks'"));
  EXPECT_EQ(warnings.lines().size(), 2u);
}

// The picker's account list shows the account chosen before the page was lost,
// the one that "Connect →" opens.
TEST(PageProcess, ThePickersChoiceComesBackWithItsPage) {
  namespace lines = test_support::az_lines;
  e2e::Session session;
  test_support::AzScenario cli;
  // Scripted az answers give a signed-in picker with one subscription and two accounts in it.
  cli.answer(lines::account_show, test_support::az_ok(R"({"id":"sub-1","name":"Dev subscription"})"));
  cli.answer(lines::token, test_support::az_ok(""));
  cli.answer(lines::subscription_list, test_support::az_ok(R"([{"id":"s1","name":"Prod"}])"));
  cli.answer(lines::account_list("s1"),
             test_support::az_ok(R"([{"name":"orders","resourceGroup":"rg-shop",)"
                                 R"("documentEndpoint":"https://orders.documents.azure.com:443/"},)"
                                 R"({"name":"billing","resourceGroup":"rg-pay",)"
                                 R"("documentEndpoint":"https://billing.documents.azure.com:443/"}])"));
  Window& w = ui::desktop::open_window(window_config(first_window_title()), app_content());
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('select option').length === 3"));
  ASSERT_TRUE(e2e::change(w, "select", "billing"));
  ASSERT_TRUE(e2e::wait_for(w, "!document.querySelector('.az-form-actions button').disabled"));
  // A marker on the old page; its absence afterwards proves that the page was replaced rather than
  // kept running.
  ASSERT_TRUE(e2e::eval(w, "window.lostPage = true").has_value());

  webkit_web_view_terminate_web_process(w.web_view());
  ASSERT_TRUE(e2e::wait_for(w,
                            "!window.lostPage && document.querySelector('select') !== null && "
                            "document.getElementById('qor-css') !== null"));
  // The account picked before the loss is chosen again, with its label and its enabled "Connect"
  // button.
  EXPECT_EQ(e2e::eval(w, "document.querySelector('select').value").value(), "billing");
  EXPECT_EQ(e2e::eval(w, "document.querySelector('select').selectedOptions[0].textContent").value(),
            "billing  (rg-pay)");
  EXPECT_EQ(e2e::eval(w, "document.querySelector('.az-form-actions button').disabled").value(), false);

  ASSERT_TRUE(e2e::click(w, ".az-form-actions button"));
  // Connecting opens a second window whose title ends with the chosen account.
  ASSERT_TRUE(e2e::wait_until([] { return ui::desktop::windows().size() == 2; }));
  EXPECT_STREQ(gtk_window_get_title(ui::desktop::windows().back()->gtk_window()), "qor-tracing 0.1.14 \u2014 billing");
}

// True when `p` lies on the way from colour `a` to colour `b` (an edge or a
// glyph drawn in `b` over `a`, smoothed), give or take rounding.
bool blend_of(std::uint32_t p, std::uint32_t a, std::uint32_t b) {
  // channel takes one byte of the colour: shift 16 for red, 8 for green, 0 for blue; the loop
  // keeps the channel where a and b differ most, with red winning ties.
  auto channel = [](std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xff); };
  int widest = 16;
  for (int shift : {8, 0}) {
    if (std::abs(channel(b, shift) - channel(a, shift)) > std::abs(channel(b, widest) - channel(a, widest))) {
      widest = shift;
    }
  }
  // t is how far p has gone from a towards b on that channel; for example, with a = 0x102030 and b
  // = 0x506070 every channel differs by 64, so red is kept, and p = 0x304050 gives t = 32 / 64 =
  // 0.5.
  const int span = channel(b, widest) - channel(a, widest);
  const double t = span == 0 ? 0.0 : double(channel(p, widest) - channel(a, widest)) / span;
  // A margin of 0.02 on either side allows for rounding at the two ends.
  if (t < -0.02 || t > 1.02) return false;
  // Every channel must then lie within 4 of a + t(b - a); for the example above green is expected
  // at 0x20 + 32 = 0x40, so p passes; when a equals b the span is 0 and t is 0, so p must be
  // within 4 of a.
  for (int shift : {16, 8, 0}) {
    const double expected = channel(a, shift) + t * (channel(b, shift) - channel(a, shift));
    if (std::abs(channel(p, shift) - expected) > 4) return false;
  }
  return true;
}

// The native message that the page keeps failing, on screen: the page colour
// around it, its text and its button in the theme's own colours, nothing of
// the desktop's theme.
TEST(PageProcess, TheNativeMessageShowsInTheThemesColours) {
  namespace lines = test_support::az_lines;
  test_support::PatientColourScheme patient;
  for (const bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    e2e::Session session;
    test_support::PrivateBus bus;
    // The fake portal gives the desktop scheme to match each theme, so each theme's message is
    // checked under its own desktop setting.
    test_support::FakePortal portal(bus.address(), light ? 2 : 1, 0ms);
    test_support::AzScenario cli;
    // A failing sign-in check leaves the picker on its welcome page, which the first rebuild has
    // to show again.
    cli.answer(lines::account_show, test_support::az_fails("ERROR: Please run 'az login'.\n"));
    Window& w = ui::desktop::open_window(window_config(first_window_title()), app_content());
    ASSERT_TRUE(e2e::wait_painted(w));
    ASSERT_TRUE(e2e::wait_for(w, "document.getElementById('qor-css') !== null"));
    ASSERT_EQ(e2e::eval(w, "document.body.className").value(), light ? "light" : "");
    webkit_web_view_terminate_web_process(w.web_view());
    ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.welcome') !== null"));
    // The second ending, straight after the first rebuild, brings up the native message.
    webkit_web_view_terminate_web_process(w.web_view());
    ASSERT_TRUE(e2e::wait_until([&] { return shown_button(w, "Try again") != nullptr; }));
    e2e::pump(300ms);  // the message laid out and drawn

    // Reads what the X server actually shows, every 10 ms for 100 ms; only the last frame is
    // checked.
    e2e::XFrames frames(w.gtk_window(), 10ms);
    e2e::pump(100ms);
    frames.stop();
    ASSERT_FALSE(frames.frames().empty());
    const std::vector<std::uint32_t> pixels = frames.frames().back().pixels();
    const ui::WindowColours c = theme::window_colours(light);
    const std::uint32_t page = e2e::rgb(c.background).value();
    // The page colour itself counts as ours too, as a blend at t = 0 over the page.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> drawn;  // what may be drawn over what
    for (const std::string& over : {c.text, c.muted, c.control, c.border}) drawn.emplace_back(page, *e2e::rgb(over));
    // Text and border may also be drawn over the button face.
    for (const std::string& over : {c.text, c.border}) drawn.emplace_back(*e2e::rgb(c.control), *e2e::rgb(over));

    std::size_t on_page = 0, on_button = 0, foreign = 0;
    std::uint32_t example = 0;
    for (std::uint32_t p : pixels) {
      if (p == page) ++on_page;
      if (p == *e2e::rgb(c.control)) ++on_button;
      const bool ours =
          std::any_of(drawn.begin(), drawn.end(), [&](const auto& d) { return blend_of(p, d.first, d.second); });
      // The first pixel that is no blend of any pair is kept as the example for the failure
      // message.
      if (!ours && foreign++ == 0) example = p;
    }
    // Integer arithmetic: for a frame of 480000 pixels, more than 432000 must be exactly the page
    // colour.
    EXPECT_GT(on_page, pixels.size() * 9 / 10);
    // More than 500 pixels of exactly the control colour show that the button face is drawn in the
    // theme's colour.
    EXPECT_GT(on_button, 500u) << "no button in the theme's colour";
    EXPECT_EQ(foreign, 0u) << "for example " << e2e::css(example);
    ASSERT_TRUE(native_snapshot(w, std::string("page-process-keeps-failing-") + (light ? "light" : "dark")));
  }
}

}  // namespace

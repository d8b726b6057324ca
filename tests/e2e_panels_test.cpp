// The document panel in the real web view, with the stylesheet: what a person
// sees, and a copy that reaches the desktop clipboard.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "app.hpp"
#include "platform/clipboard.hpp"
#include "platform/json.hpp"
#include "screens/home/doc_panel.hpp"
#include "support/e2e.hpp"
#include "theme.hpp"
#include "ui/desktop/launch.hpp"
#include "ui/desktop/window.hpp"

namespace {

using namespace std::chrono_literals;
using ui::desktop::Window;

// Fixture block for the panel. The test builds it a second time to get its expected text, so it
// must produce the same document on every call.
services::trace::Block payment() {
  services::trace::Block b;
  b.id = "shop/payments#0";
  b.label = "PaymentCaptured";
  b.time_text = "11-14 22:13:20.123";
  b.container = "shop/payments";
  // value() assumes the raw literal parses. The keys and nesting of this document fix the panel's
  // line count that the test checks.
  b.doc = platform::json::parse(R"({
    "step": "PaymentCaptured", "orderId": "ord-2024-0001", "amount": 129.5, "currency": "EUR",
    "customer": {"name": "Zoë Müller", "tags": ["vip", "eu"], "address": {}},
    "retries": [], "id": "pay-77", "_ts": 1700000000
  })").value();
  return b;
}

struct PageProps {
  // With no fields, any two props compare equal.
  bool operator==(const PageProps&) const = default;
};

// The workspace's split, with the panel beside the main area while it is open.
ui::Element Page(ui::Scope& cx, const PageProps&) {
  // Starts true so the panel is on screen at first paint. The close callback sets it to false, and
  // the next render puts ui::none() in the aside's place.
  auto open = cx.use_signal(true);
  // Injects the stylesheet script. The test waits for the qor-css element before it reads computed
  // widths and white-space.
  cx.use_effect([] { ui::eval_script(theme::stylesheet_script()); });
  auto block = payment();
  // DocPanel gets the block's container as its source, which is the text the test expects in
  // .doc-source.
  auto side = open.read() ? ui::component(screens::home::DocPanel,
                                          {.source = block.container, .block = block, .on_close = [open] {
                                             open.set(false);
                                           }})
                          : ui::none();
  return ui::el("div").cls("app-shell").child(ui::el("div").cls("screen-split").child(
      ui::el("div").cls("main-screen").child(ui::el("div").cls("panel").text("Trace of ord-2024-0001")),
      std::move(side)));
}

TEST(PanelsInTheWebView, DocumentPanelCopiesToTheDesktopClipboard) {
  e2e::Session session;
  // The window renders Page through a component tree. Nothing is checked until the page has
  // painted and both the stylesheet and the aside exist.
  Window& w = ui::desktop::open_window(window_config(first_window_title()),
                                       ui::desktop::component_tree([] { return ui::component(Page, {}); }));
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::wait_for(w, "document.getElementById('qor-css') !== null"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('aside.doc-panel') !== null"));

  // The expected text is the pretty dump of a fresh fixture, so the panel must show exactly what
  // json::dump produces.
  const std::string expected = platform::json::dump(payment().doc, true);
  EXPECT_EQ(e2e::text(w, "pre.doc-json"), expected);
  EXPECT_EQ(e2e::text(w, ".doc-head h3"), "PaymentCaptured");
  EXPECT_EQ(e2e::text(w, ".doc-source"), "shop/payments");
  // The line count is fixed for this document. The byte figure comes from expected.size(), which
  // counts bytes, not characters, so the accented letters in the name count as their UTF-8 bytes.
  EXPECT_EQ(e2e::text(w, "p.doc-foot"), "17 lines · " + std::to_string(expected.size()) + " bytes");
  // The stylesheet lays the panel out beside the main area.
  EXPECT_EQ(e2e::eval(w, "getComputedStyle(document.querySelector('.doc-panel')).width").value(), "420px");
  EXPECT_EQ(e2e::eval(w, "getComputedStyle(document.querySelector('.doc-json')).whiteSpace").value(), "pre-wrap");

  // Something else is on the clipboard first.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "stale", -1);
  // Checking for the stale text first shows that a later match comes from the copy button and not
  // from earlier clipboard contents.
  ASSERT_EQ(platform::clipboard::read_text(), "stale");

  ASSERT_TRUE(e2e::click(w, "button.doc-copy"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('button.doc-copy').textContent === 'copied'"));
  // While the feedback lasts, the button carries the extra done class.
  EXPECT_EQ(e2e::eval(w, "document.querySelector('button.doc-copy').className").value(), "doc-copy done");
  EXPECT_EQ(platform::clipboard::read_text(), expected);
  // Lets the view settle for 200 ms so the snapshot captures the copied state.
  e2e::pump(200ms);
  ASSERT_TRUE(e2e::snapshot(w, "doc-panel-copied").has_value());

  // The feedback ends on its own; the clipboard keeps the text.
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('button.doc-copy').textContent === 'copy'"));
  // The done class goes away together with the label's return to copy.
  EXPECT_EQ(e2e::eval(w, "document.querySelector('button.doc-copy').className").value(), "doc-copy");
  EXPECT_EQ(platform::clipboard::read_text(), expected);

  // The header's plain button is the close control. Its on_close sets the page's open signal to
  // false.
  ASSERT_TRUE(e2e::click(w, ".doc-head > button.btn"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('aside.doc-panel') === null"));
  // Closing the panel leaves the copied text on the clipboard.
  EXPECT_EQ(platform::clipboard::read_text(), expected);
}

}  // namespace

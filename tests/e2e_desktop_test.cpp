// The desktop renderer in real windows: batches reach the page through DOM
// calls only, events come back validated, windows stay apart.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "support/e2e.hpp"
#include "ui/desktop/window.hpp"

namespace {

using ui::Event;
using ui::Mutation;
using K = ui::Mutation::Kind;
using namespace std::chrono_literals;


// Each helper fills a Mutation in the order kind, node, parent, before, name, text; the fields a
// kind does not use stay 0 or empty.
Mutation create(ui::NodeId id, std::string tag) { return {K::CreateElement, id, 0, 0, std::move(tag), ""}; }
Mutation text(ui::NodeId id, std::string t) { return {K::CreateText, id, 0, 0, "", std::move(t)}; }
Mutation attr(ui::NodeId id, std::string name, std::string value) { return {K::SetAttribute, id, 0, 0, std::move(name), std::move(value)}; }
Mutation insert(ui::NodeId parent, ui::NodeId id, ui::NodeId before = 0) { return {K::Insert, id, parent, before, "", ""}; }
Mutation listen(ui::NodeId id, std::string event) { return {K::Listen, id, 0, 0, std::move(event), ""}; }
Mutation set_text(ui::NodeId id, std::string t) { return {K::SetText, id, 0, 0, "", std::move(t)}; }
Mutation remove(ui::NodeId id) { return {K::Remove, id, 0, 0, "", ""}; }

// Each test opens bare 640x480 windows with no app content, then drives them only through batches,
// scripts and the e2e helpers.
class Desktop : public ::testing::Test {
 protected:
  // The window gets null content and an empty data folder, and every event it reports is appended
  // to `events`, which the lambda holds by reference, so the vector must outlive the window.
  ui::desktop::Window& open(const std::string& title, std::vector<Event>& events) {
    auto& w = ui::desktop::open_window({title, 640, 480, {}}, nullptr);
    w.connect([&events](const Event& e) { events.push_back(e); });
    return w;
  }
  // A button with one text, listening to clicks: node ids from `base`.
  static std::vector<Mutation> button(ui::NodeId base, const std::string& label) {
    // Uses ids `base` and `base + 1`. The text goes into the button and the listener sits on the
    // button, so a click on the label is reported as node `base`. The button joins the root last.
    return {create(base, "button"), attr(base, "class", "btn"), text(base + 1, label), insert(base, base + 1),
            listen(base, "click"), insert(ui::ROOT_NODE, base)};
  }
  e2e::Session session_;
};

// button(1, ...) puts the listener on node 1 and the label on node 2, which is why the click comes
// back as node 1.
TEST_F(Desktop, BatchBuildsThePageAndClicksComeBack) {
  std::vector<Event> events;
  auto& w = open("one", events);
  w.apply(button(1, "Press"));
  ASSERT_TRUE(e2e::wait_painted(w));
  EXPECT_EQ(e2e::text(w, "button.btn"), "Press");
  ASSERT_TRUE(e2e::click(w, "button.btn"));
  ASSERT_TRUE(e2e::wait_until([&] { return !events.empty(); }));
  EXPECT_EQ(events[0], (Event{1, "click", ""}));

  // SetText targets node 2, the label, and leaves the button node itself alone.
  w.apply({set_text(2, "Pressed")});
  EXPECT_TRUE(e2e::wait_for(w, "document.querySelector('button').textContent === 'Pressed'"));
  ASSERT_TRUE(e2e::snapshot(w, "desktop-button").has_value());
}

TEST_F(Desktop, MarkupInTextShowsLiterallyAndRunsNothing) {
  std::vector<Event> events;
  auto& w = open("text", events);
  const std::string evil = "<img src=x onerror=alert(1)>";
  // The title attribute is set after the span is already in the page, so attributes on live nodes
  // are covered as well as text set before insertion.
  w.apply({create(1, "p"), text(2, evil), insert(1, 2), insert(0, 1), create(3, "span"), text(4, "x"), insert(3, 4),
           insert(0, 3), attr(3, "title", evil)});
  // A later SetText replaces the span's text, so an update must keep markup literal just as
  // creation does.
  w.apply({set_text(4, "<script>alert(2)</script>" + evil)});
  ASSERT_TRUE(e2e::wait_painted(w));
  e2e::pump(300ms);  // time for an image error handler, were there one
  EXPECT_EQ(e2e::text(w, "p"), evil);
  EXPECT_EQ(e2e::text(w, "span"), "<script>alert(2)</script>" + evil);
  EXPECT_EQ(e2e::count(w, "img"), 0u);
  EXPECT_EQ(e2e::count(w, "script"), 0u);
  EXPECT_EQ(e2e::eval(w, "document.querySelector('span').getAttribute('title')").value(), evil);
  EXPECT_EQ(e2e::dialogs(w), 0);
  ASSERT_TRUE(e2e::snapshot(w, "desktop-markup-text").has_value());
  // The watch does see a dialog that the page opens.
  ASSERT_TRUE(e2e::eval(w, "alert(0)").has_value());
  EXPECT_EQ(e2e::dialogs(w), 1);
}

TEST_F(Desktop, ScriptAttributesAndAddressesAreRefused) {
  std::vector<Event> events;
  auto& w = open("attrs", events);
  // Both event-handler attributes, one of them upper case, and the href with a leading space and
  // mixed-case scheme are expected to vanish from the first link. The second link's https href and
  // target are expected to survive.
  w.apply({create(1, "a"), attr(1, "onclick", "alert(1)"), attr(1, "ONMOUSEOVER", "alert(1)"),
           attr(1, "href", " JavaScript:alert(1)"), text(2, "link"), insert(1, 2), insert(0, 1), create(3, "a"),
           attr(3, "href", "https://example.invalid/en/apps"), attr(3, "target", "_blank"), insert(0, 3)});
  ASSERT_TRUE(e2e::wait_painted(w));
  // A count of zero means every attribute sent for the first link was dropped.
  EXPECT_EQ(e2e::eval(w, "document.querySelector('a').attributes.length").value(), 0);
  EXPECT_EQ(e2e::eval(w, "document.querySelectorAll('a')[1].getAttribute('href')").value(),
            "https://example.invalid/en/apps");
  ASSERT_TRUE(e2e::click(w, "a"));
  // Gives a handler that slipped through time to open a dialog before the count.
  e2e::pump(200ms);
  EXPECT_EQ(e2e::dialogs(w), 0);

  // The window keeps its one page.
  ASSERT_TRUE(e2e::eval(w, "location.assign('about:blank?elsewhere'); true").has_value());
  e2e::pump(300ms);
  // The page's own navigation is expected to leave the window on about:blank with both links still
  // present.
  EXPECT_EQ(e2e::eval(w, "location.href").value(), "about:blank");
  EXPECT_EQ(e2e::count(w, "a"), 2u);
}

TEST_F(Desktop, FormValuesAreProperties) {
  std::vector<Event> events;
  auto& w = open("form", events);
  // The select's value comes before its options, as a diff may send it.
  w.apply({create(1, "input"), attr(1, "value", "typed"), listen(1, "input"), listen(1, "keydown"), insert(0, 1),
           create(2, "select"), attr(2, "value", "b"), listen(2, "change"), insert(0, 2),
           create(3, "option"), attr(3, "value", "a"), insert(2, 3), create(4, "option"), attr(4, "value", "b"),
           insert(2, 4), create(5, "input"), attr(5, "type", "checkbox"), attr(5, "checked", ""), insert(0, 5)});
  ASSERT_TRUE(e2e::wait_painted(w));
  EXPECT_EQ(e2e::eval(w, "document.querySelector('input').value").value(), "typed");
  // The value is applied as a property, so no value attribute remains in the DOM.
  EXPECT_EQ(e2e::eval(w, "document.querySelector('input').hasAttribute('value')").value(), false);
  EXPECT_EQ(e2e::eval(w, "document.querySelector('select').value").value(), "b");
  EXPECT_EQ(e2e::eval(w, "document.querySelector('input[type=checkbox]').checked").value(), true);

  ASSERT_TRUE(e2e::input(w, "input", "hello"));
  ASSERT_TRUE(e2e::key(w, "input", "Enter"));
  ASSERT_TRUE(e2e::change(w, "select", "a"));
  ASSERT_TRUE(e2e::wait_until([&] { return events.size() == 3; }));
  // Each event carries its own payload: the typed text for input, the key name for keydown and the
  // chosen option for change.
  EXPECT_EQ(events[0], (Event{1, "input", "hello"}));
  EXPECT_EQ(events[1], (Event{1, "keydown", "Enter"}));
  EXPECT_EQ(events[2], (Event{2, "change", "a"}));

  // Removing the attribute must also clear the checked property, not only the markup.
  w.apply({{K::RemoveAttribute, 5, 0, 0, "checked", ""}});
  EXPECT_TRUE(e2e::wait_for(w, "!document.querySelector('input[type=checkbox]').checked"));
}

TEST_F(Desktop, ClicksBubbleToTheListenerAndDisabledControlsStayQuiet) {
  std::vector<Event> events;
  auto& w = open("bubble", events);
  // Button 1 listens and holds an inner span; button 4 listens too but is disabled and holds its
  // own span.
  w.apply({create(1, "button"), listen(1, "click"), create(2, "span"), attr(2, "class", "inner"), text(3, "in"),
           insert(2, 3), insert(1, 2), insert(0, 1), create(4, "button"), attr(4, "class", "off"),
           attr(4, "disabled", ""), listen(4, "click"), create(5, "span"), attr(5, "class", "off-inner"),
           insert(4, 5), insert(0, 4)});
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::click(w, ".off"));
  ASSERT_TRUE(e2e::click(w, ".off-inner"));
  ASSERT_TRUE(e2e::click(w, ".inner"));
  ASSERT_TRUE(e2e::wait_until([&] { return !events.empty(); }));
  // Waits a little longer after the first event so that any late event from the disabled button
  // would still be counted.
  e2e::pump(100ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Event{1, "click", ""}));

  // Once `disabled` is removed, a click on its inner span bubbles to button 4's listener.
  w.apply({{K::RemoveAttribute, 4, 0, 0, "disabled", ""}});
  ASSERT_TRUE(e2e::wait_for(w, "!document.querySelector('.off').disabled"));
  ASSERT_TRUE(e2e::click(w, ".off-inner"));
  ASSERT_TRUE(e2e::wait_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events[1], (Event{4, "click", ""}));
}

TEST_F(Desktop, MessagesFromThePageAreValidated) {
  std::vector<Event> events;
  auto& w = open("forged", events);
  w.apply(button(1, "Press"));
  // Node 10 is created, listened to, inserted and removed in one batch, so its listener must be
  // gone by the time a message names it.
  w.apply({create(10, "div"), listen(10, "click"), insert(0, 10), remove(10)});
  ASSERT_TRUE(e2e::wait_painted(w));
  const char* forged[] = {
      "{\"node\":99,\"event\":\"click\",\"value\":\"\"}",   // unknown node
      "{\"node\":1,\"event\":\"input\",\"value\":\"x\"}",   // not listened to
      "{\"node\":10,\"event\":\"click\",\"value\":\"\"}",   // removed
      "{\"node\":1,\"event\":\"click\",\"value\":5}",       // wrong shape
      "{\"node\":-1,\"event\":\"click\"}",
      "not json",
  };
  for (const char* message : forged)
    ASSERT_TRUE(e2e::eval(w, "window.webkit.messageHandlers.qor.postMessage(" + e2e::js(message) + ");true").has_value());
  ASSERT_TRUE(e2e::eval(w, "window.webkit.messageHandlers.qor.postMessage({node:1,event:'click',value:''});true").has_value());
  ASSERT_TRUE(e2e::eval(w, "window.webkit.messageHandlers.qor.postMessage('{\"node\":1,\"event\":\"click\"}');true").has_value());
  // Only one event arrives in total. All of the messages above are expected to be dropped except
  // one of the last two, which should produce a single click on node 1.
  ASSERT_TRUE(e2e::wait_until([&] { return !events.empty(); }));
  e2e::pump(200ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Event{1, "click", ""}));
}

TEST_F(Desktop, ScriptsAndBatchesKeepTheirOrderAcrossThePageLoad) {
  std::vector<Event> events;
  auto& w = open("order", events);
  // Queued before the page has loaded. The expected [0, 1, "thrown", 1] shows that scripts and
  // batches run in the order they were issued.
  w.eval_script("window.seen = [document.body.children.length];");
  w.apply(button(1, "A"));
  w.eval_script("window.seen.push(document.body.children.length);");
  // One that throws leaves the ones after it.
  w.eval_script("window.seen.push('thrown'); throw new Error('no');");
  w.eval_script("window.seen.push(document.body.children.length);");
  ASSERT_TRUE(e2e::wait_painted(w));
  EXPECT_EQ(e2e::eval(w, "window.seen").value(), nlohmann::json::parse(R"([0, 1, "thrown", 1])"));
}

TEST_F(Desktop, WindowsStayApart) {
  std::vector<Event> first_events, second_events;
  auto& first = open("first", first_events);
  // Both windows use node id 1, so ids must be resolved per window for the clicks to stay apart.
  auto& second = open("second", second_events);
  first.apply(button(1, "First"));
  second.apply(button(1, "Second"));
  ASSERT_TRUE(e2e::wait_painted(first));
  ASSERT_TRUE(e2e::wait_painted(second));
  EXPECT_EQ(e2e::text(first, "button"), "First");
  EXPECT_EQ(e2e::text(second, "button"), "Second");
  ASSERT_TRUE(e2e::click(second, "button"));
  ASSERT_TRUE(e2e::wait_until([&] { return !second_events.empty(); }));
  // Gives a stray event time to reach the first window before it is checked as empty.
  e2e::pump(100ms);
  EXPECT_TRUE(first_events.empty());
  ASSERT_TRUE(e2e::click(first, "button"));
  ASSERT_TRUE(e2e::wait_until([&] { return !first_events.empty(); }));
  EXPECT_EQ(second_events.size(), 1u);

  // Closing one window must leave the other registered and still delivering events.
  ui::desktop::close_window(first);
  ASSERT_EQ(ui::desktop::windows().size(), 1u);
  ASSERT_TRUE(e2e::click(second, "button"));
  EXPECT_TRUE(e2e::wait_until([&] { return second_events.size() == 2; }));
}

TEST_F(Desktop, ClosingByTheUserRemovesTheWindow) {
  std::vector<Event> events;
  auto& w = open("closing", events);
  // Waits until the window is on screen, so the close goes through the same path a user's close
  // would.
  ASSERT_TRUE(e2e::wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w.gtk_window())); }));
  gtk_window_close(w.gtk_window());
  EXPECT_TRUE(e2e::wait_until([] { return ui::desktop::windows().empty(); }));
}

TEST_F(Desktop, DataFolderHoldsStorageAndCache) {
  std::vector<Event> events;
  const auto dir = session_.home() / "share" / "webdata";
  // With umask 022 the folders would normally come out 0755, so the owner-only check below fails
  // unless open_window sets the permissions itself. The old mask is restored before the second
  // window opens.
  const mode_t old_mask = ::umask(022);
  auto& w = ui::desktop::open_window({"data", 640, 480, dir}, nullptr);
  ::umask(old_mask);
  auto& w2 = ui::desktop::open_window({"data 2", 640, 480, dir}, nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(w.web_view());
  // Windows given the same folder share one web context, and so one storage.
  EXPECT_EQ(context, webkit_web_view_get_context(w2.web_view()));
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  EXPECT_EQ(std::string(webkit_website_data_manager_get_base_data_directory(data)), dir.string());
  // Storage and cache both use the one folder.
  EXPECT_EQ(std::string(webkit_website_data_manager_get_base_cache_directory(data)), dir.string());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // The folder, and the one above it that was missing too, are the user's alone.
  for (const auto& folder : {dir, dir.parent_path()}) {
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << folder;
  }
}

}  // namespace

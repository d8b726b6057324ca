// The document panel: the selected card's document as indented JSON, its
// counts, closing, and copying with the short "copied" feedback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/json.hpp"
#include "screens/home/doc_panel.hpp"
#include "ui/test_renderer.hpp"

namespace {

using namespace std::chrono_literals;
using screens::home::DocPanel;
using screens::home::DocPanelProps;
using services::trace::Block;

nlohmann::json doc_of(std::string_view text) { return platform::json::parse(text).value(); }

// The fixed label and container fill the panel head, and the default empty time_text leaves out
// the time line.
Block block_with(nlohmann::json doc, std::string time_text = "") {
  Block b;
  b.id = "shop/orders#0";
  b.label = "OrderPlaced";
  b.time_text = std::move(time_text);
  b.container = "shop/orders";
  b.doc = std::move(doc);
  return b;
}

// Shows the panel while `open` holds, as the workspace does while a card is selected.
struct HostProps {
  // Shared with the fixture, so a test reopens the panel by setting open_.
  ui::Signal<bool> open;
  Block block;
  int* closes;
  // The defaulted comparison compares the closes pointer, not the count behind it.
  bool operator==(const HostProps&) const = default;
};

ui::Element Host(ui::Scope&, const HostProps& p) {
  // While closed, a placeholder replaces the panel, so reopening mounts a new DocPanel with its
  // copy feedback reset.
  if (!p.open.read()) return ui::el("div").cls("no-panel");
  // Counts the call through the captured pointer, then clears open so the host re-renders without
  // the panel.
  return ui::component(DocPanel, {.source = p.block.container, .block = p.block, .on_close = [p] {
                                    ++*p.closes;
                                    p.open.set(false);
                                  }});
}

class DocPanelTest : public ::testing::Test {
 protected:
  // Mounts once per test, and the window shares open_ and closes_ with the fixture.
  ui::TestWindow& mount(Block block) {
    window_.emplace(ui::component(Host, {.open = open_, .block = std::move(block), .closes = &closes_}));
    return *window_;
  }
  // Records what the panel puts on the clipboard; `accept` decides whether the clipboard takes it.
  std::vector<std::string> copies_;
  // Returned by the override, so setting it false makes the clipboard refuse text.
  bool accept_ = true;
  // Records every offered text, refused ones included. Declared before window_, it outlives the
  // window, which as the last member is destroyed first.
  platform::clipboard::Override clipboard_{[this](std::string_view text) {
    copies_.emplace_back(text);
    return accept_;
  }};
  ui::Signal<bool> open_{true};
  int closes_ = 0;
  std::optional<ui::TestWindow> window_;
};

// Pins the JSON layout: keys sorted, two-space indent, empty containers as {} and [], 2.0 kept as
// 2.0 and non-ASCII text left unescaped. The meta line shows the time, then the same counts as the
// footer.
TEST_F(DocPanelTest, ShowsTheHeadTimeAndDocumentInKeyOrder) {
  auto& w = mount(block_with(doc_of(R"({"zeta": 1, "alpha": {"b": [], "a": {}, "list": [true, null, 2.0]}, "name": "Zoë"})"),
                             "11-14 22:13:20.123"));
  auto panel = w.page.get("aside.doc-panel");
  EXPECT_EQ(panel.get(".doc-head h3").text(), "OrderPlaced");
  EXPECT_EQ(panel.get(".doc-head span.doc-source").text(), "shop/orders");
  EXPECT_EQ(panel.get(".doc-head > div").attr("style"), "min-width:0;");
  EXPECT_EQ(panel.get(".doc-head > button.btn").text(), "✕");
  EXPECT_EQ(panel.texts("p.meta"), (std::vector<std::string>{"11-14 22:13:20.123", "13 lines · 131 bytes"}));

  const std::string expected =
      "{\n"
      "  \"alpha\": {\n"
      "    \"a\": {},\n"
      "    \"b\": [],\n"
      "    \"list\": [\n"
      "      true,\n"
      "      null,\n"
      "      2.0\n"
      "    ]\n"
      "  },\n"
      "  \"name\": \"Zoë\",\n"
      "  \"zeta\": 1\n"
      "}";
  EXPECT_EQ(panel.get(".doc-body > pre.doc-json").text(), expected);
  EXPECT_EQ(panel.get("p.doc-foot").text(),
            std::to_string(13) + " lines · " + std::to_string(expected.size()) + " bytes");
  auto copy = panel.get(".doc-body > button.doc-copy");
  EXPECT_EQ(copy.text(), "copy");
  EXPECT_EQ(copy.attr("title"), "Copy the document as JSON");
  EXPECT_EQ(copy.attr("class"), "doc-copy");
}

// Lines are one more than the newlines, and bytes are the UTF-8 bytes of the written text. For
// example, {"a": 1} becomes three lines of 2, 9 and 1 bytes with the newlines included, 12 in all.
TEST_F(DocPanelTest, FooterCountsLinesAndUtf8Bytes) {
  struct Case {
    const char* doc;
    const char* foot;
  };
  const Case cases[] = {
      {"{}", "1 lines · 2 bytes"},
      {"[]", "1 lines · 2 bytes"},
      {"\"plain\"", "1 lines · 7 bytes"},
      {"\"é€😀\"", "1 lines · 11 bytes"},  // 2 + 3 + 4 bytes, not escaped
      {R"({"a": 1})", "3 lines · 12 bytes"},
      {R"([1, [2]])", "6 lines · 22 bytes"},
  };
  for (const Case& c : cases) {
    // Mounted without the host and with an empty on_close, since only the footer is read.
    ui::TestWindow w(ui::component(DocPanel, {.source = "s", .block = block_with(doc_of(c.doc)), .on_close = {}}));
    EXPECT_EQ(w.page.get("p.doc-foot").text(), c.foot) << c.doc;
  }
}

TEST_F(DocPanelTest, NoTimeTextNoTimeLine) {
  auto& w = mount(block_with(doc_of("{}")));
  EXPECT_EQ(w.page.texts("p.meta"), std::vector<std::string>{"1 lines · 2 bytes"});
}

// An unwritable string puts an error message in place of the JSON, and the footer then counts that
// message as one line.
TEST_F(DocPanelTest, ADocumentThatCannotBeWrittenShowsWhy) {
  // A string that is not UTF-8 cannot be written as JSON.
  auto& w = mount(block_with(nlohmann::json{{"bad", std::string("\xff\xfe")}}));
  const std::string text = w.page.get("pre.doc-json").text();
  EXPECT_TRUE(text.starts_with("could not render document: ")) << text;
  EXPECT_NE(text.find("UTF-8"), std::string::npos) << text;
  EXPECT_EQ(w.page.get("p.doc-foot").text(), "1 lines · " + std::to_string(text.size()) + " bytes");
}

// A click copies the same text the panel shows and marks the button copied, with class done, for
// exactly 1400 ms: still so at 1399 ms, back at 1400 ms.
TEST_F(DocPanelTest, CopyPutsTheTextOnTheClipboardAndSaysSoForAMoment) {
  auto& w = mount(block_with(doc_of(R"({"b": 2, "a": "x"})")));
  w.click("button.doc-copy");
  EXPECT_EQ(copies_, std::vector<std::string>{"{\n  \"a\": \"x\",\n  \"b\": 2\n}"});
  EXPECT_EQ(w.page.get("button.doc-copy").text(), "copied");
  EXPECT_EQ(w.page.get("button.doc-copy").attr("class"), "doc-copy done");

  w.advance(1399ms);
  EXPECT_EQ(w.page.get("button.doc-copy").text(), "copied");
  w.advance(1ms);
  EXPECT_EQ(w.page.get("button.doc-copy").text(), "copy");
  EXPECT_EQ(w.page.get("button.doc-copy").attr("class"), "doc-copy");
}

// Feedback ends 1400 ms after the first copy even though a second came at 1000 ms, and the
// second's timer ending later resets nothing.
TEST_F(DocPanelTest, ASecondCopyDoesNotExtendTheFirstOnesFeedback) {
  auto& w = mount(block_with(doc_of("{}")));
  w.click("button.doc-copy");
  w.advance(1000ms);
  w.click("button.doc-copy");
  EXPECT_EQ(copies_.size(), 2u);
  w.advance(400ms);  // 1.4 s after the first copy
  EXPECT_EQ(w.page.get("button.doc-copy").text(), "copy");
  w.advance(1000ms);  // the second copy's task ends too, changing nothing
  EXPECT_EQ(w.page.get("button.doc-copy").text(), "copy");
}

// A refused copy is still offered to the clipboard but shows no feedback, leaving an earlier
// copy's feedback to end on its own schedule.
TEST_F(DocPanelTest, ARefusedCopyChangesNothing) {
  accept_ = false;
  auto& w = mount(block_with(doc_of("{}")));
  w.click("button.doc-copy");
  EXPECT_EQ(copies_.size(), 1u);
  EXPECT_EQ(w.page.get("button.doc-copy").text(), "copy");
  EXPECT_EQ(w.page.get("button.doc-copy").attr("class"), "doc-copy");

  // An earlier copy's feedback stays as it was.
  accept_ = true;
  w.click("button.doc-copy");
  w.advance(1000ms);
  accept_ = false;
  w.click("button.doc-copy");
  EXPECT_EQ(w.page.get("button.doc-copy").text(), "copied");
  w.advance(400ms);
  EXPECT_EQ(w.page.get("button.doc-copy").text(), "copy");
}

// The click still reports success, and a clipboard that cannot be opened just leaves the button
// reading copy.
TEST(DocPanelWithoutDisplay, CopyFailsQuietly) {
  // No override and no display: the clipboard cannot be opened.
  ui::TestWindow w(ui::component(DocPanel, {.source = "s", .block = block_with(doc_of("{}")), .on_close = {}}));
  EXPECT_TRUE(w.click("button.doc-copy"));
  EXPECT_EQ(w.page.get("button.doc-copy").text(), "copy");
}

// Closing calls on_close once and removes the panel, so its pending feedback timer changes
// nothing, and a reopened panel starts at copy after settle.
TEST_F(DocPanelTest, CloseCallsOnCloseAndAReopenedPanelStartsFresh) {
  auto& w = mount(block_with(doc_of("{}")));
  w.click("button.doc-copy");
  ASSERT_EQ(w.page.get("button.doc-copy").text(), "copied");

  w.click(".doc-head > button.btn");
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(copies_.size() == 1u);
  EXPECT_FALSE(w.page.exists("aside.doc-panel"));
  w.advance(2s);  // the removed panel's feedback task is gone with it

  open_.set(true);
  w.settle();
  EXPECT_EQ(w.page.get("button.doc-copy").text(), "copy");
  EXPECT_EQ(closes_, 1);
}

}  // namespace

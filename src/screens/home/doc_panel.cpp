#include "screens/home/doc_panel.hpp"

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/clipboard.hpp"
#include "platform/json.hpp"
#include "rt/task.hpp"

namespace screens::home {

namespace {

using ui::el;
using namespace std::chrono_literals;

constexpr rt::Duration COPY_FEEDBACK = 1400ms;

// The document indented by two spaces a level, members in key order (the
// order the document value keeps), characters as they are.
std::string document_text(const nlohmann::json& doc) {
  try {
    return platform::json::dump(doc, /*pretty=*/true);
  } catch (const nlohmann::json::exception& e) {
    return std::string("could not render document: ") + e.what();
  }
}

// Pieces between line breaks; a last piece after the final break counts only
// when it is not empty.
std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) {
    if (c == '\n') ++lines;
  }
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

rt::Task<void> copy_feedback_task(ui::Signal<bool> copied) {
  co_await rt::sleep(COPY_FEEDBACK);
  copied.set(false);
}

}  // namespace

ui::Element DocPanel(ui::Scope& cx, const DocPanelProps& props) {
  auto copied = cx.use_signal(false);

  std::string text = document_text(props.block.doc);
  const std::string foot = std::to_string(line_count(text)) + " lines · " + std::to_string(text.size()) + " bytes";
  const bool done = copied.read();

  auto copy = [text, copied] {
    if (!platform::clipboard::write_text(text)) return;
    copied.set(true);
    ui::spawn(copy_feedback_task(copied));
  };

  return el("aside").cls("doc-panel").child(
      el("div").cls("doc-head").child(
          el("div").style("min-width:0;").child(el("h3").text(props.block.label),
                                                 el("span").cls("doc-source").text(props.source)),
          el("button").cls("btn").text("✕").on_click([on_close = props.on_close] { on_close(); })),
      ui::when(!props.block.time_text.empty(), [&] { return el("p").cls("meta").text(props.block.time_text); }),
      el("div").cls("doc-body").child(
          el("pre").cls("doc-json").text(std::move(text)),
          el("button")
              .cls(done ? "doc-copy done" : "doc-copy")
              .title("Copy the document as JSON")
              .text(done ? "copied" : "copy")
              .on_click(std::move(copy))),
      el("p").cls("meta doc-foot").text(foot));
}

}  // namespace screens::home

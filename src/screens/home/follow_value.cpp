/*
 * Renders the follow panel: a value input with a suggestion list, a Follow button and a row of
 * recent values. The typed text lives in a local signal seeded with the most recent value. Each
 * keystroke updates it and passes the whole text to `on_typed`. Every way to follow ends in
 * `on_follow`: Enter, the button, a suggestion row or a recent chip. A picked suggestion or recent
 * value is also written into the input.
 */
#include "screens/home/follow_value.hpp"

#include <algorithm>
#include <string_view>

#include "platform/text.hpp"
#include "screens/home/shorten.hpp"

namespace screens::home {

namespace {

using services::history::Entry;
using ui::el;

std::string trimmed(std::string_view text) { return std::string(platform::text::trim(text)); }

// Rows of value suggestions under the input. Hidden once the typed value is
// one of them, and while there is neither a lookup running nor a suggestion.
ui::Element suggestion_list(const FollowValueProps& props, const std::string& typed,
                            const ui::Signal<std::string>& typed_value) {
  // The comparison uses the trimmed text. Once the input holds exactly one suggestion, for example
  // right after picking it, the list hides.
  const std::string t = trimmed(typed);
  if (std::ranges::find(props.suggestions, t) != props.suggestions.end()) return ui::none();
  if (!props.suggesting && props.suggestions.empty()) return ui::none();

  auto list = el("div").cls("suggest-list");
  // "searching…" shows only while a lookup runs and nothing has arrived. Rows replace it once
  // suggestions come in.
  if (props.suggesting && props.suggestions.empty()) list.child(el("div").cls("suggest-empty").text("searching…"));
  for (const std::string& s : props.suggestions) {
    list.child(el("button").cls("suggest-row").text(s).on_click([s, typed_value, on_follow = props.on_follow] {
      typed_value.set(s);
      on_follow(s);
    }));
  }
  return list;
}

ui::Element recent_row(const FollowValueProps& props, const ui::Signal<std::string>& typed_value) {
  auto row = el("div").cls("recent-row").child(el("span").cls("recent-label").text("Recent"));
  for (const Entry& e : props.recent_values) {
    // Recent chips are disabled while a follow runs.
    row.child(el("button")
                  .cls("recent-chip")
                  .title(e.value + "\ntraced on " + e.key)
                  .disabled(props.following)
                  .text(shorten(e.value))
                  .on_click([value = e.value, typed_value, on_follow = props.on_follow] {
                    typed_value.set(value);
                    on_follow(value);
                  }));
  }
  row.child(el("div").cls("spacer"),
            el("button").cls("recent-clear").title("Forget these values").text("clear").on_click(
                [on_clear = props.on_clear] { on_clear(); }));
  return row;
}

}  // namespace

ui::Element FollowValue(ui::Scope& cx, const FollowValueProps& props) {
  // The initializer runs when the signal is created: the latest recent value, or empty when there
  // is none.
  auto typed_value = cx.use_signal_with(
      [&] { return props.recent_values.empty() ? std::string() : props.recent_values.front().value; });

  const std::string typed = typed_value.read();
  // Blank text or a running follow disables both Enter and the button.
  const bool can_follow = !trimmed(typed).empty() && !props.following;

  // Follows the typed value without the blanks around it, if anything is left.
  auto follow_typed = [typed_value, on_follow = props.on_follow] {
    // `peek` at the moment of the call, so the text followed is the current one, not this
    // render's.
    std::string v = trimmed(typed_value.peek());
    if (!v.empty()) on_follow(std::move(v));
  };

  auto field = el("div").cls("az-field").child(
      el("label").text("Follow one value of " + props.key_name),
      el("input")
          .type("text")
          .placeholder("paste a value, or type part of one…")
          .value(typed)
          .on_input([typed_value, on_typed = props.on_typed](const std::string& text) {
            typed_value.set(text);
            // The owner gets the untrimmed text of every keystroke.
            on_typed(text);
          })
          .on_keydown([can_follow, follow_typed](const std::string& key) {
            if (key == "Enter" && can_follow) follow_typed();
          }),
      suggestion_list(props, typed, typed_value));

  // The label reports a running follow; the disabled state blocks a second one.
  auto button = el("button")
                    .cls("btn-primary")
                    .disabled(!can_follow)
                    .text(props.following ? "Following..." : "Follow →")
                    .on_click(follow_typed);

  // The recent row appears only when some recent value exists.
  return el("div").cls("panel follow-panel").child(
      el("div").cls("follow-row").child(std::move(field), std::move(button)),
      ui::when(!props.recent_values.empty(), [&] { return recent_row(props, typed_value); }));
}

}  // namespace screens::home

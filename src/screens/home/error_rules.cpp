/*
 * Renders the error-rule editor and adds rules to the list through `commit`. The component keeps
 * three local signals: the chosen field, the typed value and the field filter. From them each
 * render derives the listed candidates, the chosen field's spelling in the documents, its sampled
 * values and whether adding is allowed. Every change leaves through `props.on_change` as a
 * complete new list: `commit` appends one rule, and each chip's remove button passes the list
 * without its rule. Picking a field empties the value, and picking a sampled value fills it in.
 */
#include "screens/home/error_rules.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/text.hpp"

namespace screens::home {

namespace {

using services::discover::RoleCandidate;
using services::trace::ErrorRule;
using ui::el;

// Caps the sampled-value chips: with 30 observed values, only the first 12 are shown.
constexpr std::size_t MAX_OBSERVED_VALUES = 12;

// Copies the trimmed view into an owned string, so the result outlives the text it came from.
std::string trimmed(std::string_view text) { return std::string(platform::text::trim(text)); }

// The candidates the field list shows: those whose key holds the filter, and
// the chosen one whatever the filter.
std::vector<const RoleCandidate*> listed_fields(const std::vector<RoleCandidate>& candidates,
                                                const std::string& filter, const std::string& chosen) {
  std::vector<const RoleCandidate*> listed;
  for (const RoleCandidate& c : candidates) {
    // A plain substring test on the key: filter "stat" lists "status". The chosen key stays listed
    // even when it does not match, so the highlighted option does not vanish while it is selected.
    if (filter.empty() || c.key.find(filter) != std::string::npos || c.key == chosen) listed.push_back(&c);
  }
  return listed;
}

// The chosen field as spelled in the documents; "" when it is no candidate.
std::string display_of(const std::vector<RoleCandidate>& candidates, const std::string& chosen) {
  // Searches by key but returns `field`, the spelling used in the documents, which labels the
  // value input.
  auto it = std::ranges::find(candidates, chosen, &RoleCandidate::key);
  return it == candidates.end() ? std::string() : it->field;
}

std::vector<ErrorRule> without(const std::vector<ErrorRule>& rules, const ErrorRule& gone) {
  std::vector<ErrorRule> rest;
  // Drops every rule equal to `gone`, so duplicates all go, and keeps the others in their order.
  std::ranges::copy_if(rules, std::back_inserter(rest), [&](const ErrorRule& r) { return !(r == gone); });
  return rest;
}

}  // namespace

void commit(const std::vector<ErrorRule>& rules, const ui::Signal<std::string>& rule_field,
            const ui::Signal<std::string>& rule_value, const std::string& display,
            const ui::Callback<void(std::vector<ErrorRule>)>& on_change) {
  // `peek` reads without subscribing, so a call from a click or key handler adds no dependency.
  const std::string field = rule_field.peek();
  const std::string value = trimmed(rule_value.peek());
  // The value is trimmed before the test, so "  " counts as empty. The field comes from a
  // candidate key and is used as it is.
  if (value.empty() || field.empty()) return;

  ErrorRule rule{.field = field, .display = display, .value = value};
  // The duplicate test uses `ErrorRule`'s `==`. A match still empties the input but sends no
  // change.
  if (std::ranges::find(rules, rule) != rules.end()) {
    rule_value.set("");
    return;
  }
  // Builds a new list and leaves `rules` untouched; the owner decides what it stores and shows.
  std::vector<ErrorRule> next = rules;
  next.push_back(std::move(rule));
  on_change(std::move(next));
  // Only the value is emptied. The field stays chosen, so another value for the same field can be
  // typed next.
  rule_value.set("");
}

ui::Element ErrorRules(ui::Scope& cx, const ErrorRulesProps& props) {
  // Local to this editor and empty at first: the chosen candidate key, the typed value and the raw
  // filter text.
  auto rule_field = cx.use_signal(std::string{});
  auto rule_value = cx.use_signal(std::string{});
  auto field_filter = cx.use_signal(std::string{});

  const std::string field = rule_field.read();
  const std::string value = rule_value.read();
  const std::string filter_text = field_filter.read();
  // Normalises the filter: " Status " becomes "status". The input keeps showing `filter_text` as
  // typed.
  const std::string filter = platform::text::lower(platform::text::trim(filter_text));
  const auto listed = listed_fields(props.candidates, filter, field);
  const std::string display = display_of(props.candidates, field);
  // Sampled values of the chosen field. They are not shown while no field is chosen.
  const std::vector<std::string> observed = services::discover::field_values(props.schemas, field);
  // The same test `commit` makes, apart from duplicates: a duplicate still enables the button, and
  // adding it only empties the value.
  const bool can_add = !field.empty() && !trimmed(value).empty();

  // Captures this render's rules and display. The two signal handles let `commit` read their
  // values at the moment of the click.
  auto add = [rules = props.rules, rule_field, rule_value, display, on_change = props.on_change] {
    commit(rules, rule_field, rule_value, display, on_change);
  };

  // The count chip appears only when at least one rule exists.
  auto head = el("div").cls("panel-head").child(
      el("h3").text("Error rules"),
      ui::when(!props.rules.empty(),
               [&] { return el("span").cls("chip warn").text(std::to_string(props.rules.size()) + " active"); }));

  auto rule_list = ui::when(!props.rules.empty(), [&] {
    // Each remove button captures its own rule and this render's list, and sends that list without
    // the rule.
    return el("div").cls("rule-list").children(props.rules, [&](const ErrorRule& rule) {
      return el("span").cls("rule-chip").child(
          ui::text(rule.label()),
          el("button").cls("rule-drop").title("Remove this rule").text("✕").on_click(
              [rules = props.rules, rule, on_change = props.on_change] { on_change(without(rules, rule)); }));
    });
  });

  // The list shown is the user's; the owner says when it is not the stored one.
  auto unsaved = ui::when(props.unsaved.has_value(), [&] {
    // Shown only while the owner reports that the last change could not be stored.
    return el("div").cls("az-error rule-unsaved").style("margin-bottom:8px;").text("not saved: " + *props.unsaved);
  });

  auto field_list = el("div").cls("field-list");
  // The empty message quotes the normalised filter, not the raw text the user typed.
  if (listed.empty()) field_list.child(el("div").cls("field-empty").text("no field matches “" + filter + "”"));
  for (const RoleCandidate* c : listed) {
    field_list.child(el("button")
                         .cls(c->key == field ? "field-option on" : "field-option")
                         .title(c->key)
                         .child(el("span").cls("field-option-name").text(c->field),
                                el("span").cls("field-option-note").text(c->detail))
                         .on_click([key = c->key, rule_field, rule_value] {
                           // Choosing a field empties the value, so a value typed for the previous
                           // field does not carry over to the new one.
                           rule_field.set(key);
                           rule_value.set("");
                         }));
  }
  // With 40 candidates and a filter listing 5 of them, this reads "5 of 40 fields". A chosen key
  // that does not match still counts among the listed ones.
  const std::string counter =
      filter.empty() ? std::to_string(props.candidates.size()) + " fields"
                     : std::to_string(listed.size()) + " of " + std::to_string(props.candidates.size()) + " fields";

  auto form = el("div").cls("rule-form").child(
      el("div").cls("az-field").child(
          el("label").text("Field"),
          el("input")
              .cls("field-filter")
              .type("text")
              .placeholder("filter… e.g. status")
              .value(filter_text)
              .on_input([field_filter](const std::string& text) { field_filter.set(text); }),
          std::move(field_list), el("span").cls("meta").text(counter)),
      el("div").cls("az-field").child(
          el("label").text(display.empty() ? std::string("Means failure when it equals")
                                           : "Means failure when " + display + " equals"),
          el("input")
              .type("text")
              .placeholder("e.g. 3")
              .value(value)
              .on_input([rule_value](const std::string& text) { rule_value.set(text); })
              .on_keydown([can_add, add](const std::string& key) {
                // Enter adds only when this render allowed it, which matches the disabled state of
                // the button.
                if (key == "Enter" && can_add) add();
              })),
      el("button").cls("btn").disabled(!can_add).text("Add rule").on_click(add));

  // Hidden when no field is chosen or nothing was sampled for it.
  auto observed_row = ui::when(!field.empty() && !observed.empty(), [&] {
    auto row = el("div").cls("rule-observed").child(el("span").cls("meta").text("sampled values:"));
    const std::size_t shown = std::min(observed.size(), MAX_OBSERVED_VALUES);
    for (std::size_t i = 0; i < shown; ++i) {
      // Clicking a chip only fills in the value; the rule is added by Enter or the button.
      row.child(el("button").cls("value-chip").text(observed[i]).on_click([v = observed[i], rule_value] {
        rule_value.set(v);
      }));
    }
    return row;
  });

  // The order of the panel: heading, hint, rule chips, unsaved notice, form, then the sampled
  // values.
  return el("div").cls("panel").child(std::move(head),
                                      el("p").cls("meta").text("Cards matching any of these are drawn in red."),
                                      std::move(rule_list), std::move(unsaved), std::move(form),
                                      std::move(observed_row));
}

}  // namespace screens::home

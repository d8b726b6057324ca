/*
 * Draws the panel where the user picks the correlation key, the order-by field, the lane field and
 * the step-label field from the discovered insights. Each choice is a selection list whose first
 * option has the empty value, meaning none or the default. A change reports the chosen option's
 * value, unchanged, to the matching prop callback, and the caller decides what it means. The key
 * list comes from the key candidates, order-by from the time candidates, and both lanes and step
 * labels from the label candidates. Below the lists is either the chosen key's evidence and
 * bindings or a hint to pick one.
 */
#include "screens/home/trace_setup.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace screens::home {

namespace {

using services::discover::Binding;
using services::discover::Evidence;
using services::discover::KeyCandidate;
using services::discover::RoleCandidate;
using ui::el;

// Two blanks on each side of the em dash.
constexpr std::string_view DASH = "  \u2014  ";

// One option of a selection list; the list itself carries no value.
ui::Element option(std::string value, std::string text, bool selected) {
  // The list carries no value of its own, so the value it shows depends only on which option is
  // marked selected.
  return el("option").value(std::move(value)).selected(selected).text(std::move(text));
}

// One labelled selection list. Its first option has the empty value; a change
// reports the value of the option now selected, unchanged.
ui::Element field_select(std::string label, ui::Element first, std::vector<ui::Element> options,
                         const ui::Callback<void(std::string)>& report) {
  // The handler keeps its own copy of `report`. The empty-valued first option always comes before
  // the candidate options.
  return el("div").cls("az-field").child(
      el("label").text(std::move(label)),
      el("select")
          .on_change([report](const std::string& value) { report(value); })
          .child(std::move(first))
          .children(std::move(options)));
}

// For example, a key "orderId" with 3 bindings among 5 sampled containers and 2 shared values
// reads "orderId  —  3/5 containers, values match".
std::string key_option_text(const KeyCandidate& k, std::size_t container_count) {
  std::string text = k.name;
  text += DASH;
  text += std::to_string(k.bindings.size()) + "/" + std::to_string(container_count) + " containers";
  if (k.shared_values > 0) text += ", values match";
  return text;
}

// Options for role candidates: the one whose key equals `chosen` is selected.
std::vector<ui::Element> role_options(const std::vector<RoleCandidate>& candidates, const std::string& chosen) {
  // If no candidate's key equals `chosen`, no candidate option is marked. With an empty `chosen`,
  // the empty first option is the selected one instead.
  return ui::each(candidates, [&](const RoleCandidate& c) {
    return option(c.key, c.field + std::string(DASH) + c.detail, c.key == chosen);
  });
}

// Why the chosen key was proposed, and where it is read.
ui::Element key_summary(const KeyCandidate& k) {
  // Separators are plain text between the code chips. For example, bindings orders.id and
  // payments.orderId draw "Reads as: orders.id, payments.orderId".
  auto reads_as = el("p").cls("meta").text("Reads as: ");
  for (std::size_t i = 0; i < k.bindings.size(); ++i) {
    const Binding& b = k.bindings[i];
    if (i > 0) reads_as.text(", ");
    reads_as.child(el("code").text(b.container + "." + b.field));
  }

  // The names of containers where the key was not sampled are joined with ", ". The line that
  // shows them appears only when the list is not empty.
  std::string missing;
  for (std::size_t i = 0; i < k.missing.size(); ++i) {
    if (i > 0) missing += ", ";
    missing += k.missing[i];
  }

  return el("div").cls("key-summary").child(
      el("div").cls("evidence").children(k.evidence,
                                         [](const Evidence& e) {
                                           // Supporting evidence gets the "ok" chip style and any
                                           // other evidence the "warn" style.
                                           return el("span").cls(e.positive ? "chip ok" : "chip warn").text(e.text);
                                         }),
      std::move(reads_as),
      ui::when(!k.missing.empty(), [&] { return el("p").cls("meta").text("Not sampled in: " + missing); }));
}

}  // namespace

// `container_count` is the denominator in each key option's text and also the count shown in the
// panel's head chip.
ui::Element TraceSetup(ui::Scope&, const TraceSetupProps& p) {
  const auto& in = p.insights;
  const std::size_t container_count = in.containers.size();

  // A key option is selected when its id equals the chosen key's id. Without a chosen key, the "--
  // choose a field --" option is the selected one.
  auto key_options = ui::each(in.keys, [&](const KeyCandidate& k) {
    return option(k.id, key_option_text(k, container_count), p.key && p.key->id == k.id);
  });

  // The lane list's empty option means one lane per Cosmos container. The lane and step-label
  // lists offer the same label candidates, but each marks its own choice as selected.
  return el("div").cls("panel key-panel").child(
      el("div").cls("panel-head").child(
          el("h3").text("What are we tracing?"),
          el("span").cls("chip muted").text(std::to_string(container_count) + " containers sampled")),
      el("div").cls("role-grid").child(
          field_select("Correlation key \u2014 links the steps", option("", "-- choose a field --", !p.key),
                       std::move(key_options), p.on_key),
          field_select("Order by \u2014 sequences the steps", option("", "-- none --", p.order_by_field.empty()),
                       role_options(in.times, p.order_by_field), p.on_time),
          field_select("Rows (left index) \u2014 one lane per\u2026",
                       option("", "Cosmos container (default)", p.lane_field.empty()),
                       role_options(in.labels, p.lane_field), p.on_lane),
          field_select("Step label \u2014 names each step", option("", "-- none --", p.label_field.empty()),
                       role_options(in.labels, p.label_field), p.on_label)),
      p.key ? key_summary(*p.key)
            : el("div").cls("az-hint").text(
                  "Pick the field whose value is the same across the steps of one flow. "
                  "Nothing in the sample linked containers on its own."));
}

}  // namespace screens::home

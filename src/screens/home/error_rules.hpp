#pragma once
// The error-rule editor of the set-up tab: the account's rules with a remove
// button each (and under them, when the last change could not be stored, the
// reason), the fields a rule can test, sampled values, and adding a rule.
#include <optional>
#include <string>
#include <vector>

#include "services/cosmos.hpp"
#include "services/discover.hpp"
#include "services/trace_records.hpp"
#include "ui/ui.hpp"

namespace screens::home {

struct ErrorRulesProps {
  std::vector<services::discover::RoleCandidate> candidates;  // fields a rule can test
  std::vector<services::cosmos::ContainerSchema> schemas;     // for the sampled values
  std::vector<services::trace::ErrorRule> rules;              // in their stored order
  std::optional<std::string> unsaved;  // why the last change was not stored; none when it was
  ui::Callback<void(std::vector<services::trace::ErrorRule>)> on_change;  // the complete new list
  bool operator==(const ErrorRulesProps&) const = default;
};

ui::Element ErrorRules(ui::Scope& cx, const ErrorRulesProps& props);

// Adds the rule of `rule_field` and the trimmed `rule_value` (with `display`)
// to `rules` through `on_change`, and empties `rule_value`. Nothing happens
// without a field or a value; a rule already in the list only empties the
// value. Reads both signals without subscribing.
void commit(const std::vector<services::trace::ErrorRule>& rules, const ui::Signal<std::string>& rule_field,
            const ui::Signal<std::string>& rule_value, const std::string& display,
            const ui::Callback<void(std::vector<services::trace::ErrorRule>)>& on_change);

}  // namespace screens::home

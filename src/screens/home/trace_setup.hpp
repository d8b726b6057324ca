#pragma once
// The set-up tab's panel that decides what a trace is made of: the correlation
// key, the order-by field, the rows field and the step-label field, with the
// reasons behind the chosen key. It holds no state; every choice goes back
// through a callback.
#include <optional>
#include <string>

#include "services/discover.hpp"
#include "ui/ui.hpp"

namespace screens::home {

struct TraceSetupProps {
  services::discover::Insights insights;
  std::optional<services::discover::KeyCandidate> key;  // absent: no key chosen
  std::string order_by_field;                           // RoleCandidate.key, "" for none
  std::string label_field;                              // RoleCandidate.key, "" for none
  std::string lane_field;                               // RoleCandidate.key, "" for one lane per container
  // Each receives the value of the option now selected ("" for the first option).
  ui::Callback<void(std::string)> on_key;
  ui::Callback<void(std::string)> on_time;
  ui::Callback<void(std::string)> on_label;
  ui::Callback<void(std::string)> on_lane;
  bool operator==(const TraceSetupProps&) const = default;
};

ui::Element TraceSetup(ui::Scope& cx, const TraceSetupProps& props);

}  // namespace screens::home

#pragma once
// The follow panel of the trace tab: the one key value to follow, typed,
// picked from the value suggestions, or picked from the recent values.
#include <string>
#include <vector>

#include "services/history.hpp"
#include "ui/ui.hpp"

namespace screens::home {

struct FollowValueProps {
  std::string key_name;                                  // display name of the chosen key
  bool following = false;                                // a follow is running
  std::vector<services::history::Entry> recent_values;  // most recent first
  std::vector<std::string> suggestions;                  // in the order received
  bool suggesting = false;                               // a suggestion lookup is running
  ui::Callback<void(std::string)> on_follow;             // follow this value
  ui::Callback<void(std::string)> on_typed;              // the input's whole new text
  ui::Callback<void()> on_clear;                         // forget the recent values
  bool operator==(const FollowValueProps&) const = default;
};

ui::Element FollowValue(ui::Scope& cx, const FollowValueProps& props);

}  // namespace screens::home

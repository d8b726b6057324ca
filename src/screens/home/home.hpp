#pragma once
// The workspace of one account window: the top bar with its tabs and scan
// state, the scan of the account (from the cache at once, then afresh), the
// offer to grant oneself read access after a refused scan, and the set-up and
// trace tabs with their panels. What the workspace's own files share is in
// home_state.hpp.
#include "services/az.hpp"
#include "ui/ui.hpp"

namespace screens::home {

struct HomeProps {
  services::az::CosmosAccount account;  // the account of this window
  ui::Signal<bool> light_mode;          // the window's theme flag (true: light)
  ui::Callback<void()> on_back;         // back to the account picker
  bool operator==(const HomeProps&) const = default;
};

ui::Element Home(ui::Scope& cx, const HomeProps& props);

}  // namespace screens::home

#pragma once
// The welcome page: the `az` sign-in, the discovery of Cosmos DB accounts
// across all subscriptions, the account picker and the recent accounts.
#include <functional>

#include "services/az.hpp"
#include "ui/ui.hpp"

namespace screens::welcome {

// The page a window shows while it has no account. No properties.
ui::Element Welcome(ui::Scope& cx);

// What "Connect →" and "Open →" call, after recording the account, to open
// the account in a window of its own. The application installs its window
// opener here; tests put their own function to see which account would open.
using Opener = std::function<void(services::az::CosmosAccount)>;
Opener& opener();

}  // namespace screens::welcome

#pragma once
// The workspace of one account window: the top bar with its tabs and scan
// state, the scan of the account (from the cache at once, then afresh), the
// offer to grant oneself read access after a refused scan, and the set-up and
// trace tabs with their panels.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/az.hpp"
#include "ui/ui.hpp"

namespace screens::home {

// The two views of the workspace.
enum class Tab : std::uint8_t { SetupTab, TraceTab };

// The state of the workspace's main area.
struct Idle {  // nothing loaded yet: the first render only
  bool operator==(const Idle&) const = default;
};
struct Scanning {  // a foreground scan runs; no schemas are shown
  bool operator==(const Scanning&) const = default;
};
struct Ready {  // schemas are shown, from the cache or from a scan
  bool operator==(const Ready&) const = default;
};
struct ScanFailed {  // the foreground scan failed, or a role grant did
  std::string message;
  bool operator==(const ScanFailed&) const = default;
};
using LoadState = std::variant<Idle, Scanning, Ready, ScanFailed>;

// The pause between a successful role grant and the scan that follows it.
inline constexpr std::chrono::seconds GRANT_SETTLE_DELAY{2};
// A scan failure whose message holds this text offers the role grant.
inline constexpr std::string_view GRANT_MARKER = "403";

struct HomeProps {
  services::az::CosmosAccount account;  // the account of this window
  ui::Signal<bool> light_mode;          // the window's theme flag (true: light)
  ui::Callback<void()> on_back;         // back to the account picker
  bool operator==(const HomeProps&) const = default;
};

ui::Element Home(ui::Scope& cx, const HomeProps& props);

// Keeps one field choice valid against the ranked candidate identifiers,
// whenever the candidates change. A choice the user made (`by_user`) stands
// as long as it is among them. Any other choice follows the best candidate,
// the first identifier (none without candidates), and is then no longer the
// user's. Reads both signals without subscribing and writes each only to
// change it.
void reconcile(const ui::Signal<std::string>& choice, const ui::Signal<bool>& by_user,
               const std::vector<std::string>& ids);

// The user's own choice of a field, which reconcile leaves standing. Choosing
// nothing ("") hands the choice back: the next change of the candidates fills it.
void choose(const ui::Signal<std::string>& choice, const ui::Signal<bool>& by_user, std::string id);

// True when a failed scan's message calls for the role-grant offer.
bool grant_hint(const LoadState& state);

}  // namespace screens::home

#pragma once
// The state of the workspace's main area, apart from the rest of the
// workspace's state (home_state.hpp) so that the follow (follow.hpp, which
// that state holds) can read it too.
#include <string>
#include <variant>

namespace screens::home {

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

}  // namespace screens::home

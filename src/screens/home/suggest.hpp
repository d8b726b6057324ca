#pragma once
// Value suggestions while the user types in the follow panel: an effect on the
// typed text and the debounced task that looks the text up.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rt/semaphore.hpp"
#include "rt/task.hpp"
#include "services/discover.hpp"
#include "ui/ui.hpp"

namespace screens::home {

// The pause between the start of a lookup task and its queries.
inline constexpr std::chrono::milliseconds SUGGEST_DEBOUNCE{350};

// Handles to the workspace's state that the suggestions use. Copies share it.
struct Suggest {
  std::string endpoint;                                 // the account key
  ui::Memo<services::discover::Insights> insights;     // read: the keys and the containers
  ui::Signal<std::string> key_field;                    // read: the chosen key's id
  ui::Signal<std::string> suggest_query;                // read: the typed text, as typed
  ui::Signal<std::vector<std::string>> suggestions;    // written: the values found
  ui::Signal<bool> suggesting;                          // written: a lookup for the current text runs
  ui::ScopeHandle workspace;                            // owns the lookup tasks
  std::shared_ptr<rt::Semaphore> gate = nullptr;        // the permits of the window's requests
};

// The effect: subscribes to `suggest_query` only. A trimmed text shorter than
// SUGGEST_MIN_BYTES clears the suggestions; a longer one starts a lookup task
// when a key is chosen.
void suggest_effect(const Suggest& s);

// Waits SUGGEST_DEBOUNCE, runs `lookup` (of `typed`, already trimmed), and
// writes its result, both only while the trimmed typed text is still `typed`.
// A lookup that ends with an exception counts as one that found nothing.
rt::Task<void> suggest_task(Suggest s, std::string typed, rt::Task<std::vector<std::string>> lookup);

}  // namespace screens::home

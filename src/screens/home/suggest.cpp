#include "screens/home/suggest.hpp"

#include <utility>

#include "platform/text.hpp"
#include "screens/home/follow.hpp"
#include "services/trace.hpp"

namespace screens::home {

namespace {

// The typed text as the lookup sees it, trimmed; read without subscribing.
std::string current_text(const Suggest& s) { return std::string(platform::text::trim(s.suggest_query.peek())); }

// Writes only a value that differs: a write marks every reader, and the
// workspace draws the follow panel from these two, so a keystroke that changes
// neither leaves the workspace undrawn.
template <class T>
void put(const ui::Signal<T>& signal, T value) {
  if (signal.peek() != value) signal.set(std::move(value));
}

}  // namespace

void suggest_effect(const Suggest& s) {
  std::string typed(platform::text::trim(s.suggest_query.read()));
  if (typed.size() < services::trace::SUGGEST_MIN_BYTES) {
    put(s.suggestions, {});
    put(s.suggesting, false);
    return;
  }
  const services::discover::Insights& found = s.insights.peek();
  const services::discover::KeyCandidate* key = find_key(found, s.key_field.peek());
  if (key == nullptr) return;
  put(s.suggesting, true);
  // Not started until the task's pause is over.
  rt::Task<std::vector<std::string>> lookup = services::trace::suggest(s.endpoint, *key, found.containers, typed, s.gate);
  s.workspace.spawn(suggest_task(s, std::move(typed), std::move(lookup)));
}

rt::Task<void> suggest_task(Suggest s, std::string typed, rt::Task<std::vector<std::string>> lookup) {
  co_await rt::sleep(SUGGEST_DEBOUNCE);
  if (current_text(s) != typed) co_return;
  std::expected<std::vector<std::string>, std::string> found = co_await rt::caught(std::move(lookup));
  std::vector<std::string> result = found ? std::move(*found) : std::vector<std::string>{};
  if (current_text(s) != typed) co_return;
  put(s.suggestions, std::move(result));
  put(s.suggesting, false);
}

}  // namespace screens::home

#include "screens/home/suggest.hpp"

#include <utility>

#include "platform/text.hpp"
#include "screens/home/follow.hpp"
#include "services/trace.hpp"

namespace screens::home {

namespace {

// The typed text as the lookup sees it, trimmed; read without subscribing.
std::string current_text(const Suggest& s) { return std::string(platform::text::trim(s.suggest_query.peek())); }

}  // namespace

void suggest_effect(const Suggest& s) {
  std::string typed(platform::text::trim(s.suggest_query.read()));
  if (typed.size() < services::trace::SUGGEST_MIN_BYTES) {
    s.suggestions.set({});
    s.suggesting.set(false);
    return;
  }
  const services::discover::Insights& found = s.insights.peek();
  const services::discover::KeyCandidate* key = find_key(found, s.key_field.peek());
  if (key == nullptr) return;
  s.suggesting.set(true);
  s.workspace.spawn(suggest_task(s, std::move(typed), *key, found.containers));
}

rt::Task<void> suggest_task(Suggest s, std::string typed, services::discover::KeyCandidate key,
                            std::vector<std::string> containers) {
  co_await rt::sleep(SUGGEST_DEBOUNCE);
  if (current_text(s) != typed) co_return;
  rt::Task<std::vector<std::string>> lookup =
      services::trace::suggest(s.endpoint, std::move(key), std::move(containers), typed);
  std::vector<std::string> result = co_await std::move(lookup);
  if (current_text(s) != typed) co_return;
  s.suggestions.set(std::move(result));
  s.suggesting.set(false);
}

}  // namespace screens::home

// Following one key value: query every container that carries the key (side
// by side) and lay the documents out as lanes of cards.
#include <algorithm>
#include <map>

#include "platform/text.hpp"
#include "rt/ordered.hpp"
#include "services/trace.hpp"

namespace services::trace {
namespace {

const discover::Binding* binding_for(const discover::KeyCandidate& key, std::string_view path) {
  for (const auto& b : key.bindings)
    if (b.container == path) return &b;
  return nullptr;
}

// The span, total and key-value counts of a trace whose lanes are in place.
void summarize(Trace& t) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& lane : t.lanes) {
    for (const auto& b : lane.blocks) {
      ++t.total;
      if (b.time) {
        if (!t.span) t.span.emplace(*b.time, *b.time);
        t.span->first = std::min(t.span->first, *b.time);
        t.span->second = std::max(t.span->second, *b.time);
      }
      if (!b.key_text.empty()) ++counts[b.key_text];
    }
  }
  t.matches.assign(counts.begin(), counts.end());
  std::stable_sort(t.matches.begin(), t.matches.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
}

}  // namespace

Trace unreached(const std::vector<std::string>& containers, const TraceSpec& spec, const std::string& message) {
  Trace t;
  t.value = spec.value;
  t.key = spec.key.name;
  for (const auto& path : containers) t.lanes.push_back(Lane{path, std::nullopt, {}, LaneStatus::Failed, message});
  return t;
}

namespace {

// The lane of one container path: off the path without a binding, else what
// its query found or the query's failure.
rt::Task<Lane> lane_of(std::string path, const cosmos::CosmosConnection& connection, const TraceSpec& spec,
                       bool fragment) {
  const discover::Binding* binding = binding_for(spec.key, path);
  if (!binding) co_return Lane{path, std::nullopt, {}, LaneStatus::OffPath, std::nullopt};
  auto slash = path.find('/');
  if (slash == std::string::npos) {
    co_return Lane{path, binding->field, {}, LaneStatus::Failed, "invalid container path " + path};
  }
  std::string database = path.substr(0, slash), container = path.substr(slash + 1);
  cosmos::Query query = build_query(binding->field, spec.value, fragment);
  auto docs = co_await cosmos::query_documents(connection, std::move(database), std::move(container),
                                               std::move(query), MAX_TRACE_DOCS);
  if (!docs) co_return Lane{path, binding->field, {}, LaneStatus::Failed, docs.error()};
  Lane lane{path, binding->field, {}, LaneStatus::Awaiting, std::nullopt};
  lane.blocks.reserve(docs->size());
  for (std::size_t i = 0; i < docs->size(); ++i)
    lane.blocks.push_back(
        build_block(Document(std::move((*docs)[i])), spec, path, binding->field, path + "#" + std::to_string(i)));
  sort_blocks(lane.blocks);
  if (!lane.blocks.empty()) lane.status = LaneStatus::Reached;
  co_return lane;
}

}  // namespace

rt::Task<Trace> fetch(const std::vector<std::string>& containers, const cosmos::CosmosConnection& connection,
                      const TraceSpec& spec, bool fragment) {
  Trace t;
  t.value = spec.value;
  t.key = spec.key.name;
  t.fragment = fragment;
  // The containers are queried side by side; their lanes are taken in the paths' order.
  rt::Ordered<Lane> lanes(connection.request_limit());
  for (const auto& path : containers) lanes.add(lane_of(path, connection, spec, fragment));
  while (std::optional<Lane> lane = co_await lanes.next()) t.lanes.push_back(std::move(*lane));
  sort_lanes(t.lanes);
  summarize(t);
  co_return t;
}

rt::Task<Trace> run(std::string account_key, std::vector<std::string> containers, TraceSpec spec,
                    std::shared_ptr<rt::Semaphore> gate) {
  auto connection = co_await cosmos::connect(std::move(account_key), std::move(gate));
  if (!connection) co_return unreached(containers, spec, connection.error());
  Trace exact = co_await fetch(containers, *connection, spec, false);
  // Only an answered lane says that the value is not there exactly; a failed
  // one says nothing, so a round in which every lane failed gets no second.
  const bool answered =
      std::ranges::any_of(exact.lanes, [](const Lane& l) { return l.status == LaneStatus::Awaiting; });
  if (exact.total == 0 && answered && !platform::text::trim(spec.value).empty()) {
    Trace fragment = co_await fetch(containers, *connection, spec, true);
    if (fragment.total > 0) co_return fragment;
  }
  co_return exact;
}

}  // namespace services::trace

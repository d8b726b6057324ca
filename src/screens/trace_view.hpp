#pragma once
// The trace view: a header with the followed key and value, the counters and
// the lane-field choice; then a hint (nothing matched), a pick list (the value
// matched several key values) or the track (a time axis over one row per lane,
// one card per document); last, a note on the containers without the key.
//
// Both components are pure functions of their props: they keep no state and
// report every user action through callbacks. Every position is computed here
// (place, axis_ticks) and reaches the page as an inline style in pixels.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shared.hpp"
#include "services/trace_records.hpp"
#include "ui/ui.hpp"

namespace screens::trace_view {

// Layout, in pixels.
inline constexpr double CARD_WIDTH = 158;  // every card
inline constexpr double CARD_GAP = 10;     // least gap between neighbouring cards of a lane
inline constexpr double AXIS_LEFT = 20;    // x of the span start; also the right margin
inline constexpr double BASE_TRACK_WIDTH = 900;
// The width over which a timed card's share of the span is laid out.
inline constexpr double TIME_SCALE_WIDTH = BASE_TRACK_WIDTH - CARD_WIDTH - 2 * AXIS_LEFT;  // 702

// One lane of the track with the x of each of its cards, ascending.
struct PlacedLane {
  services::trace::Lane lane;
  std::vector<std::pair<double, services::trace::Block>> cards;
  bool operator==(const PlacedLane&) const = default;
};

// The placed lanes (every lane but the off-path ones, in trace order) and the
// width of the track, at least BASE_TRACK_WIDTH.
std::pair<std::vector<PlacedLane>, double> place(const services::trace::Trace& trace);

// The labelled marks of the time axis: none without a span, one for a single
// instant, else five (the start's time, then the gaps from it).
std::vector<std::pair<double, std::string>> axis_ticks(std::optional<std::pair<std::int64_t, std::int64_t>> span,
                                                       double width);

struct TraceViewProps {
  // Already regrouped by the lane field. Held shared: handing the same trace
  // down again copies nothing and compares at once.
  platform::Shared<services::trace::Trace> trace;
  std::vector<services::trace::ErrorRule> rules;                // cards matching one are errors
  std::string lane_id;                                          // the lane field; "" for one lane per container
  std::vector<std::pair<std::string, std::string>> lane_choices;  // (key, field) of each label candidate
  ui::Callback<void(std::string)> on_lane;                      // the chosen option's value
  std::optional<std::string> selected;                          // Block.id of the selected card
  ui::Callback<void(std::string)> on_select;                    // a card's Block.id
  ui::Callback<void(std::string)> on_pick_value;                // one of several matched key texts
  bool operator==(const TraceViewProps&) const = default;
};

ui::Element TraceView(ui::Scope& cx, const TraceViewProps& props);

struct LaneRowProps {
  PlacedLane lane;
  std::vector<services::trace::ErrorRule> rules;
  std::optional<std::int64_t> origin;  // the start of the trace's span
  std::optional<std::string> selected;  // the selected card's Block.id, when it is one of this lane's cards
  ui::Callback<void(std::string)> on_select;
  bool operator==(const LaneRowProps&) const = default;
};

// One row of the track: the lane head and, by the lane's status, its note or its cards.
ui::Element LaneRow(ui::Scope& cx, const LaneRowProps& props);

}  // namespace screens::trace_view

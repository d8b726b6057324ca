#include "screens/trace_view.hpp"

namespace screens::trace_view {

std::pair<std::vector<PlacedLane>, double> place(const services::trace::Trace&) { return {{}, BASE_TRACK_WIDTH}; }

std::vector<std::pair<double, std::string>> axis_ticks(std::optional<std::pair<std::int64_t, std::int64_t>>, double) {
  return {};
}

ui::Element TraceView(ui::Scope&, const TraceViewProps&) { return ui::el("div"); }

ui::Element LaneRow(ui::Scope&, const LaneRowProps&) { return ui::el("div"); }

}  // namespace screens::trace_view

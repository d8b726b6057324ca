/*
 * Renders the trace panel: a header with counters and the lane-field choice, then one body chosen
 * from the trace's total and match count, then a note naming the off-path lanes. place lays out
 * each lane's cards by their share of the time span, or in order when untimed, and then pushes
 * neighbours apart. track takes the resulting width into axis_ticks and hands each placed lane to
 * the LaneRow component, keyed by lane name. The integer helpers keep 64-bit time arithmetic from
 * overflowing. px writes every double into the inline styles.
 */
#include "screens/trace_view.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "services/trace.hpp"

namespace screens::trace_view {

namespace {

namespace trace = services::trace;
using trace::Block;
using trace::Lane;
using trace::LaneStatus;
using ui::el;

// The step between neighbouring untimed cards, and the least one after spacing.
constexpr double CARD_STEP = CARD_WIDTH + CARD_GAP;

// a − b as a double, without overflowing when the two lie far apart.
double difference(std::int64_t a, std::int64_t b) {
  // Unsigned subtraction wraps modulo 2^64, so subtracting the smaller from the larger gives the
  // exact distance even across the whole range: a = INT64_MAX, b = INT64_MIN gives 2^64−1, where a
  // signed subtraction would overflow.
  const auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  return a >= b ? static_cast<double>(ua - ub) : -static_cast<double>(ub - ua);
}

// a − b for a ≥ b, held at the largest integer when it does not fit.
std::int64_t gap_between(std::int64_t a, std::int64_t b) {
  // Precondition a ≥ b, so the unsigned difference is exact. It is then clamped: INT64_MAX minus
  // INT64_MIN gives 2^64−1, which is held at INT64_MAX.
  const std::uint64_t d = static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b);
  const auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(d, most));
}

// Truncates toward zero, held at the integer limits.
std::int64_t saturate(double v) {
  // 2^63 is exact as a double, while INT64_MAX is not and rounds up to it, so the test is ≥ top.
  // −2^63 itself converts exactly. Converting an out-of-range double to an integer is undefined,
  // hence the guards before the cast.
  constexpr double top = 9223372036854775808.0;  // 2^63
  if (std::isnan(v)) return 0;
  if (v >= top) return std::numeric_limits<std::int64_t>::max();
  if (v < -top) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A pixel number as written into a style: the shortest text that reads back as
// the same double, without exponent, and without a fraction when it is whole.
std::string px(double v) {
  // Without this, −0 would print as "-0".
  if (v == 0) return "0";  // also −0
  char buf[400];           // the longest fixed form of a finite double fits
  // Fixed format with no precision gives the shortest digits that round-trip, e.g. 371 becomes
  // "371" and 195.5 becomes "195.5".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  // Only when the text does not fit; the style then falls back to 0.
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

const char* row_class(LaneStatus status) {
  switch (status) {
    case LaneStatus::Reached:
      return "lane reached";
    case LaneStatus::Awaiting:
      return "lane awaiting";
    case LaneStatus::OffPath:
      return "lane off-path";
    case LaneStatus::Failed:
      return "lane failed";
  }
  // Reached only for a value outside the four enumerators.
  return "lane";
}

// ---- the header ----------------------------------------------------------------------

struct Counts {
  std::uint64_t reached = 0, awaiting = 0, errored = 0;
};

// Reached and awaiting are counted per lane, errored per block. The blocks of every lane count,
// off-path and failed lanes included.
Counts count(const trace::Trace& t, const std::vector<trace::ErrorRule>& rules) {
  Counts c;
  for (const Lane& lane : t.lanes) {
    if (lane.status == LaneStatus::Reached) ++c.reached;
    if (lane.status == LaneStatus::Awaiting) ++c.awaiting;
    for (const Block& b : lane.blocks) {
      if (trace::is_error(b.doc, rules)) ++c.errored;
    }
  }
  return c;
}

// A fragment search that found exactly one key value is titled with that value.
const std::string& title_value(const trace::Trace& t) {
  // Otherwise the title carries the text as typed, fragment or not.
  if (t.fragment && t.matches.size() == 1) return t.matches.front().first;
  return t.value;
}

ui::Element lane_select(const TraceViewProps& p) {
  auto select = el("select").on_change([on_lane = p.on_lane](const std::string& v) { on_lane(v); });
  // When lane_id matches none of the choices, no option is marked selected.
  select.child(el("option").value("").selected(p.lane_id.empty()).text("containers"));
  for (const auto& [key, field] : p.lane_choices) {
    // The option's value is the choice's key and its text is the field, so on_lane receives the
    // key.
    select.child(el("option").value(key).selected(key == p.lane_id).text(field));
  }
  return el("label").cls("rows-pick").text("rows:").child(std::move(select));
}

ui::Element header(const TraceViewProps& p) {
  const trace::Trace& t = p.trace;
  const Counts c = count(t, p.rules);
  return el("div").cls("panel-head").child(
      el("h3").text(t.key + " = " + title_value(t)),
      ui::when(t.fragment,
               [&] { return el("span").cls("chip warn").text("matched \u201c" + t.value + "\u201d as a fragment"); }),
      el("span").cls("chip ok").text(std::to_string(c.reached) + " reached"),
      ui::when(c.awaiting > 0,
               [&] { return el("span").cls("chip warn").text(std::to_string(c.awaiting) + " awaiting"); }),
      ui::when(c.errored > 0, [&] { return el("span").cls("chip bad").text(std::to_string(c.errored) + " errored"); }),
      el("span").cls("chip muted").text(std::to_string(t.total) + " documents"), el("div").cls("spacer"),
      lane_select(p));
}

// ---- the body ------------------------------------------------------------------------

ui::Element nothing_found() {
  return el("div")
      .cls("az-hint")
      .text("No document anywhere carries this value, in full or in part. ")
      .text("Check the value, or the key.");
}

ui::Element pick_list(const TraceViewProps& p) {
  const trace::Trace& t = p.trace;
  auto list = el("div").cls("match-list");
  for (const auto& [key_text, n] : t.matches) {
    // Keyed by the key text, so a button keeps its identity when the list changes order.
    list.child(el("button")
                   .cls("match-row")
                   .key(key_text)
                   .on_click([on_pick = p.on_pick_value, key_text] { on_pick(key_text); })
                   .child(el("span").cls("match-value").text(key_text),
                          el("span").cls("match-count").text(std::to_string(n) + " documents")));
  }
  return ui::fragment(el("div")
                          .cls("az-hint")
                          .text("\u201c" + t.value + "\u201d matches " + std::to_string(t.matches.size()) + " different ")
                          .text(t.key + " values. Pick the one to follow."),
                      std::move(list));
}

// The selected card's id for the lane that holds that card, nothing for every
// other lane: a lane's props change only when its own selection does, so a
// click renders the lanes that gain or lose the selected card and no others.
std::optional<std::string> selected_in(const PlacedLane& lane, const std::optional<std::string>& selected) {
  if (!selected) return std::nullopt;
  // A lane holds the selection when any of its placed cards carries that Block.id.
  const bool holds = std::ranges::any_of(lane.cards, [&](const auto& card) { return card.second.id == *selected; });
  return holds ? selected : std::nullopt;
}

ui::Element track(const TraceViewProps& p) {
  const trace::Trace& t = p.trace;
  // The width is the widest lane's need, and the ticks below are spread over that same width.
  auto [lanes, width] = place(t);
  const auto ticks = axis_ticks(t.span, width);
  std::optional<std::int64_t> origin;
  // Each LaneRow measures its lead gap from this origin; without a span no row shows a gap.
  if (t.span) origin = t.span->first;

  auto body = el("div").cls("trace-track").style("width:" + px(width) + "px;");
  // No span means no ticks, so no axis row is emitted at all.
  if (!ticks.empty()) {
    auto axis = el("div").cls("trace-axis");
    for (const auto& [x, label] : ticks) axis.child(el("div").cls("tick").style("left:" + px(x) + "px;").text(label));
    body.child(std::move(axis));
  }
  for (PlacedLane& lane : lanes) {
    // The name is copied before the lane is moved into the props, because it is still needed as
    // the component key.
    std::string name = lane.lane.name;
    // This must run before the move below, since selected_in reads lane.cards.
    std::optional<std::string> selected = selected_in(lane, p.selected);
    body.child(ui::component(LaneRow, {.lane = std::move(lane),
                                       .rules = p.rules,
                                       .origin = origin,
                                       .selected = std::move(selected),
                                       .on_select = p.on_select})
                   .key(std::move(name)));
  }
  return el("div").cls("trace-scroll").child(std::move(body));
}

ui::Element off_path_note(const trace::Trace& t) {
  std::string names;
  // Names are joined with ", " in trace order. TraceView calls this only when has_off_path holds,
  // so the list is never empty there.
  for (const Lane& lane : t.lanes) {
    if (lane.status != LaneStatus::OffPath) continue;
    if (!names.empty()) names += ", ";
    names += lane.name;
  }
  return el("p")
      .cls("meta off-path")
      .text("Not on this key's path \u2014 ")
      .child(el("code").text(t.key))
      .text(" does not exist in: ")
      .text(std::move(names));
}

bool has_off_path(const trace::Trace& t) {
  return std::ranges::any_of(t.lanes, [](const Lane& l) { return l.status == LaneStatus::OffPath; });
}

// ---- a lane row ----------------------------------------------------------------------

// The gap between the trace's start and the lane's earliest timed block, when
// that block comes later.
std::optional<std::string> lane_gap(const Lane& lane, std::optional<std::int64_t> origin) {
  std::optional<std::int64_t> earliest;
  for (const Block& b : lane.blocks) {
    // Untimed blocks are ignored; the earliest timed one is kept.
    if (b.time && (!earliest || *b.time < *earliest)) earliest = b.time;
  }
  // No gap without an origin, without a timed block, or when the earliest block is not later. For
  // example, origin 1000 and earliest 1500 give format_gap(500).
  if (!origin || !earliest || *earliest <= *origin) return std::nullopt;
  // earliest > origin here, which meets gap_between's precondition.
  return trace::format_gap(gap_between(*earliest, *origin));
}

ui::Element card(double x, const Block& b, const LaneRowProps& p) {
  const bool errored = trace::is_error(b.doc, p.rules);
  // Only the lane holding the selection receives it, so at most one lane marks a card.
  const bool selected = p.selected && *p.selected == b.id;
  auto c = el("div")
               .cls("block")
               .cls_if(errored, "errored")
               .cls_if(selected, "selected")
               .style("left:" + px(x) + "px; width:" + px(CARD_WIDTH) + "px;")
               .title(b.label)
               .key(b.id)
               .on_click([on_select = p.on_select, id = b.id] { on_select(id); });
  c.child(el("div").cls("block-label").text(b.label));
  // The time line is left out when the block has no time text.
  if (!b.time_text.empty()) c.child(el("div").cls("block-time").text(b.time_text));
  for (const auto& [name, value] : b.facts) {
    c.child(el("div").cls("block-fact").child(el("span").cls("fact-name").text(name),
                                                el("span").cls("fact-value").text(value)));
  }
  return c;
}

}  // namespace

// ---- layout --------------------------------------------------------------------------

std::pair<std::vector<PlacedLane>, double> place(const trace::Trace& t) {
  // An empty or reversed span gives length 0 and is not used for scaling, so no division by zero
  // occurs below.
  const bool span_ok = t.span && t.span->second > t.span->first;
  const double length = span_ok ? difference(t.span->second, t.span->first) : 0;
  double width = BASE_TRACK_WIDTH;
  std::vector<PlacedLane> placed;
  for (const Lane& lane : t.lanes) {
    if (lane.status == LaneStatus::OffPath) continue;
    std::vector<std::pair<double, Block>> cards;
    cards.reserve(lane.blocks.size());
    // Counts this lane's untimed blocks so far, as a double for the multiplication.
    double untimed = 0;
    for (const Block& b : lane.blocks) {
      // A timed block without a usable span stays at the span start.
      double x = AXIS_LEFT;
      if (!b.time) {
        // The nth untimed card sits at n × 168 + 20, i.e. 20, 188, 356.
        x = untimed * CARD_STEP + AXIS_LEFT;
        ++untimed;
      } else if (span_ok) {
        // The share of the span is scaled onto 702 px. Span 0..1000 with time 500 gives 0.5 × 702
        // + 20 = 371; the span end lands at 722.
        x = difference(*b.time, t.span->first) / length * TIME_SCALE_WIDTH + AXIS_LEFT;
      }
      cards.emplace_back(x, b);
    }
    // Stable, so cards with equal x keep document order.
    std::ranges::stable_sort(cards, [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < cards.size(); ++i) {
      // Each card is pushed to at least one step past the previous one, and the push cascades.
      // Three cards at 20 become 20, 188, 356.
      cards[i].first = std::max(cards[i].first, cards[i - 1].first + CARD_STEP);
    }
    // The right edge of the last card plus the AXIS_LEFT margin. A card at 722 gives exactly 900,
    // while one pushed to 882 widens the track to 1060. The width is the maximum over all lanes.
    if (!cards.empty()) width = std::max(width, cards.back().first + CARD_WIDTH + AXIS_LEFT);
    placed.push_back(PlacedLane{.lane = lane, .cards = std::move(cards)});
  }
  return {std::move(placed), width};
}

std::vector<std::pair<double, std::string>> axis_ticks(std::optional<std::pair<std::int64_t, std::int64_t>> span,
                                                       double width) {
  if (!span) return {};
  const auto [start, end] = *span;
  // A span with end ≤ start gets one tick at the left, labelled with the start time.
  if (end <= start) return {{AXIS_LEFT, trace::format_time(start)}};
  const double length = difference(end, start);
  // For width 900 this is 702, which puts the ticks at 20, 195.5, 371, 546.5 and 722.
  const double scale = width - CARD_WIDTH - 2 * AXIS_LEFT;
  std::vector<std::pair<double, std::string>> ticks;
  for (int i = 0; i < 5; ++i) {
    const double f = i * 0.25;
    // length × f is a double that can exceed the int64 range at f = 1 for a very wide span, so it
    // is clamped rather than cast.
    const std::int64_t dt = saturate(length * f);
    const double x = f * scale + AXIS_LEFT;
    ticks.emplace_back(x, i == 0 ? trace::format_time(start) : trace::format_gap(dt));
  }
  return ticks;
}

// ---- components ----------------------------------------------------------------------

ui::Element TraceView(ui::Scope&, const TraceViewProps& p) {
  const trace::Trace& t = p.trace;
  ui::Element body;
  // Chosen in this order: nothing matched, then several key values to pick from, then the track.
  // The off-path note is appended in all three cases.
  if (t.total == 0) {
    body = nothing_found();
  } else if (t.matches.size() >= 2) {
    body = pick_list(p);
  } else {
    body = track(p);
  }
  return el("div").cls("panel trace-panel").child(header(p), std::move(body),
                                                  ui::when(has_off_path(t), [&] { return off_path_note(t); }));
}

ui::Element LaneRow(ui::Scope&, const LaneRowProps& p) {
  const Lane& lane = p.lane.lane;
  // Computed from every block of the lane, placed or not, against the span start.
  const auto gap = lane_gap(lane, p.origin);

  auto head = el("div").cls("lane-head").child(el("span").cls("lane-name").text(lane.name));
  if (lane.detail) head.child(el("span").cls("lane-field").text(*lane.detail));
  if (gap) head.child(el("span").cls("lane-gap").text(*gap));

  auto body = el("div").cls("lane-body");
  // Awaiting and failed lanes show a note instead of cards. Lanes reached through track are never
  // off-path, since place skips those.
  switch (lane.status) {
    case LaneStatus::Awaiting:
      body.child(el("div").cls("lane-note").text("awaiting \u2014 no document with this value"));
      break;
    case LaneStatus::Failed:
      // Shows an empty reason when the lane carries no error text.
      body.child(el("div").cls("lane-note error").text("query failed: " + lane.error.value_or("")));
      break;
    case LaneStatus::Reached:
    case LaneStatus::OffPath:
      for (const auto& [x, b] : p.lane.cards) body.child(card(x, b, p));
      break;
  }
  return el("div").cls(row_class(lane.status)).child(std::move(head), std::move(body));
}

}  // namespace screens::trace_view

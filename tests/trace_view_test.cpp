// The trace view: where cards and ticks go, and what the view draws and
// reports for hand-built traces.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "screens/trace_view.hpp"
#include "services/trace.hpp"
#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

namespace {

using nlohmann::json;
using namespace services::trace;
using namespace screens::trace_view;

// 2023-11-14T22:13:20Z
constexpr std::int64_t T0 = 1'700'000'000'000;
using Span = std::optional<std::pair<std::int64_t, std::int64_t>>;

// Builds a block whose id is "{container}#{pos}" and whose label is the text after the first '/'.
// Without a '/', find returns npos, npos + 1 wraps to 0, and the label is the whole name. Every
// block gets the key text "A-1". An untimed block gets an empty time text rather than a formatted
// one.
Block block(const std::string& container, int pos, std::optional<std::int64_t> time, json doc = json::object(),
            std::vector<std::pair<std::string, std::string>> facts = {}) {
  Block b;
  b.id = container + "#" + std::to_string(pos);
  b.label = container.substr(container.find('/') + 1);
  b.time = time;
  b.time_text = time ? format_time(*time) : "";
  b.facts = std::move(facts);
  b.container = container;
  b.key_text = "A-1";
  b.doc = std::move(doc);
  return b;
}

// Blocks of one lane at the given times (none for an untimed block), ids "{lane}#0", "{lane}#1", ...
Lane lane_at(const std::string& name, const std::vector<std::optional<std::int64_t>>& times) {
  // The lane's key field is "orderId", its status is Reached, and it has no error text; the loop
  // then appends one block per entry of times.
  Lane l{name, "orderId", {}, LaneStatus::Reached, std::nullopt};
  for (std::size_t i = 0; i < times.size(); ++i) l.blocks.push_back(block(name, static_cast<int>(i), times[i]));
  return l;
}

// Wraps lanes in a trace for the value "A-1" under "orderId". total is the sum of all lanes' block
// counts. When any block exists, matches holds the single pair ("A-1", total); for an empty trace
// matches stays empty.
Trace trace_of(std::vector<Lane> lanes, Span span) {
  Trace t;
  t.value = "A-1";
  t.key = "orderId";
  t.lanes = std::move(lanes);
  t.span = span;
  for (const auto& l : t.lanes) t.total += l.blocks.size();
  if (t.total > 0) t.matches = {{"A-1", t.total}};
  return t;
}

// Card x positions in the order place() left them, which is sorted order and not lane order.
std::vector<double> xs(const PlacedLane& lane) {
  std::vector<double> out;
  for (const auto& [x, b] : lane.cards) out.push_back(x);
  return out;
}

// Block ids of the placed cards, in placed order, so a test can compare them against lane order.
std::vector<std::string> ids(const PlacedLane& lane) {
  std::vector<std::string> out;
  for (const auto& [x, b] : lane.cards) out.push_back(b.id);
  return out;
}

constexpr auto none = std::nullopt;

// ---- placement -----------------------------------------------------------------------

struct PlaceCase {
  const char* what;
  std::vector<std::optional<std::int64_t>> times;  // one lane's blocks, in lane order
  Span span;
  // Left edges after sorting and spacing. Cards are 158 px wide, and the step of 168 leaves a 10
  // px gap between them.
  std::vector<double> x;            // after sorting and spacing
  std::vector<std::string> order;   // block positions after sorting ("0", "1", ...)
  // The expected track width: at least 900, and otherwise the last card's x plus 158 plus a 20 px
  // right margin (860 + 178 = 1038).
  double width;
};

// In these cases a span maps onto x 20..722 of the 900 px base. Untimed cards and cards with no
// usable span start at 20. A stable sort follows, and then each card is pushed to at least 168
// past the one before. Worked case: T0+999 lands at 20 + 0.999·702 = 721.298, so T0+1000 (722) is
// pushed to 889.298 and the width to 1067.298.
TEST(Place, CardsOfOneLane) {
  const std::int64_t hour = 3'600'000;
  const std::vector<PlaceCase> cases = {
      {"untimed cards step by 168", {none, none, none, none, none, none}, none,
       {20, 188, 356, 524, 692, 860}, {"0", "1", "2", "3", "4", "5"}, 1038},
      {"a single instant stacks to the right", {T0, T0, T0}, Span{{T0, T0}}, {20, 188, 356}, {"0", "1", "2"}, 900},
      {"a one-second span", {T0, T0 + 500, T0 + 1000}, Span{{T0, T0 + 1000}}, {20, 371, 722}, {"0", "1", "2"}, 900},
      {"1 ms apart in an hour: the later one moves", {T0, T0 + 1, T0 + hour}, Span{{T0, T0 + hour}},
       {20, 188, 722}, {"0", "1", "2"}, 900},
      {"timed at the start, then untimed: the timed one keeps 20", {T0, T0 + 1000, none}, Span{{T0, T0 + 1000}},
       {20, 188, 722}, {"0", "2", "1"}, 900},
      {"equal x keeps the lane's order", {none, T0, T0 + 1000}, Span{{T0, T0 + 1000}}, {20, 188, 722},
       {"0", "1", "2"}, 900},
      {"untimed cards sort in among timed ones", {T0, T0 + 500, T0 + 1000, none, none, none},
       Span{{T0, T0 + 1000}}, {20, 188, 356, 524, 692, 860}, {"0", "3", "4", "5", "1", "2"}, 1038},
      {"a timed card without a span stands at 20", {T0, none}, none, {20, 188}, {"0", "1"}, 900},
      {"a reversed span counts as no span", {T0 + 5, T0}, Span{{T0 + 5, T0}}, {20, 188}, {"0", "1"}, 900},
      {"spacing pushes the end of the span out", {T0, T0 + 999, T0 + 1000}, Span{{T0, T0 + 1000}},
       {20, 721.298, 889.298}, {"0", "1", "2"}, 1067.298},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses one lane; the lane's name only feeds the block ids, whose suffix after '#' is
    // checked as the order.
    const auto [lanes, width] = place(trace_of({lane_at("db/a", c.times)}, c.span));
    ASSERT_EQ(lanes.size(), 1u);
    const auto got = xs(lanes[0]);
    ASSERT_EQ(got.size(), c.x.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.x[i], 1e-9) << "card " << i;
    std::vector<std::string> order;
    // Keeps only the position after '#', so "db/a#3" becomes "3" and matches the case's order
    // strings.
    for (const auto& id : ids(lanes[0])) order.push_back(id.substr(id.find('#') + 1));
    EXPECT_EQ(order, c.order);
    EXPECT_NEAR(width, c.width, 1e-9);
  }
}

// Off-path lanes are dropped, and lanes with no blocks still get a row. Lane positions are
// computed independently, and only the overall width is taken as the maximum over lanes.
TEST(Place, LanesArePlacedApartAndShareOnlyTheWidth) {
  const Trace t = trace_of(
      {
          lane_at("db/a", {T0, T0 + 500, T0 + 1000}),
          Lane{"db/off", std::nullopt, {}, LaneStatus::OffPath, std::nullopt},
          lane_at("db/b", {none, none, none, none, none, none, none}),
          Lane{"db/empty", "orderId", {}, LaneStatus::Awaiting, std::nullopt},
          Lane{"db/broken", "orderId", {}, LaneStatus::Failed, "query_items: 500"},
      },
      Span{{T0, T0 + 1000}});
  const auto [lanes, width] = place(t);
  ASSERT_EQ(lanes.size(), 4u);  // the off-path lane is not placed
  EXPECT_EQ(lanes[0].lane, t.lanes[0]);
  // Still mapped on the 900 px base (20 + 0.5·702 = 371), even though the seven untimed cards of
  // db/b widen the track to 1206.
  EXPECT_EQ(xs(lanes[0]), (std::vector<double>{20, 371, 722}));
  EXPECT_EQ(lanes[1].lane, t.lanes[2]);
  EXPECT_EQ(xs(lanes[1]), (std::vector<double>{20, 188, 356, 524, 692, 860, 1028}));
  EXPECT_EQ(lanes[2].lane.name, "db/empty");
  EXPECT_TRUE(lanes[2].cards.empty());
  EXPECT_EQ(lanes[3].lane.name, "db/broken");
  // 1206 = 1028 (the seventh untimed card, 20 + 6·168) + 158 + 20.
  EXPECT_EQ(width, 1206);
  // Each card holds a copy of its block.
  EXPECT_EQ(lanes[1].cards[3].second, t.lanes[2].blocks[3]);

  // Without blocks the track keeps its least width.
  EXPECT_EQ(place(trace_of({Lane{"db/empty", "orderId", {}, LaneStatus::Awaiting, std::nullopt}}, none)).second,
            BASE_TRACK_WIDTH);
  // A default trace has no lanes, so there are no placed lanes at all.
  EXPECT_TRUE(place(Trace{}).first.empty());
}

TEST(Place, TheWidestSpanDoesNotOverflow) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  // hi − lo does not fit in int64; the middle card at 0 must still land near the midpoint 371, so
  // the span arithmetic cannot rely on a plain subtraction.
  const auto [lanes, width] = place(trace_of({lane_at("db/a", {lo, 0, hi})}, Span{{lo, hi}}));
  ASSERT_EQ(lanes.size(), 1u);
  const auto x = xs(lanes[0]);
  EXPECT_EQ(x[0], 20);
  // Compared with a tolerance because the ratio is computed over roughly 2^64 ms.
  EXPECT_NEAR(x[1], 371, 1e-6);
  EXPECT_NEAR(x[2], 722, 1e-6);
  EXPECT_EQ(width, 900);
}

// ---- the axis ------------------------------------------------------------------------

struct TickCase {
  const char* what;
  Span span;
  double width;
  std::vector<std::pair<double, std::string>> ticks;
};

// There are five ticks, evenly spaced from 20 to width − 178. For 900 that gives 20, 195.5, 371,
// 546.5 and 722; for 1206 the end is 1028. The first tick shows the start as an absolute time, and
// the rest show "+gap" for span·k/4. For example, 3 ms yields quarters 0.75, 1.5 and 2.25, which
// print truncated as +0ms, +1ms and +2ms. A span of 36 h gives +9.0h, +18.0h, then +1.1d for 27 h
// and +1.5d.
TEST(AxisTicks, FromTheSpanAndTheWidth) {
  const std::vector<TickCase> cases = {
      {"no span, no ticks", none, 900, {}},
      {"a single instant", Span{{T0 + 123, T0 + 123}}, 900, {{20, "11-14 22:13:20.123"}}},
      {"an end before the start is one instant", Span{{T0, T0 - 10}}, 1206, {{20, "11-14 22:13:20.000"}}},
      {"a one-second span",
       Span{{T0, T0 + 1000}},
       900,
       {{20, "11-14 22:13:20.000"}, {195.5, "+250ms"}, {371, "+500ms"}, {546.5, "+750ms"}, {722, "+1.0s"}}},
      {"a wider track spreads the ticks",
       Span{{T0, T0 + 1000}},
       1206,
       {{20, "11-14 22:13:20.000"}, {272, "+250ms"}, {524, "+500ms"}, {776, "+750ms"}, {1028, "+1.0s"}}},
      {"gaps are truncated",
       Span{{T0, T0 + 3}},
       900,
       {{20, "11-14 22:13:20.000"}, {195.5, "+0ms"}, {371, "+1ms"}, {546.5, "+2ms"}, {722, "+3ms"}}},
      {"a day and a half",
       Span{{T0, T0 + 129'600'000}},
       900,
       {{20, "11-14 22:13:20.000"}, {195.5, "+9.0h"}, {371, "+18.0h"}, {546.5, "+1.1d"}, {722, "+1.5d"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(axis_ticks(c.span, c.width), c.ticks);
  }
}

// The gap of the full int64 range saturates: the last tick reads the same as format_gap of the
// int64 maximum.
TEST(AxisTicks, TheWidestSpanSaturates) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  const auto ticks = axis_ticks(Span{{lo, hi}}, 900);
  ASSERT_EQ(ticks.size(), 5u);
  EXPECT_EQ(ticks[4].first, 722);
  EXPECT_EQ(ticks[4].second, format_gap(hi));
}

// ---- the component -------------------------------------------------------------------

// What the view reported through its callbacks.
struct Reports {
  // Shared through a shared_ptr between the fixture and the Owner's callbacks, so a test can read
  // what was reported after clicks re-render the owner.
  std::vector<std::string> lanes, selects, picks;
};

// An owner that does what the workspace does with a click on a card: it
// toggles the selected block and passes it down again.
struct OwnerProps {
  TraceViewProps view;
  std::shared_ptr<Reports> reports;
  bool operator==(const OwnerProps&) const = default;
};

// The signal starts from the incoming selected id and from then on overrides it. Each render
// passes the signal's value down to TraceView, so a click changes the selection on the next
// render.
ui::Element Owner(ui::Scope& cx, const OwnerProps& p) {
  auto selected = cx.use_signal<std::optional<std::string>>(p.view.selected);
  TraceViewProps view = p.view;
  view.selected = selected.read();
  view.on_lane = [r = p.reports](std::string v) { r->lanes.push_back(std::move(v)); };
  view.on_select = [r = p.reports, selected](std::string id) {
    r->selects.push_back(id);
    // Clicking the already selected id clears the selection, and clicking any other id selects it.
    // The click is recorded first in both cases, so a deselecting click is still reported.
    selected.set(selected.peek() == id ? std::nullopt : std::optional<std::string>(id));
  };
  view.on_pick_value = [r = p.reports](std::string v) { r->picks.push_back(std::move(v)); };
  return ui::component(TraceView, std::move(view));
}

class TraceViewTest : public ::testing::Test {
 protected:
  // A fresh Reports object per test; every window mounted in that test writes into it.
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();

  std::unique_ptr<ui::TestWindow> mount(TraceViewProps view) {
    return std::make_unique<ui::TestWindow>(ui::component(Owner, {.view = std::move(view), .reports = reports}));
  }
};

// The one error rule the views get by default. In shop_trace the documents with status "failed"
// and "FAILED" both count as errored under it.
const std::vector<ErrorRule> kRules = {{"status", "Status", "FAILED"}};

// Three reached lanes (five documents), one awaiting, one failed, two off-path; two errored documents.
Trace shop_trace() {
  Lane orders{"shop/orders",
              "orderId",
              {block("shop/orders", 0, T0, {{"status", "placed"}}, {{"status", "placed"}, {"amount", "12.5"}}),
               block("shop/orders", 1, T0 + 1500, {{"status", "failed"}})},
              LaneStatus::Reached,
              std::nullopt};
  // A label of its own, so this card's title and label differ from the container name and a
  // selector can find it as [title=retry].
  orders.blocks[1].label = "retry";
  Lane payments{"shop/payments",
                "order.id",
                {block("shop/payments", 0, T0 + 1500, {{"status", "FAILED"}}),
                 block("shop/payments", 1, T0 + 4000, {{"status", "paid"}})},
                LaneStatus::Reached,
                std::nullopt};
  Lane notes{"shop/notes", "orderId", {block("shop/notes", 0, none)}, LaneStatus::Reached, std::nullopt};
  // Lane statuses and the block count drive the header chips: three Reached lanes holding 2 + 2 +
  // 1 = 5 blocks, one Awaiting, one Failed, and two OffPath lanes that get no row. The span runs
  // from the first order to the last payment.
  return trace_of(
      {
          orders,
          payments,
          notes,
          Lane{"shop/shipping", "orderId", {}, LaneStatus::Awaiting, std::nullopt},
          Lane{"shop/audit", "orderId", {}, LaneStatus::Failed, "query_items: 503 Service Unavailable"},
          Lane{"shop/users", std::nullopt, {}, LaneStatus::OffPath, std::nullopt},
          Lane{"crm/leads", std::nullopt, {}, LaneStatus::OffPath, std::nullopt},
      },
      Span{{T0, T0 + 4000}});
}

// The choices pair each option value with its shown text; "step.name" is shown as "step.Name" so a
// test can tell values from texts.
TraceViewProps props_of(Trace t) {
  return TraceViewProps{.trace = std::move(t),
                        .rules = kRules,
                        .lane_id = "",
                        .lane_choices = {{"status", "Status"}, {"step.name", "step.Name"}},
                        .on_lane = {},
                        .selected = std::nullopt,
                        .on_select = {},
                        .on_pick_value = {}};
}

TEST_F(TraceViewTest, HeaderCountsLanesAndErrors) {
  auto w = mount(props_of(shop_trace()));
  const auto head = w->page.get(".trace-panel > .panel-head");
  EXPECT_EQ(head.get("h3").text(), "orderId = A-1");
  // "2 errored" counts documents, orders#1 and payments#0, not lanes. The failed audit lane is not
  // part of this count.
  EXPECT_EQ(head.texts(".chip"), (std::vector<std::string>{"3 reached", "1 awaiting", "2 errored", "5 documents"}));
  EXPECT_EQ(head.get(".chip.ok").text(), "3 reached");
  EXPECT_EQ(head.get(".chip.warn").text(), "1 awaiting");
  EXPECT_EQ(head.get(".chip.bad").text(), "2 errored");
  EXPECT_EQ(head.get(".chip.muted").text(), "5 documents");
  EXPECT_TRUE(head.exists(".spacer"));
  // The label's text concatenates "rows:" with the texts of all three options.
  EXPECT_EQ(head.get("label.rows-pick").text(), "rows:containersStatusstep.Name");

  // The head's children, in order.
  std::vector<std::string> classes;
  // Tags with no class attribute come out as "tag.", which is why the heading reads "h3.".
  for (const auto& n : head.children()) classes.push_back(n.tag() + "." + n.attr("class").value_or(""));
  EXPECT_EQ(classes, (std::vector<std::string>{"h3.", "span.chip ok", "span.chip warn", "span.chip bad",
                                               "span.chip muted", "div.spacer", "label.rows-pick"}));
}

TEST_F(TraceViewTest, QuietTraceShowsNeitherAwaitingNorErrored) {
  Trace t = trace_of({lane_at("db/a", {T0})}, Span{{T0, T0}});
  auto w = mount(props_of(t));
  // The awaiting and errored chips appear only when their counts are nonzero; reached and
  // documents are always shown.
  EXPECT_EQ(w->page.texts(".panel-head .chip"), (std::vector<std::string>{"1 reached", "1 documents"}));
  EXPECT_FALSE(w->page.exists(".off-path"));
}

TEST_F(TraceViewTest, LaneFieldSelectMarksTheChoiceAndReportsChanges) {
  struct Case {
    std::string lane_id;
    std::vector<bool> selected;
  };
  // The option values are compared exactly with lane_id: "Status" equals a shown text but no
  // value, so nothing is marked, and neither is an unknown id.
  for (const auto& c : std::vector<Case>{{"", {true, false, false}},
                                         {"step.name", {false, false, true}},
                                         {"Status", {false, false, false}},  // byte for byte
                                         {"gone", {false, false, false}}}) {
    SCOPED_TRACE(c.lane_id);
    TraceViewProps p = props_of(shop_trace());
    p.lane_id = c.lane_id;
    auto w = mount(p);
    const auto options = w->page.all("label.rows-pick > select > option");
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].value(), "");
    EXPECT_EQ(options[0].text(), "containers");
    EXPECT_EQ(options[1].value(), "status");
    EXPECT_EQ(options[1].text(), "Status");
    EXPECT_EQ(options[2].value(), "step.name");
    EXPECT_EQ(options[2].text(), "step.Name");
    std::vector<bool> marked;
    for (const auto& o : options) marked.push_back(o.selected());
    EXPECT_EQ(marked, c.selected);
  }
  auto w = mount(props_of(shop_trace()));
  // Each change is reported through on_lane with the chosen option's value; the value "" stands
  // for the containers choice.
  ASSERT_TRUE(w->change(".rows-pick select", "step.name"));
  ASSERT_TRUE(w->change(".rows-pick select", ""));
  EXPECT_EQ(reports->lanes, (std::vector<std::string>{"step.name", ""}));
}

TEST_F(TraceViewTest, TrackDrawsTheAxisTheLanesAndTheCards) {
  auto w = mount(props_of(shop_trace()));
  const auto track = w->page.get(".trace-panel > .trace-scroll > .trace-track");
  // Five timed or untimed cards all fit the 900 px base, so the track keeps that width.
  EXPECT_EQ(track.attr("style"), "width:900px;");

  std::vector<std::string> rows;
  for (const auto& n : track.children()) rows.push_back(n.attr("class").value_or(""));
  EXPECT_EQ(rows, (std::vector<std::string>{"trace-axis", "lane reached", "lane reached", "lane reached",
                                            "lane awaiting", "lane failed"}));

  const auto ticks = track.all(".trace-axis > .tick");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& t : ticks) got.emplace_back(t.attr("style").value_or(""), t.text());
  // With a 4000 ms span the quarters are 1000 ms apart, printed as +1.0s through +4.0s.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"left:20px;", "11-14 22:13:20.000"},
                                                                   {"left:195.5px;", "+1.0s"},
                                                                   {"left:371px;", "+2.0s"},
                                                                   {"left:546.5px;", "+3.0s"},
                                                                   {"left:722px;", "+4.0s"}}));

  const auto lanes = track.all(".lane");
  ASSERT_EQ(lanes.size(), 5u);
  // Lane heads: the name, the key's field, and the gap from the trace's start.
  EXPECT_EQ(lanes[0].get(".lane-head > .lane-name").text(), "shop/orders");
  EXPECT_EQ(lanes[0].get(".lane-head > .lane-field").text(), "orderId");
  EXPECT_FALSE(lanes[0].exists(".lane-gap"));  // its earliest card is at the start
  EXPECT_EQ(lanes[1].get(".lane-field").text(), "order.id");
  // Its earliest card is at T0+1500, which is 1.5 s after the span's start.
  EXPECT_EQ(lanes[1].get(".lane-head > .lane-gap").text(), "+1.5s");
  EXPECT_FALSE(lanes[2].exists(".lane-gap"));  // untimed cards only

  // Cards: position, width, tooltip, label, time and facts.
  const auto orders = lanes[0].all(".lane-body > .block");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].attr("class"), "block");
  // Every card has the same width of 158 px; only the left edge varies.
  EXPECT_EQ(orders[0].attr("style"), "left:20px; width:158px;");
  EXPECT_EQ(orders[0].attr("title"), "orders");
  EXPECT_EQ(orders[0].get(".block-label").text(), "orders");
  EXPECT_EQ(orders[0].get(".block-time").text(), "11-14 22:13:20.000");
  const auto facts = orders[0].all(".block-fact");
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].get(".fact-name").text(), "status");
  EXPECT_EQ(facts[0].get(".fact-value").text(), "placed");
  EXPECT_EQ(facts[1].get(".fact-name").text(), "amount");
  EXPECT_EQ(facts[1].get(".fact-value").text(), "12.5");
  std::vector<std::string> order_inside;
  for (const auto& n : orders[0].children()) order_inside.push_back(n.attr("class").value_or(""));
  EXPECT_EQ(order_inside, (std::vector<std::string>{"block-label", "block-time", "block-fact", "block-fact"}));

  EXPECT_EQ(orders[1].attr("class"), "block errored");  // "failed" matches "FAILED"
  // 20 + 1500/4000·702 = 283.25.
  EXPECT_EQ(orders[1].attr("style"), "left:283.25px; width:158px;");
  EXPECT_EQ(orders[1].attr("title"), "retry");
  EXPECT_EQ(lanes[1].all(".block")[0].attr("class"), "block errored");
  EXPECT_EQ(lanes[1].all(".block")[1].attr("class"), "block");
  // The last payment is at the span's end, which maps to 722.
  EXPECT_EQ(lanes[1].all(".block")[1].attr("style"), "left:722px; width:158px;");

  const auto note_card = lanes[2].get(".block");
  EXPECT_EQ(note_card.attr("style"), "left:20px; width:158px;");
  EXPECT_FALSE(note_card.exists(".block-time"));  // no time, no time line

  // Awaiting and failed lanes: a note and no card.
  EXPECT_EQ(lanes[3].get(".lane-body > .lane-note").text(), "awaiting \u2014 no document with this value");
  EXPECT_FALSE(lanes[3].exists(".block"));
  EXPECT_EQ(lanes[4].get(".lane-body > .lane-note.error").text(),
            "query failed: query_items: 503 Service Unavailable");
  EXPECT_FALSE(lanes[4].exists(".block"));

  // The off-path lanes: no row, but the note under the track.
  const auto note = w->page.get(".trace-panel > p.meta.off-path");
  EXPECT_EQ(note.attr("class"), "meta off-path");
  // Off-path lane names are listed in lane order, separated by ", ", after the trace's key name.
  EXPECT_EQ(note.text(), "Not on this key's path \u2014 orderId does not exist in: shop/users, crm/leads");
  EXPECT_EQ(note.get("code").text(), "orderId");
  // The off-path note is the panel's last child, below the scroll area.
  EXPECT_EQ(w->page.all(".trace-panel > *").back(), note);
}

TEST_F(TraceViewTest, WithoutASpanThereIsNoAxisAndNoGap) {
  Lane a = lane_at("db/a", {none, none});
  Lane b = lane_at("db/b", {none});
  Lane broken{"db/broken", "orderId", {}, LaneStatus::Failed, std::nullopt};
  // Without a span, every lane restarts its cards at 20, and the lanes do not affect one another.
  auto w = mount(props_of(trace_of({a, b, broken}, none)));
  EXPECT_FALSE(w->page.exists(".trace-axis"));
  EXPECT_TRUE(w->page.exists(".trace-track"));
  EXPECT_FALSE(w->page.exists(".lane-gap"));
  std::vector<std::string> styles;
  for (const auto& c : w->page.all(".block")) styles.push_back(c.attr("style").value_or(""));
  EXPECT_EQ(styles, (std::vector<std::string>{"left:20px; width:158px;", "left:188px; width:158px;",
                                              "left:20px; width:158px;"}));
  // A failed lane without an error text.
  EXPECT_EQ(w->page.get(".lane.failed .lane-note.error").text(), "query failed: ");
  EXPECT_FALSE(w->page.exists(".off-path"));
}

TEST_F(TraceViewTest, NothingFoundShowsOnlyTheHint) {
  struct Case {
    const char* what;
    std::vector<Lane> lanes;
    std::vector<std::string> chips;
    bool off_path;
  };
  const std::vector<Case> cases = {
      {"awaiting, failed and off-path lanes",
       {Lane{"db/a", "orderId", {}, LaneStatus::Awaiting, std::nullopt},
        Lane{"db/b", "orderId", {}, LaneStatus::Failed, "query_items: 500"},
        Lane{"db/c", std::nullopt, {}, LaneStatus::OffPath, std::nullopt}},
       {"0 reached", "1 awaiting", "0 documents"},
       true},
      {"a failed connection",
       {Lane{"db/a", std::nullopt, {}, LaneStatus::Failed, "connect: refused"},
        Lane{"db/b", std::nullopt, {}, LaneStatus::Failed, "connect: refused"}},
       {"0 reached", "0 documents"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases have zero blocks, so trace_of leaves matches empty, and the view shows the hint
    // instead of the track.
    auto w = mount(props_of(trace_of(c.lanes, none)));
    EXPECT_EQ(w->page.texts(".panel-head .chip"), c.chips);
    const auto hint = w->page.get(".trace-panel > .az-hint");
    // The text is checked whole; the node count below shows that the hint is made of two child
    // nodes.
    EXPECT_EQ(hint.text(), "No document anywhere carries this value, in full or in part. Check the value, or the key.");
    EXPECT_EQ(hint.child_nodes().size(), 2u);
    EXPECT_FALSE(w->page.exists(".trace-scroll"));
    EXPECT_FALSE(w->page.exists(".lane"));
    EXPECT_FALSE(w->page.exists(".match-list"));
    EXPECT_EQ(w->page.text().find("query failed"), std::string::npos);
    // The off-path note still appears when there are no documents, but only when an off-path lane
    // exists.
    EXPECT_EQ(w->page.exists(".off-path"), c.off_path);
    if (c.off_path) {
      EXPECT_EQ(w->page.get(".off-path").text(), "Not on this key's path \u2014 orderId does not exist in: db/c");
    }
  }
}

TEST_F(TraceViewTest, SeveralMatchedValuesOfferAPickList) {
  Trace t = trace_of({lane_at("db/a", {T0, T0 + 10, T0 + 20}), lane_at("db/b", {T0 + 5})}, Span{{T0, T0 + 20}});
  t.value = "A-";
  t.fragment = true;
  // Two matched values in fragment mode: the view offers a pick list and hides the track.
  t.matches = {{"A-17", 3}, {"A-2", 1}};
  t.lanes.push_back(Lane{"db/off", std::nullopt, {}, LaneStatus::OffPath, std::nullopt});
  auto w = mount(props_of(t));
  EXPECT_EQ(w->page.get("h3").text(), "orderId = A-");
  EXPECT_EQ(w->page.get(".panel-head > .chip.warn").text(), "matched \u201cA-\u201d as a fragment");
  const auto hint = w->page.get(".trace-panel > .az-hint");
  EXPECT_EQ(hint.text(), "\u201cA-\u201d matches 2 different orderId values. Pick the one to follow.");
  EXPECT_EQ(hint.child_nodes().size(), 2u);
  const auto rows = w->page.all(".trace-panel > .match-list > button.match-row");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get(".match-value").text(), "A-17");
  EXPECT_EQ(rows[0].get(".match-count").text(), "3 documents");
  EXPECT_EQ(rows[1].get(".match-value").text(), "A-2");
  // The count is printed without choosing a singular form, so 1 also reads "documents".
  EXPECT_EQ(rows[1].get(".match-count").text(), "1 documents");
  EXPECT_FALSE(w->page.exists(".trace-scroll"));
  EXPECT_TRUE(w->page.exists(".off-path"));

  rows[1].click();
  w->settle();
  // Found by text rather than by index; it still reports "A-17" after the first click re-rendered
  // the view.
  w->page.get(".match-row:contains(\"A-17\")").click();
  w->settle();
  EXPECT_EQ(reports->picks, (std::vector<std::string>{"A-2", "A-17"}));
}

TEST_F(TraceViewTest, TitleNamesTheOneFragmentMatch) {
  struct Case {
    bool fragment;
    std::vector<std::pair<std::string, std::uint64_t>> matches;
    std::string title;
    bool chip;
  };
  // Only a fragment search with exactly one match shows that match in the title. A non-fragment
  // search keeps the searched value. A fragment search with no matches keeps the value and still
  // shows the chip. In no case is the track replaced by a pick list.
  for (const auto& c : std::vector<Case>{{true, {{"A-100", 2}}, "orderId = A-100", true},
                                         {false, {{"A-100", 2}}, "orderId = A-", false},
                                         {true, {}, "orderId = A-", true}}) {
    SCOPED_TRACE(c.title);
    Trace t = trace_of({lane_at("db/a", {T0, T0 + 10})}, Span{{T0, T0 + 10}});
    t.value = "A-";
    t.fragment = c.fragment;
    t.matches = c.matches;
    auto w = mount(props_of(t));
    EXPECT_EQ(w->page.get("h3").text(), c.title);
    EXPECT_EQ(w->page.exists(".chip:text(\"matched \u201cA-\u201d as a fragment\")"), c.chip);
    EXPECT_TRUE(w->page.exists(".trace-track"));
  }
}

TEST_F(TraceViewTest, SelectedCardIsMarkedAndClicksToggleIt) {
  TraceViewProps p = props_of(shop_trace());
  // The initial selection arrives through the props; Owner's signal then takes over.
  p.selected = "shop/orders#1";
  auto w = mount(p);
  auto classes = [&] {
    std::vector<std::string> out;
    for (const auto& c : w->page.all(".block")) out.push_back(c.attr("class").value_or(""));
    return out;
  };
  // shop/orders#0, #1, shop/payments#0, #1, shop/notes#0
  EXPECT_EQ(classes(),
            (std::vector<std::string>{"block", "block errored selected", "block errored", "block", "block"}));

  // Index 4 is shop/notes#0, because page order follows lanes and then cards.
  w->page.all(".block")[4].click();
  w->settle();
  EXPECT_EQ(classes(), (std::vector<std::string>{"block", "block errored", "block errored", "block", "block selected"}));
  w->page.all(".block")[4].click();
  w->settle();
  EXPECT_EQ(classes(), (std::vector<std::string>{"block", "block errored", "block errored", "block", "block"}));
  w->page.get(".block.errored[title=retry]").click();
  w->settle();
  // Both clicks on the notes card are reported, the one that selects it and the one that clears
  // it.
  EXPECT_EQ(reports->selects, (std::vector<std::string>{"shop/notes#0", "shop/notes#0", "shop/orders#1"}));
  EXPECT_EQ(w->page.get(".block.selected").attr("title"), "retry");
}

// Six lanes of twenty timed cards each, in block order on the page.
Trace wide_trace() {
  std::vector<Lane> lanes;
  for (int l = 0; l < 6; ++l) {
    std::vector<std::optional<std::int64_t>> times;
    // The + l offset keeps each lane's times distinct; the span's end T0+19005 covers the latest
    // card at T0+19000+5.
    for (int i = 0; i < 20; ++i) times.push_back(T0 + i * 1000 + l);
    lanes.push_back(lane_at("shop/c" + std::to_string(l), times));
  }
  return trace_of(std::move(lanes), Span{{T0, T0 + 19'005}});
}

// A click re-renders Owner and TraceView, plus each lane row whose selected card changes. Only the
// class attributes of the gained and lost cards are rewritten.
TEST_F(TraceViewTest, AClickRendersTheViewAndOnlyTheLanesWhoseSelectionChanged) {
  auto w = mount(props_of(wide_trace()));
  auto card = [&](int lane, int i) {
    return w->page.all(".lane")[static_cast<std::size_t>(lane)].all(".block")[static_cast<std::size_t>(i)];
  };
  struct Click {
    int lane, card;
    std::uint64_t lanes_rendered;
    std::vector<std::pair<int, int>> changed;  // the cards whose class changed
    std::optional<std::pair<int, int>> selected;
  } clicks[] = {
      {2, 5, 1, {{2, 5}}, {{2, 5}}},          // a first selection
      {4, 0, 2, {{4, 0}, {2, 5}}, {{4, 0}}},  // to another lane: that one and the one before
      {4, 7, 1, {{4, 7}, {4, 0}}, {{4, 7}}},  // within the lane
      {4, 7, 1, {{4, 7}}, std::nullopt},      // the selected card again: none
  };
  for (const Click& c : clicks) {
    SCOPED_TRACE("click on lane " + std::to_string(c.lane) + ", card " + std::to_string(c.card));
    const ui::TestNode target = card(c.lane, c.card);
    std::vector<ui::NodeId> expected;
    for (const auto& [l, i] : c.changed) expected.push_back(card(l, i).id());
    const std::uint64_t renders = w->root.stats().renders;
    w->page.record();
    ASSERT_TRUE(target.click());
    w->settle();
    // The owner, the view, and the lanes that gained or lost the selected card.
    EXPECT_EQ(w->root.stats().renders - renders, 2 + c.lanes_rendered);
    std::vector<ui::NodeId> changed;
    for (const ui::Mutation& m : w->page.take_recorded()) {
      // Any other kind of mutation, such as an inserted node or a changed style, would mean more
      // was redrawn than the selection needs.
      EXPECT_EQ(m.kind, ui::Mutation::Kind::SetAttribute);
      EXPECT_EQ(m.name, "class");
      changed.push_back(m.node);
    }
    std::ranges::sort(changed);
    std::ranges::sort(expected);
    EXPECT_EQ(changed, expected);
    for (int l = 0; l < 6; ++l) {
      for (int i = 0; i < 20; ++i) {
        const bool selected = c.selected == std::pair{l, i};
        EXPECT_EQ(card(l, i).attr("class"), selected ? "block selected" : "block") << l << "/" << i;
      }
    }
  }
}

TEST_F(TraceViewTest, NoRulesNoErrors) {
  TraceViewProps p = props_of(shop_trace());
  // With no rules, no block counts as errored, so the errored chip is also absent.
  p.rules = {};
  auto w = mount(p);
  EXPECT_FALSE(w->page.exists(".block.errored"));
  EXPECT_FALSE(w->page.exists(".chip.bad"));
}

TEST(LaneRowTest, AnOffPathRowKeepsItsClassAndCards) {
  Lane off{"db/off", std::nullopt, {block("db/off", 0, none)}, LaneStatus::OffPath, std::nullopt};
  // The card's x is given directly, so LaneRow draws whatever position it receives and does not
  // recompute it.
  PlacedLane placed{off, {{361.5, off.blocks[0]}}};
  // LaneRow is mounted on its own, without Owner; an off-path lane has no key field, so no field
  // is shown in its head.
  ui::TestWindow w(ui::component(LaneRow, {.lane = placed, .rules = {}, .origin = T0, .selected = std::nullopt,
                                           .on_select = {}}));
  EXPECT_EQ(w.page.get(".lane").attr("class"), "lane off-path");
  EXPECT_FALSE(w.page.exists(".lane-field"));
  EXPECT_EQ(w.page.get(".block").attr("style"), "left:361.5px; width:158px;");
}

}  // namespace

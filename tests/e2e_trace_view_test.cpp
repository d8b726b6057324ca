// The trace view in the real web view with the program's stylesheet: cards
// and ticks stand where the layout puts them, and a click selects a card.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "screens/trace_view.hpp"
#include "services/trace.hpp"
#include "support/e2e.hpp"
#include "theme.hpp"
#include "ui/desktop/launch.hpp"
#include "ui/desktop/window.hpp"
#include "ui/ui.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace services::trace;
using screens::trace_view::TraceView;
using screens::trace_view::TraceViewProps;
using ui::el;

constexpr std::int64_t T0 = 1'700'000'000'000;  // 2023-11-14T22:13:20Z

Block block(const std::string& container, int pos, std::string label, std::optional<std::int64_t> time, json doc) {
  Block b;
  b.id = container + "#" + std::to_string(pos);
  b.label = std::move(label);
  b.time = time;
  b.time_text = time ? format_time(*time) : "";
  for (const auto& [k, v] : doc.items()) {
    if (b.facts.size() < MAX_FACTS) b.facts.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
  }
  b.container = container;
  b.key_text = "ORD-1042";
  b.doc = std::move(doc);
  return b;
}

// An order followed through a shop: four reached lanes, one awaiting, one
// failed, one off-path; one payment failed.
Trace shop_trace() {
  Trace t;
  t.value = "ORD-1042";
  t.key = "orderId";
  t.lanes = {
      Lane{"shop/orders",
           "orderId",
           {block("shop/orders", 0, "created", T0, {{"status", "new"}, {"total", 42.5}}),
            block("shop/orders", 1, "confirmed", T0 + 200, {{"status", "confirmed"}}),
            block("shop/orders", 2, "shipped", T0 + 4000, {{"status", "shipped"}})},
           LaneStatus::Reached,
           std::nullopt},
      Lane{"shop/payments",
           "order.id",
           {block("shop/payments", 0, "charge", T0 + 1500, {{"status", "FAILED"}, {"code", "card_declined"}}),
            block("shop/payments", 1, "charge", T0 + 2000, {{"status", "captured"}})},
           LaneStatus::Reached,
           std::nullopt},
      Lane{"shop/notes",
           "orderId",
           {block("shop/notes", 0, "note a", std::nullopt, {{"text", "gift wrap"}}),
            block("shop/notes", 1, "note b", std::nullopt, {{"text", "leave at door"}})},
           LaneStatus::Reached,
           std::nullopt},
      Lane{"shop/shipping", "orderId", {}, LaneStatus::Awaiting, std::nullopt},
      Lane{"shop/audit", "orderId", {}, LaneStatus::Failed, "query_items: 503 Service Unavailable"},
      Lane{"crm/leads", std::nullopt, {}, LaneStatus::OffPath, std::nullopt},
  };
  t.span = std::pair<std::int64_t, std::int64_t>{T0, T0 + 4000};
  t.total = 7;
  t.matches = {{"ORD-1042", 7}};
  return t;
}

struct ScreenProps {
  bool operator==(const ScreenProps&) const = default;
};

// The view inside the workspace's frame, with an owner that toggles the selection.
ui::Element Screen(ui::Scope& cx, const ScreenProps&) {
  auto selected = cx.use_signal<std::optional<std::string>>(std::nullopt);
  cx.use_effect([] { ui::eval_script(theme::stylesheet_script()); });
  TraceViewProps view{
      .trace = shop_trace(),
      .rules = {{"status", "Status", "failed"}},
      .lane_id = "",
      .lane_choices = {{"status", "status"}},
      .on_lane = {},
      .selected = selected.read(),
      .on_select = [selected](std::string id) {
        selected.set(selected.peek() == id ? std::nullopt : std::optional<std::string>(id));
      },
      .on_pick_value = {},
  };
  return el("div").cls("app-shell").child(el("div").cls("screen-split").child(
      el("div").cls("main-screen").child(ui::component(TraceView, std::move(view)))));
}

// Left edge and width of the element on screen.
struct Box {
  double left, width;
};

std::vector<Box> boxes(e2e::Window& w, const std::string& selector) {
  const auto got = e2e::eval(w, "JSON.stringify([...document.querySelectorAll(" + e2e::js(selector) +
                                    ")].map(e => { const r = e.getBoundingClientRect(); return [r.left, r.width]; }))");
  EXPECT_TRUE(got.has_value()) << got.error();
  std::vector<Box> out;
  if (!got) return out;
  for (const auto& b : json::parse(got->get<std::string>())) out.push_back({b[0].get<double>(), b[1].get<double>()});
  return out;
}

// Left edges relative to the first lane body, which is where x = 0 lies.
std::vector<double> lefts(e2e::Window& w, const std::string& selector) {
  const double origin = boxes(w, ".lane-body").at(0).left;
  std::vector<double> out;
  for (const auto& b : boxes(w, selector)) out.push_back(b.left - origin);
  return out;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.05) << "item " << i;
}

TEST(TraceViewOnScreen, CardsAndTicksStandWhereTheLayoutPutsThem) {
  e2e::Session session;
  e2e::Window& w = ui::desktop::open_window(
      window_config(first_window_title()), ui::desktop::component_tree([] { return ui::component(Screen, {}); }));
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::wait_for(w, "document.getElementById('qor-css') !== null && "
                               "document.querySelector('.trace-track') !== null"));

  EXPECT_EQ(e2e::eval(w, "document.querySelector('.trace-track').getBoundingClientRect().width").value(), 900);
  EXPECT_EQ(e2e::count(w, ".lane"), 5u);
  EXPECT_EQ(e2e::text(w, ".off-path"), "Not on this key's path \u2014 orderId does not exist in: crm/leads");

  // Every card is CARD_WIDTH wide, placed from the left edge of its lane's body.
  for (const auto& b : boxes(w, ".block")) EXPECT_NEAR(b.width, 158, 0.05);
  expect_near(lefts(w, ".lane.reached:nth-child(2) .block"), {20, 188, 722});      // orders: 200 ms is pushed right
  expect_near(lefts(w, ".lane.reached:nth-child(3) .block"), {283.25, 451.25});    // payments: pushed right too
  expect_near(lefts(w, ".lane.reached:nth-child(4) .block"), {20, 188});           // notes: untimed
  // The ticks share that origin: the axis is moved right by the lane head's width.
  expect_near(lefts(w, ".trace-axis .tick"), {20, 195.5, 371, 546.5, 722});
  EXPECT_EQ(e2e::text(w, ".trace-axis .tick:last-child"), "+4.0s");
  EXPECT_EQ(e2e::text(w, ".lane.reached:nth-child(3) .lane-gap"), "+1.5s");

  // Cards of one lane never overlap.
  const auto orders = boxes(w, ".lane.reached:nth-child(2) .block");
  for (std::size_t i = 1; i < orders.size(); ++i) {
    EXPECT_GE(orders[i].left - (orders[i - 1].left + orders[i - 1].width), 10 - 0.05);
  }

  // The track scrolls far enough to show the right-most card whole.
  EXPECT_EQ(e2e::eval(w, "(() => { const s = document.querySelector('.trace-scroll');"
                         " const left = s.getBoundingClientRect().left;"
                         " const right = Math.max(...[...s.querySelectorAll('.block')]"
                         ".map(b => b.getBoundingClientRect().right - left));"
                         " return s.scrollWidth >= Math.floor(right); })()")
                .value(),
            true);

  // The failed payment is marked; a click selects a card and a second one clears it.
  EXPECT_EQ(e2e::count(w, ".block.errored"), 1u);
  ASSERT_TRUE(e2e::click(w, ".block[title='shipped']"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.block.selected')?.title === 'shipped'"));
  ASSERT_TRUE(e2e::click(w, ".block[title='shipped']"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.block.selected') === null"));
  ASSERT_TRUE(e2e::click(w, ".block.errored"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.block.errored.selected') !== null"));

  e2e::pump(300ms);
  const auto shot = e2e::snapshot(w, "trace-view");
  ASSERT_TRUE(shot.has_value()) << shot.error();
}

}  // namespace

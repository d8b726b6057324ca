// The trace set-up panel and the container list in the real web view, with
// the stylesheet, owned by a page that stores the choices as the workspace does.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "screens/home/container_list.hpp"
#include "screens/home/trace_setup.hpp"
#include "services/cosmos.hpp"
#include "services/discover.hpp"
#include "support/e2e.hpp"
#include "theme.hpp"
#include "ui/desktop/launch.hpp"
#include "ui/desktop/window.hpp"

namespace {

using namespace std::chrono_literals;
using screens::home::ContainerList;
using screens::home::TraceSetup;
using services::cosmos::ContainerSchema;
using services::cosmos::FieldInfo;
using services::discover::Insights;
using services::discover::KeyCandidate;
using services::discover::RoleCandidate;
using ui::desktop::Window;

// Builds a schema field with no sample values. Only the type list and the seen_in and distinct
// counts are set.
FieldInfo field(std::string name, std::vector<std::string> types, std::uint64_t seen_in, std::uint64_t distinct) {
  return {.name = std::move(name), .types = std::move(types), .seen_in = seen_in, .distinct = distinct, .values = {}};
}

// Three containers, in this order. Opening the first row opens orders, and the key chips follow
// the same order, with audit last.
std::vector<ContainerSchema> schemas() {
  // orders has five fields, the row count the test expects once its row is opened.
  return {
      {.database = "shop",
       .container = "orders",
       .sampled_docs = 20,
       .fields = {field("id", {"string"}, 20, 20), field("orderId", {"string"}, 20, 20),
                  field("status", {"string"}, 20, 4), field("createdAt", {"string"}, 20, 20),
                  field("total", {"number"}, 19, 17)}},
      {.database = "shop",
       .container = "payments",
       .sampled_docs = 18,
       .fields = {field("id", {"string"}, 18, 18), field("order_id", {"string"}, 18, 18),
                  field("step", {"string"}, 18, 5), field("createdAt", {"string"}, 18, 18)}},
      {.database = "ops",
       .container = "audit",
       .sampled_docs = 12,
       .fields = {field("id", {"string"}, 12, 12), field("level", {"string", "number"}, 7, 3)}},
  };
}

// Two key candidates: one bound in two containers and one bound only in orders. Time and label
// candidates come with them. The key ids put a \x01 between container and field, and the key
// select uses these ids as its values.
Insights insights() {
  // All four evidence entries are flagged true; the test counts four ok chips once this key is
  // chosen. Two bindings against three containers give the 2/3 in its option text.
  KeyCandidate order{.id = "shop/orders\x01orderId",
                     .name = "orderId",
                     .bindings = {{"shop/orders", "orderId", 20, 20, 20}, {"shop/payments", "order_id", 18, 18, 18}},
                     .missing = {"ops/audit"},
                     .evidence = {{"present in 2 containers", true},
                                  {"5 values seen in more than one container", true},
                                  {"same values under different names: orderId, order_id", true},
                                  {"values look like identifiers", true}},
                     .shared_values = 5,
                     .presence = 0.95f,
                     .uniqueness = 1,
                     .score = 11.9f,
                     .renamed = true,
                     .id_like = true};
  // Both evidence flags are false. The test never chooses this candidate, but it is a second
  // option in the key list.
  KeyCandidate status{.id = "shop/orders\x01status",
                      .name = "status",
                      .bindings = {{"shop/orders", "status", 20, 20, 4}},
                      .missing = {"shop/payments", "ops/audit"},
                      .evidence = {{"only in one container \u2014 nothing to trace across", false},
                                   {"only 20% distinct values \u2014 looks like a status, not an id", false}},
                      .shared_values = 0,
                      .presence = 1,
                      .uniqueness = 0.2f,
                      .score = -3,
                      .renamed = false,
                      .id_like = false};
  // Every container, used as the insights' container list and as the _ts candidate's containers.
  const std::vector<std::string> all{"shop/orders", "shop/payments", "ops/audit"};
  // The first time candidate has the id createdat, which is SetupPage's default for order_by, so
  // the time select starts on it.
  return {.containers = all,
          .keys = {order, status},
          .times = {{"createdat", "createdAt", {"shop/orders", "shop/payments"}, "timestamp-shaped, in 2 container(s)", 2},
                    {"_ts", "_ts", all, "Cosmos write time \u2014 always present, but not your domain timestamp", 0.5f}},
          .labels = {{"step", "step", {"shop/payments"}, "5 distinct values, in 1 container(s)", 1},
                     {"status", "status", {"shop/orders"}, "4 distinct values, in 1 container(s)", 1}}};
}

struct SetupPageProps {
  // No fields: any two props compare equal.
  bool operator==(const SetupPageProps&) const = default;
};

// The set-up tab as the workspace lays it out, holding the four choices.
ui::Element SetupPage(ui::Scope& cx, const SetupPageProps&) {
  // An empty key id means no key is chosen. No candidate matches it, so chosen stays empty and the
  // set-up shows its hint.
  auto key_field = cx.use_signal<std::string>("");
  // The defaults match ids in insights: createdat among the times and step among the labels.
  auto order_by = cx.use_signal<std::string>("createdat");
  auto label = cx.use_signal<std::string>("step");
  // The lane starts empty; the third select shows this value.
  auto lane = cx.use_signal<std::string>("");
  // Injects the stylesheet, which is what makes the role grid compute display as grid.
  cx.use_effect([] { ui::eval_script(theme::stylesheet_script()); });

  // Insights are rebuilt on every render. The choice is therefore stored as an id string and
  // looked up again here, not kept as a candidate.
  const Insights in = insights();
  std::optional<KeyCandidate> chosen;
  for (const auto& k : in.keys) {
    // The ids differ, so at most one candidate matches. A stored id with no match leaves chosen
    // empty, just as the empty string does.
    if (k.id == key_field.read()) chosen = k;
  }
  // TraceSetup and ContainerList both receive chosen, so one key change updates the summary and
  // the container chips together.
  return ui::el("div").cls("app-shell").child(ui::el("div").cls("screen-split").child(
      ui::el("div").cls("main-screen").child(ui::el("div").child(
          ui::component(TraceSetup, {.insights = in,
                                     .key = chosen,
                                     .order_by_field = order_by.read(),
                                     .label_field = label.read(),
                                     .lane_field = lane.read(),
                                     .on_key = [key_field](std::string v) { key_field.set(std::move(v)); },
                                     .on_time = [order_by](std::string v) { order_by.set(std::move(v)); },
                                     .on_label = [label](std::string v) { label.set(std::move(v)); },
                                     .on_lane = [lane](std::string v) { lane.set(std::move(v)); }}),
          ui::component(ContainerList, {.schemas = schemas(), .key = chosen})))));
}

// Runs the script and records a non-fatal failure with the error text. It then returns JSON null,
// so the next comparison fails and the test keeps going.
nlohmann::json js_eval(Window& w, const std::string& script) {
  auto r = e2e::eval(w, script);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(nullptr);
}

TEST(SetupWindow, ChooseAKeyAndOpenAContainer) {
  e2e::Session session;
  Window& w = ui::desktop::open_window(window_config(first_window_title()),
                                       ui::desktop::component_tree([] { return ui::component(SetupPage, {}); }));
  ASSERT_TRUE(e2e::wait_painted(w));
  ASSERT_TRUE(e2e::wait_for(w, "document.getElementById('qor-css') !== null"));
  // The key hint shows while no key is chosen. Waiting for it means the page has rendered its
  // first state.
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.key-panel .az-hint') !== null"));

  // The lists show the stored choices as their current values.
  const std::string selects = "[...document.querySelectorAll('.role-grid select')]";
  // The selects run key, time, lane, label, and the four values are the signals' defaults.
  EXPECT_EQ(js_eval(w, selects + ".map(s => s.value)"), nlohmann::json::parse(R"(["", "createdat", "", "step"])"));
  EXPECT_EQ(js_eval(w, "getComputedStyle(document.querySelector('.role-grid')).display"), "grid");
  // Every list's first option has the empty value, also in the page.
  EXPECT_EQ(js_eval(w, selects + ".map(s => s.options[0].value)"), nlohmann::json::parse(R"(["", "", "", ""])"));

  // Choosing a key: the page stores it, the summary and the key chips follow.
  ASSERT_TRUE(e2e::change(w, ".role-grid .az-field:first-child select", "shop/orders\x01orderId"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.key-summary') !== null"));
  // The option text comes from the candidate: its name, then two bindings out of three containers.
  EXPECT_EQ(js_eval(w, selects + "[0].selectedOptions[0].textContent"),
            "orderId  \u2014  2/3 containers, values match");
  // All four evidence entries of the orderId candidate are flagged true.
  EXPECT_EQ(e2e::count(w, ".evidence .chip.ok"), 4u);
  EXPECT_EQ(e2e::text(w, ".key-summary p.meta"), "Reads as: shop/orders.orderId, shop/payments.order_id");
  // One chip per schema, in schemas() order. audit has no binding, so its chip reads no key.
  EXPECT_EQ(js_eval(w, "[...document.querySelectorAll('.container-head .chip')].map(c => c.textContent)"),
            nlohmann::json::parse(R"(["key: orderId", "key: order_id", "no key"])"));

  // The rows list reports through its own callback: the label choice stays.
  ASSERT_TRUE(e2e::change(w, ".role-grid .az-field:nth-child(3) select", "status"));
  ASSERT_TRUE(e2e::wait_for(w, selects + "[2].selectedOptions[0].value === 'status'"));
  EXPECT_EQ(js_eval(w, selects + ".map(s => s.value)"),
            nlohmann::json::parse(R"(["shop/orders\u0001orderId", "createdat", "status", "step"])"));

  // Opening one container shows its schema with the key field marked.
  ASSERT_TRUE(e2e::click(w, ".container-row:first-child .container-head"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.container-row.open table.schema-table') !== null"));
  EXPECT_EQ(e2e::text(w, ".container-row.open .caret"), "\u25be");
  // The orderId row, which is the chosen key's binding in orders, carries the key-row class.
  EXPECT_EQ(e2e::text(w, "tr.key-row td"), "orderId");
  // Five rows, one for each field of orders.
  EXPECT_EQ(e2e::count(w, ".container-row.open tbody tr"), 5u);
  // With one of three rows open, the button still offers Expand all.
  EXPECT_EQ(e2e::text(w, ".panel-head .btn"), "Expand all");
  // Waits 300 ms so the snapshot shows the settled layout.
  e2e::pump(300ms);
  auto shot = e2e::snapshot(w, "setup-panels");
  ASSERT_TRUE(shot.has_value()) << shot.error();

  // Expand all, then collapse all.
  ASSERT_TRUE(e2e::click(w, ".panel-head .btn"));
  // Three open rows, one per schema.
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.container-row.open').length === 3"));
  EXPECT_EQ(e2e::text(w, ".panel-head .btn"), "Collapse all");
  ASSERT_TRUE(e2e::click(w, ".panel-head .btn"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.container-row.open').length === 0"));

  // Back to no key: the first option reports the empty text.
  ASSERT_TRUE(e2e::change(w, ".role-grid .az-field:first-child select", ""));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.key-panel .az-hint') !== null"));
  EXPECT_EQ(js_eval(w, selects + "[0].value"), "");
  // With no key, the container heads show no chips at all, not even no key.
  EXPECT_EQ(js_eval(w, "[...document.querySelectorAll('.container-head .chip')].length"), 0);
  // No dialog was opened anywhere in the flow.
  EXPECT_EQ(e2e::dialogs(w), 0);
}

}  // namespace

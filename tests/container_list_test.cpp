// The container list on the test page, with hand-built schemas and keys.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "screens/home/container_list.hpp"
#include "services/cosmos.hpp"
#include "services/discover.hpp"
#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

namespace {

using screens::home::ContainerList;
using screens::home::ContainerListProps;
using services::cosmos::ContainerSchema;
using services::cosmos::FieldInfo;
using services::discover::Binding;
using services::discover::KeyCandidate;
using Texts = std::vector<std::string>;

// Sampled values are left empty; the list shows only counts.
FieldInfo field(std::string name, Texts types, std::uint64_t seen_in, std::uint64_t distinct) {
  return {.name = std::move(name), .types = std::move(types), .seen_in = seen_in, .distinct = distinct, .values = {}};
}

// orders has both "orderId" and "OrderId", which differ only in case; payments spells the key
// "order_id"; logs has no documents and no fields.
std::vector<ContainerSchema> shop() {
  return {
      {.database = "shop",
       .container = "orders",
       .sampled_docs = 20,
       .fields = {field("id", {"string"}, 20, 20), field("orderId", {"string"}, 20, 20),
                  field("OrderId", {"string"}, 3, 3), field("total", {"string", "number"}, 7, 6)}},
      {.database = "shop",
       .container = "payments",
       .sampled_docs = 18,
       .fields = {field("id", {"string"}, 18, 18), field("order_id", {"string"}, 18, 18)}},
      {.database = "ops", .container = "logs", .sampled_docs = 0, .fields = {}},
  };
}

// Bound as "orderId" in shop/orders and as "order_id" in shop/payments; ops/logs is listed as
// missing.
KeyCandidate order_key() {
  return {.id = "shop/orders\x01orderId",
          .name = "orderId",
          .bindings = {{"shop/orders", "orderId", 20, 20, 20}, {"shop/payments", "order_id", 18, 18, 18}},
          .missing = {"ops/logs"},
          .evidence = {},
          .shared_values = 0,
          .presence = 1,
          .uniqueness = 1,
          .score = 10,
          .renamed = true,
          .id_like = true};
}

// The i-th container row, in schema order; at() throws if there are fewer rows.
ui::TestNode row(const ui::TestWindow& w, std::size_t i) { return w.page.all(".container-list > .container-row").at(i); }

TEST(ContainerList, AnAccountWithoutContainersShowsOnlyTheNotice) {
  // Even with a key, an empty schema list gives a single "panel" holding only the notice, with no
  // head and no button.
  ui::TestWindow w(ui::component(ContainerList, {.schemas = {}, .key = order_key()}));
  const auto top = w.page.root().children();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].classes(), Texts{"panel"});
  EXPECT_EQ(top[0].text(), "No databases/containers found in this account.");
  EXPECT_TRUE(top[0].children().empty());
}

TEST(ContainerList, RowsShowNameCountsAndNoChipWithoutAKey) {
  ui::TestWindow w(ui::component(ContainerList, {.schemas = shop(), .key = std::nullopt}));
  EXPECT_EQ(w.page.get(".panel-head > h3").text(), "Containers");
  // The chip counts containers (three schemas), not sampled documents.
  EXPECT_EQ(w.page.get(".panel-head > span.chip.muted").text(), "3 sampled");
  EXPECT_TRUE(w.page.exists(".panel-head > div.spacer"));
  EXPECT_EQ(w.page.get(".panel-head > button.btn").text(), "Expand all");

  EXPECT_EQ(w.page.texts(".container-name"), (Texts{"shop / orders", "shop / payments", "ops / logs"}));
  // Each row shows its number of fields and its own sampled_docs.
  EXPECT_EQ(w.page.texts(".container-meta"),
            (Texts{"4 fields \u00b7 20 sampled", "2 fields \u00b7 18 sampled", "0 fields \u00b7 0 sampled"}));
  EXPECT_EQ(w.page.texts(".caret"), (Texts{"\u25b8", "\u25b8", "\u25b8"}));
  EXPECT_FALSE(w.page.exists(".chip.ok"));
  EXPECT_FALSE(w.page.exists(".container-row .chip"));
  EXPECT_FALSE(w.page.exists("table"));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(row(w, i).classes(), Texts{"container-row"});

  // The head's parts, in order.
  Texts head;
  // The first class of each head child, which gives their order.
  for (const auto& n : row(w, 0).get(".container-head").children()) head.push_back(n.classes().at(0));
  EXPECT_EQ(head, (Texts{"caret", "container-name", "spacer", "container-meta"}));
}

TEST(ContainerList, TheKeyChipNamesTheBoundFieldOrSaysNoKey) {
  ui::TestWindow w(ui::component(ContainerList, {.schemas = shop(), .key = order_key()}));
  // A bound container gets an "ok" chip naming the field under its own spelling.
  EXPECT_EQ(row(w, 0).get(".container-head > .chip").classes(), (Texts{"chip", "ok"}));
  EXPECT_EQ(row(w, 0).get(".container-head > .chip").text(), "key: orderId");
  EXPECT_EQ(row(w, 1).get(".container-head > .chip").text(), "key: order_id");
  // ops/logs, which the key lists as missing and binds nothing in, gets a muted "no key" chip.
  EXPECT_EQ(row(w, 2).get(".container-head > .chip").classes(), (Texts{"chip", "muted"}));
  EXPECT_EQ(row(w, 2).get(".container-head > .chip").text(), "no key");
  // The chip sits between the name and the spacer.
  EXPECT_TRUE(row(w, 0).get(".container-head").children().at(2).has_class("chip"));
}

TEST(ContainerList, AHeadClickTogglesOnlyItsRow) {
  ui::TestWindow w(ui::component(ContainerList, {.schemas = shop(), .key = std::nullopt}));
  ASSERT_TRUE(row(w, 1).get(".container-head").click());
  w.settle();
  EXPECT_EQ(row(w, 1).classes(), (Texts{"container-row", "open"}));
  EXPECT_EQ(row(w, 1).get(".caret").text(), "\u25be");
  EXPECT_TRUE(row(w, 1).exists("table.schema-table"));
  EXPECT_EQ(w.page.count("table"), 1u);

  // A click on a part of the head counts as a click on the head.
  ASSERT_TRUE(row(w, 0).get(".container-meta").click());
  w.settle();
  EXPECT_EQ(w.page.count("table"), 2u);

  ASSERT_TRUE(row(w, 1).get(".container-head").click());
  w.settle();
  EXPECT_EQ(row(w, 1).classes(), Texts{"container-row"});
  EXPECT_FALSE(row(w, 1).exists("table"));
  EXPECT_TRUE(row(w, 0).exists("table"));
  EXPECT_FALSE(row(w, 2).exists("table"));
  // A click inside the open table does not toggle.
  EXPECT_FALSE(row(w, 0).all("table td").at(0).click());
  w.settle();
  EXPECT_TRUE(row(w, 0).exists("table"));
  // No nodes are left detached after row 1's table was taken down.
  EXPECT_EQ(w.page.detached_count(), 0u);
}

TEST(ContainerList, ExpandAllAndCollapseAll) {
  ui::TestWindow w(ui::component(ContainerList, {.schemas = shop(), .key = std::nullopt}));
  row(w, 0).get(".container-head").click();
  row(w, 2).get(".container-head").click();
  w.settle();
  // Two of three open: the button still offers to expand.
  EXPECT_EQ(w.page.count(".container-row.open"), 2u);
  EXPECT_EQ(w.page.get(".panel-head > button").text(), "Expand all");

  // w.click needs no settle() before checking, while the node clicks above are followed by one.
  ASSERT_TRUE(w.click(".panel-head > button"));
  EXPECT_EQ(w.page.count(".container-row.open"), 3u);
  EXPECT_EQ(w.page.get(".panel-head > button").text(), "Collapse all");

  ASSERT_TRUE(w.click(".panel-head > button"));
  EXPECT_EQ(w.page.count(".container-row.open"), 0u);
  EXPECT_EQ(w.page.get(".panel-head > button").text(), "Expand all");

  // Opening the last closed row by hand also makes the button collapse.
  w.click(".panel-head > button");
  // Closing one row after Expand all turns the button back to "Expand all"; reopening it makes
  // every row open again.
  row(w, 1).get(".container-head").click();
  w.settle();
  EXPECT_EQ(w.page.get(".panel-head > button").text(), "Expand all");
  row(w, 1).get(".container-head").click();
  w.settle();
  EXPECT_EQ(w.page.get(".panel-head > button").text(), "Collapse all");
}

TEST(ContainerList, TheSchemaTableMarksOnlyTheExactKeyField) {
  ui::TestWindow w(ui::component(ContainerList, {.schemas = shop(), .key = order_key()}));
  row(w, 0).get(".container-head").click();
  w.settle();
  const auto table = row(w, 0).get("table.schema-table");
  // "seen in" shows seen_in over the container's sampled_docs, and the types are joined with ", ".
  EXPECT_EQ(table.texts("thead > tr > th"), (Texts{"field", "type(s)", "seen in", "distinct"}));

  const auto rows = table.all("tbody > tr");
  // Row 1 ("orderId") is the only one marked; "OrderId", which differs only in case, is not.
  ASSERT_EQ(rows.size(), 4u);
  const Texts cells[] = {{"id", "string", "20/20", "20"},
                         {"orderId", "string", "20/20", "20"},
                         {"OrderId", "string", "3/20", "3"},
                         {"total", "string, number", "7/20", "6"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].texts("td"), cells[i]) << i;
    // Every row carries a class attribute: "key-row" for the bound field, empty otherwise.
    EXPECT_EQ(rows[i].attr("class"), std::optional<std::string>(i == 1 ? "key-row" : "")) << i;
  }

  // A container whose key is bound under another spelling marks that one.
  row(w, 1).get(".container-head").click();
  w.settle();
  // In shop/payments the marked row is "order_id".
  EXPECT_EQ(row(w, 1).get("tr.key-row").texts("td").at(0), "order_id");
}

TEST(ContainerList, WithoutAKeyNoRowIsMarked) {
  ui::TestWindow w(ui::component(ContainerList, {.schemas = shop(), .key = std::nullopt}));
  w.click(".panel-head > button");
  // Expand all opens all three containers: 4 + 2 + 0 body rows.
  EXPECT_EQ(w.page.count("tbody > tr"), 6u);
  EXPECT_FALSE(w.page.exists("tr.key-row"));
  // An open container without fields shows the heading row only.
  EXPECT_EQ(row(w, 2).count("tbody > tr"), 0u);
  // ops/logs, with no fields, still has its four headings.
  EXPECT_EQ(row(w, 2).count("th"), 4u);
}

// ---- with an owner whose schemas and tab change -----------------------------------------

struct OwnerProps {
  // Changing either signal makes Owner render again with the new value.
  ui::Signal<std::vector<ContainerSchema>> schemas;
  ui::Signal<bool> shown;
  bool operator==(const OwnerProps&) const = default;
};

ui::Element Owner(ui::Scope&, const OwnerProps& p) {
  // With shown false the list is taken down entirely, which drops the open state it holds.
  if (!p.shown.read()) return ui::none();
  return ui::component(ContainerList, {.schemas = p.schemas.read(), .key = order_key()});
}

TEST(ContainerList, CollapseAllAlsoForgetsContainersThatWentAway) {
  OwnerProps state{ui::Signal<std::vector<ContainerSchema>>(shop()), ui::Signal<bool>(true)};
  ui::TestWindow w(ui::component(Owner, state));
  w.click(".panel-head > button");
  EXPECT_EQ(w.page.count(".container-row.open"), 3u);

  // A rescan loses the last container: the two left are open, so the button collapses.
  auto fewer = shop();
  // ops/logs is dropped.
  fewer.pop_back();
  state.schemas.set(fewer);
  w.settle();
  EXPECT_EQ(w.page.get(".panel-head > span.chip").text(), "2 sampled");
  // Both rows left are open, so the button now offers to collapse.
  EXPECT_EQ(w.page.get(".panel-head > button").text(), "Collapse all");
  w.click(".panel-head > button");

  // When it comes back, it is closed like the others.
  state.schemas.set(shop());
  w.settle();
  // ops/logs had been open before it went away; it comes back closed, so Collapse all also cleared
  // the state of containers no longer listed.
  EXPECT_EQ(w.page.count(".container-row.open"), 0u);
  EXPECT_EQ(w.page.get(".panel-head > button").text(), "Expand all");
}

TEST(ContainerList, ARowKeepsItsStateWhenTheListChangesAroundIt) {
  OwnerProps state{ui::Signal<std::vector<ContainerSchema>>(shop()), ui::Signal<bool>(true)};
  ui::TestWindow w(ui::component(Owner, state));
  row(w, 1).get(".container-head").click();  // shop/payments
  w.settle();

  // A new container at the front: shop/payments stays open, the newcomer is closed.
  auto more = shop();
  // shop/payments moves from index 1 to 2; its open state follows the container, not its position.
  more.insert(more.begin(), ContainerSchema{.database = "aaa", .container = "first", .sampled_docs = 1, .fields = {}});
  state.schemas.set(more);
  w.settle();
  EXPECT_EQ(w.page.texts(".container-row.open .container-name"), Texts{"shop / payments"});
  // The key row inside the open payments table is still order_id.
  EXPECT_EQ(w.page.get(".container-row.open tr.key-row").texts("td").at(0), "order_id");
}

TEST(ContainerList, LeavingAndComingBackClosesEveryRow) {
  OwnerProps state{ui::Signal<std::vector<ContainerSchema>>(shop()), ui::Signal<bool>(true)};
  ui::TestWindow w(ui::component(Owner, state));
  w.click(".panel-head > button");
  EXPECT_EQ(w.page.count(".container-row.open"), 3u);
  state.shown.set(false);
  w.settle();
  // Hiding removes every row.
  EXPECT_FALSE(w.page.exists(".container-row"));
  state.shown.set(true);
  w.settle();
  EXPECT_EQ(w.page.count(".container-row"), 3u);
  // Shown again, the list starts over with every row closed, although all three were open before.
  EXPECT_EQ(w.page.count(".container-row.open"), 0u);
  EXPECT_EQ(w.page.detached_count(), 0u);
}

}  // namespace

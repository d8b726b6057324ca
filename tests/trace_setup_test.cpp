// The trace set-up panel on the test page, with hand-built discovery results.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "screens/home/trace_setup.hpp"
#include "services/discover.hpp"
#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

namespace {

using screens::home::TraceSetup;
using screens::home::TraceSetupProps;
using services::discover::Binding;
using services::discover::Evidence;
using services::discover::Insights;
using services::discover::KeyCandidate;
using services::discover::RoleCandidate;
using Texts = std::vector<std::string>;

// Two spaces, an em dash and two spaces: the separator the option texts use between a field and
// its description.
const std::string kDash = "  \u2014  ";

Binding bind(std::string container, std::string field) {
  // Every binding reports 20 seen, 20 sampled and 20 distinct, so the counts never change how
  // bindings are shown.
  return {.container = std::move(container), .field = std::move(field), .seen_in = 20, .sampled_docs = 20, .distinct = 20};
}

// Bound in 2 containers with 3 missing, which makes 5 in all and matches the five sampled
// containers. shared_values is 5, and one of its four evidence items is false.
KeyCandidate order_key() {
  // The id is compared as it stands. The option values and the owner's lookup use this id, not the
  // name.
  return {.id = "shop/orders\x01orderId",
          .name = "orderId",
          .bindings = {bind("shop/orders", "orderId"), bind("shop/payments", "order_id")},
          .missing = {"shop/shipping", "shop/audit", "ops/logs"},
          .evidence = {{"present in 2 containers", true},
                       {"5 values seen in more than one container", true},
                       {"set on only 40% of sampled documents", false},
                       {"values look like identifiers", true}},
          .shared_values = 5,
          .score = 11.9f};
}

// Bound in only one container with no shared values. Its option text carries no "values match"
// part.
KeyCandidate status_key() {
  return {.id = "shop/audit\x01status",
          .name = "status",
          .bindings = {bind("shop/audit", "status")},
          .missing = {"shop/orders", "shop/payments", "shop/shipping", "ops/logs"},
          .evidence = {{"only in one container \u2014 nothing to trace across", false}},
          .shared_values = 0,
          .score = 0.5f};
}

// Bound in all five containers, one of them through the nested path "meta.requestId" and one under
// "req". Nothing is missing.
KeyCandidate request_key() {
  return {.id = "ops/logs\x01requestId",
          .name = "requestId",
          .bindings = {bind("ops/logs", "requestId"), bind("shop/audit", "requestId"),
                       bind("shop/orders", "meta.requestId"), bind("shop/payments", "requestId"),
                       bind("shop/shipping", "req")},
          .missing = {},
          .evidence = {{"present in 5 containers", true}},
          .shared_values = 1,
          .score = 14.f};
}

// A role candidate whose key is the option value and whose field is the text shown. Containers are
// left empty and the score is 1.
RoleCandidate role(std::string key, std::string field, std::string detail) {
  return {.key = std::move(key), .field = std::move(field), .containers = {}, .detail = std::move(detail), .score = 1};
}

// Five containers. Three keys, in an order that is not by score. Two time roles. Two label roles,
// which feed both the Rows list and the Step label list.
Insights insights() {
  return {.containers = {"shop/orders", "shop/payments", "shop/shipping", "shop/audit", "ops/logs"},
          .keys = {order_key(), status_key(), request_key()},
          .times = {role("createdat", "createdAt", "timestamp-shaped, in 3 container(s)"),
                    role("_ts", "_ts", "Cosmos write time \u2014 always present, but not your domain timestamp")},
          .labels = {role("step", "Step", "7 distinct values, in 3 container(s)"),
                     role("kind", "kind", "3 distinct values, in 1 container(s)")}};
}

// What the panel reported, in order: which callback, with which value.
using Calls = std::vector<std::pair<std::string, std::string>>;

// Props with nothing chosen. Each callback appends its name and value to calls by reference, so
// calls must outlive the window.
TraceSetupProps recording(Insights in, Calls& calls) {
  return {.insights = std::move(in),
          .key = std::nullopt,
          .order_by_field = "",
          .label_field = "",
          .lane_field = "",
          .on_key = [&calls](std::string v) { calls.emplace_back("key", std::move(v)); },
          .on_time = [&calls](std::string v) { calls.emplace_back("time", std::move(v)); },
          .on_label = [&calls](std::string v) { calls.emplace_back("label", std::move(v)); },
          .on_lane = [&calls](std::string v) { calls.emplace_back("lane", std::move(v)); }};
}

// The four lists, in document order.
enum List : std::size_t { KEY = 0, ORDER = 1, ROWS = 2, LABEL = 3 };

// The four selects in document order, indexed by List. at throws if the panel renders fewer than
// four.
ui::TestNode list(const ui::TestWindow& w, List which) { return w.page.all(".role-grid > .az-field > select").at(which); }

Texts option_texts(const ui::TestNode& select) { return select.texts("option"); }
// The value attribute of each option, which the callbacks report.
Texts option_values(const ui::TestNode& select) {
  Texts out;
  for (const auto& o : select.all("option")) out.push_back(o.value());
  return out;
}
// Only the options currently selected. An empty result means no option is marked.
Texts selected_texts(const ui::TestNode& select) { return select.texts("option:selected"); }

// With no key chosen, the panel lists every candidate, marks each first option and shows the hint
// in place of a summary.
TEST(TraceSetup, WithoutAKeyShowsTheFourListsAndTheHint) {
  Calls calls;
  ui::TestWindow w(ui::component(TraceSetup, recording(insights(), calls)));

  const auto panel = w.page.get("div.panel.key-panel");
  EXPECT_EQ(panel.get(".panel-head > h3").text(), "What are we tracing?");
  EXPECT_EQ(panel.get(".panel-head > span").classes(), (Texts{"chip", "muted"}));
  // The count comes from the number of containers in the insights.
  EXPECT_EQ(panel.get(".panel-head > span").text(), "5 containers sampled");
  EXPECT_EQ(w.page.texts(".role-grid > .az-field > label"),
            (Texts{"Correlation key \u2014 links the steps", "Order by \u2014 sequences the steps",
                   "Rows (left index) \u2014 one lane per\u2026", "Step label \u2014 names each step"}));

  // Each key option shows its name, then the number of bound containers out of bound plus missing.
  // "values match" appears for orderId and requestId, whose shared_values are above zero, and not
  // for status, whose shared_values is 0.
  EXPECT_EQ(option_texts(list(w, KEY)), (Texts{"-- choose a field --", "orderId" + kDash + "2/5 containers, values match",
                                               "status" + kDash + "1/5 containers",
                                               "requestId" + kDash + "5/5 containers, values match"}));
  // The first option's empty value stands for no key.
  EXPECT_EQ(option_values(list(w, KEY)),
            (Texts{"", "shop/orders\x01orderId", "shop/audit\x01status", "ops/logs\x01requestId"}));

  // The times list shows each role's field and detail but reports the role key as the value, so
  // "createdAt" is shown and "createdat" is reported.
  const Texts times{"-- none --", "createdAt" + kDash + "timestamp-shaped, in 3 container(s)",
                    "_ts" + kDash + "Cosmos write time \u2014 always present, but not your domain timestamp"};
  EXPECT_EQ(option_texts(list(w, ORDER)), times);
  EXPECT_EQ(option_values(list(w, ORDER)), (Texts{"", "createdat", "_ts"}));

  const Texts labels{"Step" + kDash + "7 distinct values, in 3 container(s)",
                     "kind" + kDash + "3 distinct values, in 1 container(s)"};
  // Rows and Step label list the same label roles. Rows offers the container as its default first
  // option, and Step label offers none.
  EXPECT_EQ(option_texts(list(w, ROWS)), (Texts{"Cosmos container (default)", labels[0], labels[1]}));
  EXPECT_EQ(option_texts(list(w, LABEL)), (Texts{"-- none --", labels[0], labels[1]}));
  EXPECT_EQ(option_values(list(w, ROWS)), (Texts{"", "step", "kind"}));
  EXPECT_EQ(option_values(list(w, LABEL)), (Texts{"", "step", "kind"}));

  // Nothing chosen: every list marks its first option, and only that one.
  for (List l : {KEY, ORDER, ROWS, LABEL}) {
    // Only the first option is selected, and the select carries no value attribute.
    EXPECT_EQ(selected_texts(list(w, l)), Texts{option_texts(list(w, l)).front()}) << l;
    EXPECT_FALSE(list(w, l).has_attr("value")) << l;
  }

  // The hint shows only while no key is chosen.
  EXPECT_EQ(w.page.get(".key-panel > .az-hint").text(),
            "Pick the field whose value is the same across the steps of one flow. "
            "Nothing in the sample linked containers on its own.");
  EXPECT_FALSE(w.page.exists(".key-summary"));
  // Rendering alone calls no callback.
  EXPECT_TRUE(calls.empty());
}

TEST(TraceSetup, WithNoCandidatesOnlyTheFirstOptionsRemain) {
  Calls calls;
  // Empty insights: no containers, keys or roles.
  ui::TestWindow w(ui::component(TraceSetup, recording(Insights{}, calls)));
  // With zero containers the chip reads "0 containers sampled".
  EXPECT_EQ(w.page.get(".panel-head > span").text(), "0 containers sampled");
  EXPECT_EQ(option_texts(list(w, KEY)), Texts{"-- choose a field --"});
  EXPECT_EQ(selected_texts(list(w, KEY)), Texts{"-- choose a field --"});
  EXPECT_EQ(option_texts(list(w, ORDER)), Texts{"-- none --"});
  EXPECT_EQ(option_texts(list(w, ROWS)), Texts{"Cosmos container (default)"});
  EXPECT_EQ(option_texts(list(w, LABEL)), Texts{"-- none --"});
  // The hint still shows, because no key is chosen.
  EXPECT_TRUE(w.page.exists(".az-hint"));
}

// Each list marks its option from its own prop, and a choice in one list does not spill into
// another.
TEST(TraceSetup, EachListMarksItsOwnChoice) {
  Calls calls;
  auto props = recording(insights(), calls);
  // The key is matched to its option by id.
  props.key = status_key();
  props.order_by_field = "_ts";
  props.lane_field = "kind";
  props.label_field = "step";
  ui::TestWindow w(ui::component(TraceSetup, props));

  EXPECT_EQ(selected_texts(list(w, KEY)), Texts{"status" + kDash + "1/5 containers"});
  // Only the start of the text is checked, since the rest is the long description of _ts.
  EXPECT_EQ(selected_texts(list(w, ORDER)).at(0).substr(0, 3), "_ts");
  EXPECT_EQ(selected_texts(list(w, ROWS)), Texts{"kind" + kDash + "3 distinct values, in 1 container(s)"});
  EXPECT_EQ(selected_texts(list(w, LABEL)), Texts{"Step" + kDash + "7 distinct values, in 3 container(s)"});
}

// A choice that no option's value exactly equals leaves every option unmarked, the first one
// included.
TEST(TraceSetup, ChoicesThatNoCandidateHasMarkNoOption) {
  Calls calls;
  auto props = recording(insights(), calls);
  // A key that is no longer among the candidates (same name, other id), and
  // role keys that compare exactly: "createdAt" is not the key "createdat".
  KeyCandidate stale = order_key();
  // This stale key has the same name as orderId but another id, and it is not among the
  // candidates.
  stale.id = "shop/orders\x01orderid";
  props.key = stale;
  // Role choices are compared with the keys: "createdAt" and "Step" are fields, and "gone" is no
  // key at all.
  props.order_by_field = "createdAt";
  props.lane_field = "gone";
  props.label_field = "Step";
  ui::TestWindow w(ui::component(TraceSetup, props));
  // Texts{} means no option is selected, not even the default first.
  for (List l : {KEY, ORDER, ROWS, LABEL}) EXPECT_EQ(selected_texts(list(w, l)), Texts{}) << l;
  // The summary still shows the key that was passed in.
  EXPECT_TRUE(w.page.exists(".key-summary"));
}

// Each list reports a change through its own callback, exactly once, with the chosen value, the
// empty value included.
TEST(TraceSetup, EveryListReportsTheChosenValueThroughItsOwnCallback) {
  Calls calls;
  ui::TestWindow w(ui::component(TraceSetup, recording(insights(), calls)));
  // The cases set a value and then clear it in every list, so each callback is seen with both a
  // real value and "".
  const struct {
    List list;
    std::string value;
    std::string callback;
  } cases[] = {
      {KEY, "ops/logs\x01requestId", "key"}, {KEY, "", "key"},          {ORDER, "createdat", "time"},
      {ORDER, "", "time"},                  {ROWS, "kind", "lane"},     {ROWS, "", "lane"},
      {LABEL, "step", "label"},             {LABEL, "", "label"},
  };
  for (const auto& c : cases) {
    calls.clear();
    // change fails if the value matches no option, and ASSERT stops the test there.
    ASSERT_TRUE(list(w, c.list).change(c.value));
    w.settle();
    // Exactly one call is expected, so the change must not also fire any other list's callback.
    EXPECT_EQ(calls, (Calls{{c.callback, c.value}})) << c.list << " " << c.value;
  }
}

// With a key chosen, the summary replaces the hint. It shows one chip for each evidence item, the
// bindings as container.field and the containers missing the key.
TEST(TraceSetup, TheKeySummaryShowsEvidenceBindingsAndMissingContainers) {
  Calls calls;
  auto props = recording(insights(), calls);
  props.key = order_key();
  ui::TestWindow w(ui::component(TraceSetup, props));

  // The hint and the summary never show together.
  EXPECT_FALSE(w.page.exists(".az-hint"));
  const auto summary = w.page.get(".key-panel > .key-summary");
  const auto chips = summary.all(".evidence > span");
  ASSERT_EQ(chips.size(), 4u);
  // A true evidence item gets the "ok" class and a false one gets "warn". The third orderId item
  // is the false one.
  const Texts want_classes[] = {{"chip", "ok"}, {"chip", "ok"}, {"chip", "warn"}, {"chip", "ok"}};
  for (std::size_t i = 0; i < chips.size(); ++i) EXPECT_EQ(chips[i].classes(), want_classes[i]) << i;
  EXPECT_EQ(summary.texts(".evidence > span"),
            (Texts{"present in 2 containers", "5 values seen in more than one container",
                   "set on only 40% of sampled documents", "values look like identifiers"}));

  const auto metas = summary.all("p.meta");
  ASSERT_EQ(metas.size(), 2u);
  // Each binding is written as container.field in its own code element, in binding order.
  EXPECT_EQ(metas[0].text(), "Reads as: shop/orders.orderId, shop/payments.order_id");
  EXPECT_EQ(metas[0].texts("code"), (Texts{"shop/orders.orderId", "shop/payments.order_id"}));
  // The missing containers appear in the order the key lists them.
  EXPECT_EQ(metas[1].text(), "Not sampled in: shop/shipping, shop/audit, ops/logs");
  // The order of the summary's parts.
  const auto parts = summary.children();
  // Evidence, the "Reads as" line and the "Not sampled in" line make three children, with evidence
  // first.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(parts[0].has_class("evidence"));
}

// The "Reads as" line puts a separator only between neighbouring bindings: none after the last,
// and none when there is only one.
TEST(TraceSetup, ReadsAsSeparatesBindingsOnlyBetweenItems) {
  const struct {
    KeyCandidate key;
    std::size_t codes;
    std::string text;
    bool missing_line;
  } cases[] = {
      {status_key(), 1, "Reads as: shop/audit.status", true},
      {request_key(), 5,
       "Reads as: ops/logs.requestId, shop/audit.requestId, shop/orders.meta.requestId, shop/payments.requestId, "
       "shop/shipping.req",
       false},
  };
  // Each case renders a fresh window with its own calls.
  for (const auto& c : cases) {
    Calls calls;
    auto props = recording(insights(), calls);
    props.key = c.key;
    ui::TestWindow w(ui::component(TraceSetup, props));
    // The first p.meta in the summary is always the "Reads as" line.
    const auto reads = w.page.all(".key-summary > p.meta").at(0);
    EXPECT_EQ(reads.text(), c.text);
    EXPECT_EQ(reads.count("code"), c.codes);
    // Text nodes: "Reads as: " and one separator between neighbouring codes.
    std::size_t texts = 0;
    // Counting the text nodes gives one for "Reads as: " plus one separator for each gap. With 5
    // codes that is 1 + 4 = 5, and with 1 code it is 1.
    for (const auto& n : reads.child_nodes()) texts += n.is_text() ? 1 : 0;
    EXPECT_EQ(texts, c.codes) << c.text;
    // requestId misses no container, so the "Not sampled in" line is left out altogether instead
    // of shown empty.
    EXPECT_EQ(w.page.count(".key-summary > p.meta"), c.missing_line ? 2u : 1u);
    EXPECT_EQ(w.page.exists(".key-summary p.meta:contains('Not sampled in')"), c.missing_line);
  }
}

// ---- with an owner that stores the choices --------------------------------------------

struct OwnerProps {
  // The owner's four stored choices. The key signal holds a candidate id, not a name.
  ui::Signal<std::string> key_field, order_by, label, lane;
  bool operator==(const OwnerProps&) const = default;
};

// Looks up the stored key id among the candidates and passes the match, or no key, to the panel.
// Each callback writes its value back into its signal, so the owner renders again with the new
// choice.
ui::Element Owner(ui::Scope&, const OwnerProps& p) {
  // The insights are rebuilt on each render, so the candidate lookup always runs against the same
  // three keys.
  const Insights in = insights();
  std::optional<KeyCandidate> chosen;
  for (const auto& k : in.keys) {
    // No candidate matches an empty or unknown id, so chosen stays empty and the panel shows the
    // hint.
    if (k.id == p.key_field.read()) chosen = k;
  }
  // Each lambda captures its own signal by value and is not tied to the props object.
  return ui::component(TraceSetup, {.insights = in,
                                    .key = chosen,
                                    .order_by_field = p.order_by.read(),
                                    .label_field = p.label.read(),
                                    .lane_field = p.lane.read(),
                                    .on_key = [s = p.key_field](std::string v) { s.set(std::move(v)); },
                                    .on_time = [s = p.order_by](std::string v) { s.set(std::move(v)); },
                                    .on_label = [s = p.label](std::string v) { s.set(std::move(v)); },
                                    .on_lane = [s = p.lane](std::string v) { s.set(std::move(v)); }});
}

// A change reaches the screen only through the owner's signal. Clearing the key brings back the
// hint and removes the summary without leaving detached nodes.
TEST(TraceSetup, AChoiceShowsOnceTheOwnerStoresIt) {
  // All four signals start empty, which is the same as nothing chosen.
  OwnerProps state{ui::Signal<std::string>(""), ui::Signal<std::string>(""), ui::Signal<std::string>(""),
                   ui::Signal<std::string>("")};
  ui::TestWindow w(ui::component(Owner, state));
  EXPECT_TRUE(w.page.exists(".az-hint"));

  // After settle, the signal holds the id, the key option is marked and status's single evidence
  // chip replaces the hint.
  ASSERT_TRUE(list(w, KEY).change("shop/audit\x01status"));
  w.settle();
  EXPECT_EQ(state.key_field.peek(), "shop/audit\x01status");
  EXPECT_EQ(selected_texts(list(w, KEY)), Texts{"status" + kDash + "1/5 containers"});
  EXPECT_EQ(w.page.texts(".evidence > span"), Texts{"only in one container \u2014 nothing to trace across"});
  EXPECT_FALSE(w.page.exists(".az-hint"));

  // Rows and Step label take different roles here, and each stores and marks its own.
  ASSERT_TRUE(list(w, ROWS).change("step"));
  w.settle();
  ASSERT_TRUE(list(w, LABEL).change("kind"));
  w.settle();
  // Each choice landed in its own signal. Storing one did not overwrite the other.
  EXPECT_EQ(state.lane.peek(), "step");
  EXPECT_EQ(state.label.peek(), "kind");
  EXPECT_EQ(selected_texts(list(w, ROWS)).at(0).substr(0, 4), "Step");
  EXPECT_EQ(selected_texts(list(w, LABEL)).at(0).substr(0, 4), "kind");

  // Back to no key: the hint returns and the summary goes.
  ASSERT_TRUE(list(w, KEY).change(""));
  // The empty id matches no candidate, so the owner passes no key.
  w.settle();
  EXPECT_EQ(selected_texts(list(w, KEY)), Texts{"-- choose a field --"});
  EXPECT_TRUE(w.page.exists(".az-hint"));
  EXPECT_FALSE(w.page.exists(".key-summary"));
  // Removing the summary leaves no nodes detached but still held.
  EXPECT_EQ(w.page.detached_count(), 0u);
}

}  // namespace

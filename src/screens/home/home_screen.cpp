// What the workspace draws from its state: the top bar, the main area for each
// scan state and tab, the grant offer, and the side panel with one document.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screens/home/container_list.hpp"
#include "screens/home/doc_panel.hpp"
#include "screens/home/error_rules.hpp"
#include "screens/home/follow_value.hpp"
#include "screens/home/home_state.hpp"
#include "screens/home/trace_setup.hpp"
#include "screens/trace_view.hpp"
#include "services/cache.hpp"

namespace screens::home {

namespace {

namespace discover = services::discover;
namespace trace = services::trace;
using ui::el;

// ---- top bar ---------------------------------------------------------------------------------

ui::Element tab_button(const State& s, Tab tab, std::string title, std::string text) {
  // The tab reads `active_tab` while drawing, so the "active" class follows the current tab. The
  // click handler holds its own copy of the signal handle and the tab, so a click still writes the
  // shared signal after this element has been redrawn.
  return el("button")
      .cls("topbar-tab")
      .cls_if(s.active_tab.read() == tab, "active")
      .title(std::move(title))
      .text(std::move(text))
      .on_click([active_tab = s.active_tab, tab] { active_tab.set(tab); });
}

// The scan state: a refresh running, a failed refresh behind the scanned data
// shown, the sample's age, or nothing.
ui::Element scan_tag(const State& s) {
  // A running refresh comes first, so "refreshing…" hides the error of an earlier failed refresh
  // while a new one runs.
  if (s.refreshing.read()) {
    return el("span").cls("scan-state").child(el("span").cls("dot pulse")).text("refreshing\u2026");
  }
  const std::optional<std::string>& error = s.refresh_error.read();
  // The stale tag shows only while schemas are on screen (Ready). When the state is ScanFailed,
  // the main area already shows the failure itself. The full error text goes into the hover title.
  if (error && std::holds_alternative<Ready>(s.load_state.read())) {
    return el("span")
        .cls("scan-state stale")
        .title(*error)
        .child(el("span").cls("dot error"))
        .text("refresh failed \u2014 showing cached");
  }
  // With no refresh running and no error to show, the tag gives the sample's age from the stored
  // scan time. With no scan time yet, there is no tag at all.
  if (const std::optional<std::int64_t>& at = s.scanned_at.read()) {
    return el("span").cls("scan-state").text("sampled " + services::cache::age(*at));
  }
  return ui::none();
}

// `light` is read with a subscription so the icon and title follow the theme. The toggle reads the
// flag with `peek` at click time, so it flips the current value rather than the one captured when
// the bar was drawn. Rescan is a background scan (`true`): it keeps the main area as it is. The
// button is disabled while a refresh runs.
ui::Element top_bar(const State& s) {
  const bool light = s.light_mode.read();
  return el("div").cls("topbar").child(
      el("button").cls("btn btn-back").text("\u2039 Back").on_click([on_back = s.on_back] { on_back(); }),
      el("h1").text("qor-tracing"),
      el("span").cls("account-tag").text(s.account.name + "  (" + s.account.resource_group + ")"),
      el("div").cls("topbar-tabs").child(el("div").cls("topbar-group").child(
          tab_button(s, Tab::SetupTab, "Setup \u2014 what we trace on, and the containers we found", "\u2699"),
          tab_button(s, Tab::TraceTab, "Trace \u2014 follow one key value across the containers",
                     "\U0001F50E"))),
      el("div").cls("spacer"), scan_tag(s),
      el("button")
          .cls("btn")
          .disabled(s.refreshing.read())
          .text("\u21BB Rescan")
          .on_click([start_scan = s.start_scan] { start_scan(true); }),
      el("button")
          .cls("btn-theme")
          .title(light ? "Switch to dark mode" : "Switch to light mode")
          .text(light ? "\U0001F319" : "\u2600\uFE0F")
          .on_click([light_mode = s.light_mode] { light_mode.set(!light_mode.peek()); }));
}

// ---- main area -----------------------------------------------------------------------------

// After a grant that succeeded: the role is there but may not apply yet.
ui::Element granted_note(const State& s) {
  // Also a background rescan, and it is disabled while a refresh runs. This keeps a second scan
  // from starting on top of one already in progress.
  return ui::fragment(
      el("p").cls("az-hint").style("margin-top:8px;").text(
          "The Data Reader role was granted. A new role can take a few minutes to apply; "
          "rescan if access is still refused."),
      el("button")
          .cls("btn")
          .style("margin-top:8px;")
          .disabled(s.refreshing.read())
          .text("\u21BB Rescan")
          .on_click([start_scan = s.start_scan] { start_scan(true); }));
}

// Once a grant has succeeded, the note replaces the grant offer, so the user is not asked to grant
// again. Otherwise the offer appears only when `grant_hint` accepts the failure's message, which
// is a message holding GRANT_MARKER.
ui::Element failure_panel(const State& s, const std::string& message) {
  ui::Element panel = el("div").cls("panel").child(el("div").cls("az-error").text("Scan failed: " + message));
  if (s.granted.read()) {
    panel.child(granted_note(s));
    return panel;
  }
  if (!grant_hint(s.load_state.read())) return panel;
  // While a grant runs, the button is disabled and its text changes, so a second grant cannot
  // start. The handler captures a copy of the whole State.
  const bool granting = s.granting.read();
  panel.child(el("p")
                  .style("font-size:12px; color:var(--text2); margin-top:8px;")
                  .text("Cosmos data-plane access is governed by a separate SQL role assignment from ARM RBAC. "
                        "Grant yourself Built-in Data Reader on this account and retry."),
              el("button")
                  .cls("btn")
                  .style("margin-top:8px;")
                  .disabled(granting)
                  .text(granting ? "Granting..." : "Grant myself Data Reader")
                  .on_click([s] { start_grant(s); }));
  return panel;
}

// Turns the label candidates into (key, field) pairs in their ranked order. These are the same
// candidates TraceSetup offers in its lane list.
std::vector<std::pair<std::string, std::string>> lane_choices(const discover::Insights& insights) {
  std::vector<std::pair<std::string, std::string>> choices;
  for (const discover::RoleCandidate& label : insights.labels) choices.emplace_back(label.key, label.field);
  return choices;
}

// The follow panel (with a key chosen), then the running follow, the trace or the hint.
ui::Element trace_tab(const State& s, const std::optional<discover::KeyCandidate>& chosen) {
  // The follow panel appears only once a key is chosen. Following a typed value and picking a
  // value inside a trace both run `follow` on the same endpoint, so a picked value starts a new
  // follow.
  ui::Element follow_panel = ui::none();
  if (chosen) {
    follow_panel = ui::component(
        FollowValue, {.key_name = chosen->name,
                      .following = s.following.read(),
                      .recent_values = s.recent_values.read(),
                      .suggestions = s.suggestions.read(),
                      .suggesting = s.suggesting.read(),
                      .on_follow = [follow = s.follow, endpoint = s.endpoint](std::string value) {
                        follow.run(endpoint, value);
                      },
                      .on_typed = [suggest_query = s.suggest_query](std::string text) {
                        suggest_query.set(std::move(text));
                      },
                      .on_clear = [s] { clear_recent(s); }});
  }

  ui::Element below = ui::none();
  // The order of cases matters: a running follow hides any shown trace; otherwise the shown trace
  // is drawn; and the hint appears only without a key. With a key but no trace and no follow,
  // nothing is drawn below the follow panel.
  if (s.following.read()) {
    below = el("div").cls("panel").text("Following the value across containers...");
  } else if (const std::optional<platform::Shared<trace::Trace>>& shown = s.shown_trace.read()) {
    below = ui::component(
        trace_view::TraceView,
        {.trace = *shown,
         .rules = s.rules.read(),
         .lane_id = s.lane_field.read(),
         .lane_choices = lane_choices(s.insights.read()),
         .on_lane = [lane_field = s.lane_field](std::string lane) { lane_field.set(std::move(lane)); },
         .selected = s.selected_block.read(),
         .on_select = [s](std::string id) { toggle_block(s, id); },
         .on_pick_value = [follow = s.follow, endpoint = s.endpoint](std::string value) {
           follow.run(endpoint, value);
         }});
  } else if (!chosen) {
    below = el("div").cls("az-hint").text("No correlation key chosen yet \u2014 pick one in Setup \u2699 first.");
  }
  return ui::fragment(std::move(follow_panel), std::move(below));
}

// The trace set-up (with containers), the error rules and the container list.
ui::Element setup_tab(const State& s, const std::optional<discover::KeyCandidate>& chosen) {
  // TraceSetup is drawn only once schemas exist, but the error rules and the container list are
  // drawn even when the schemas are empty. Key, order-by and label changes go through `choose`,
  // which marks them as the user's. The lane has no such flag and is written directly.
  const std::vector<services::cosmos::ContainerSchema>& schemas = s.schemas.read();
  ui::Element set_up = ui::none();
  if (!schemas.empty()) {
    set_up = ui::component(
        TraceSetup,
        {.insights = s.insights.read(),
         .key = chosen,
         .order_by_field = s.order_by_field.read(),
         .label_field = s.label_field.read(),
         .lane_field = s.lane_field.read(),
         .on_key = [choice = s.key_field, by_user = s.key_by_user](std::string id) {
           choose(choice, by_user, std::move(id));
         },
         .on_time = [choice = s.order_by_field, by_user = s.order_by_by_user](std::string key) {
           choose(choice, by_user, std::move(key));
         },
         .on_label = [choice = s.label_field, by_user = s.label_by_user](std::string key) {
           choose(choice, by_user, std::move(key));
         },
         .on_lane = [lane_field = s.lane_field](std::string key) { lane_field.set(std::move(key)); }});
  }
  return ui::fragment(
      ui::fragment(std::move(set_up),
                   ui::component(ErrorRules, {.candidates = services::discover::scalar_fields(schemas),
                                              .schemas = schemas,
                                              .rules = s.rules.read(),
                                              .unsaved = s.rules_unsaved.read(),
                                              .on_change = [s](std::vector<trace::ErrorRule> rules) {
                                                save_rules(s, std::move(rules));
                                              }}),
                   ui::component(ContainerList, {.schemas = schemas, .key = chosen})),
      ui::none());
}

// `chosen` is a copy of the candidate that `key_field` names in the current insights. It stays
// empty when `key_field` names no candidate, for instance when it is "" or when a rescan dropped
// that key.
ui::Element ready_area(const State& s) {
  std::optional<discover::KeyCandidate> chosen;
  if (const discover::KeyCandidate* key = find_key(s.insights.read(), s.key_field.read())) chosen = *key;
  if (s.active_tab.read() == Tab::TraceTab) return el("div").child(trace_tab(s, chosen));
  return el("div").child(setup_tab(s, chosen));
}

// Idle, which occurs only on the first render, draws nothing.
ui::Element main_area(const State& s) {
  const LoadState& state = s.load_state.read();
  if (std::holds_alternative<Scanning>(state)) return el("div").cls("panel").text("Sampling containers...");
  if (const auto* failed = std::get_if<ScanFailed>(&state)) return failure_panel(s, std::string(failed->message));
  if (std::holds_alternative<Ready>(state)) return ready_area(s);
  return ui::none();
}

// ---- side panel ----------------------------------------------------------------------------

// The selected block, looked up in the trace as fetched; only on the trace tab.
std::optional<trace::Block> open_block(const State& s) {
  // The block is looked up in `fetched_trace`, not in the shown trace. On the setup tab the panel
  // is hidden, but the selection is kept for when the user returns to the trace tab.
  if (s.active_tab.read() != Tab::TraceTab) return std::nullopt;
  const std::optional<std::string>& id = s.selected_block.read();
  if (!id) return std::nullopt;
  const std::optional<platform::Shared<trace::Trace>>& fetched = s.fetched_trace.read();
  if (!fetched) return std::nullopt;
  // This is a linear search over every lane, and the first block whose id matches wins. The block
  // is returned as a copy.
  for (const trace::Lane& lane : (*fetched)->lanes) {
    for (const trace::Block& block : lane.blocks) {
      if (block.id == *id) return block;
    }
  }
  return std::nullopt;
}

// The container name is copied before the block is moved into the props, so `source` is never read
// from a moved-from block.
ui::Element side_panel(const State& s) {
  std::optional<trace::Block> block = open_block(s);
  if (!block) return ui::none();
  std::string source = block->container;
  return ui::component(DocPanel, {.source = std::move(source),
                                  .block = std::move(*block),
                                  .on_close = [selected_block = s.selected_block] {
                                    selected_block.set(std::nullopt);
                                  }});
}

}  // namespace

// The top bar sits above a split of the main area and the side panel. The side panel is `none`
// when no block is open.
ui::Element screen(const State& s) {
  return el("div").cls("app-shell").child(
      top_bar(s),
      el("div").cls("screen-split").child(el("div").cls("main-screen").child(main_area(s)), side_panel(s)));
}

}  // namespace screens::home

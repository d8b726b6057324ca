/*
 * Renders the scanned containers as a panel of collapsible rows, with the set of expanded paths
 * kept in a signal that ContainerList owns. Each render computes every container's path and
 * whether all are open. It then builds one ContainerRow per schema, passing whether that row is
 * open and a toggle that flips its path in the set. A row looks up the chosen key's field in its
 * own container, shows it as a chip, and marks that field in the schema table when expanded. The
 * header button opens every row, or closes them all once each is open.
 */
#include "screens/home/container_list.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace screens::home {

namespace {

using services::cosmos::ContainerSchema;
using services::cosmos::FieldInfo;
using services::discover::Binding;
using services::discover::KeyCandidate;
using ui::el;

using PathSet = std::set<std::string>;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts: types "string" and "null" with ", " give "string,
    // null", and no parts give an empty string.
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The key's field in the container with this path: the first binding there.
std::optional<std::string> bound_field(const std::optional<KeyCandidate>& key, const std::string& path) {
  // No chosen key and no binding for this container both give nothing; key_chip tells the two
  // apart by checking the key itself.
  if (!key) return std::nullopt;
  for (const Binding& b : key->bindings) {
    if (b.container == path) return b.field;
  }
  return std::nullopt;
}

ui::Element key_chip(const std::optional<KeyCandidate>& key, const std::optional<std::string>& field) {
  // A chosen key shows either its bound field or a muted "no key" for a container it has no
  // binding in.
  if (!key) return ui::none();
  if (field) return el("span").cls("chip ok").text("key: " + *field);
  return el("span").cls("chip muted").text("no key");
}

ui::Element schema_table(const ContainerSchema& s, const std::optional<std::string>& key_field) {
  // The "seen in" column shows seen_in over the sampled count, e.g. 7/20 for a field found in 7 of
  // 20 sampled documents.
  const std::string sampled = std::to_string(s.sampled_docs);
  return el("table").cls("schema-table").child(
      el("thead").child(el("tr").child(el("th").text("field"), el("th").text("type(s)"), el("th").text("seen in"),
                                       el("th").text("distinct"))),
      el("tbody").children(s.fields, [&](const FieldInfo& f) {
        // Only the field named like the key's bound field gets the key-row class; every other row
        // gets an empty class.
        const bool is_key = key_field && f.name == *key_field;
        return el("tr")
            .attr("class", is_key ? "key-row" : "")
            .child(el("td").text(f.name), el("td").text(join(f.types, ", ")),
                   el("td").text(std::to_string(f.seen_in) + "/" + sampled), el("td").text(std::to_string(f.distinct)));
      }));
}

}  // namespace

ui::Element ContainerRow(ui::Scope&, const ContainerRowProps& p) {
  const ContainerSchema& s = p.schema;
  // The path is the database and container joined by a slash, e.g. "shop/orders". It both finds
  // the key binding and is what the toggle reports.
  const std::string path = s.database + "/" + s.container;
  const std::optional<std::string> field = bound_field(p.key, path);

  // The callback is copied out of the props so that the click handler owns its own copy.
  auto toggle = p.on_toggle;
  return el("div")
      .cls(p.open ? "container-row open" : "container-row")
      .child(el("div")
                 .cls("container-head")
                 .on_click([toggle, path] { toggle(path); })
                 .child(el("span").cls("caret").text(p.open ? "\u25be" : "\u25b8"),
                        el("span").cls("container-name").text(s.database + " / " + s.container), key_chip(p.key, field),
                        el("div").cls("spacer"),
                        el("span").cls("container-meta").text(std::to_string(s.fields.size()) + " fields \u00b7 " +
                                                              std::to_string(s.sampled_docs) + " sampled")),
             ui::when(p.open, [&] { return schema_table(s, field); }));
}

ui::Element ContainerList(ui::Scope& cx, const ContainerListProps& p) {
  auto open_containers = cx.use_signal(PathSet{});

  if (p.schemas.empty()) {
    return el("div").cls("panel").text("No databases/containers found in this account.");
  }

  const PathSet& open = open_containers.read();
  std::vector<std::string> paths;
  paths.reserve(p.schemas.size());
  // Starts true and drops to false at the first listed container missing from the open set; open
  // paths of containers no longer listed do not count.
  bool all_open = true;
  for (const ContainerSchema& s : p.schemas) {
    paths.push_back(s.path());
    if (!open.contains(paths.back())) all_open = false;
  }

  auto toggle = [open_containers](std::string path) {
    open_containers.modify([&](PathSet& set) {
      // erase returns 0 when the path was not open, so the first click inserts it and a second
      // click removes it.
      if (!set.erase(path)) set.insert(std::move(path));
    });
  };
  // all_open and paths are captured from this render, so the button acts on what it showed: with 3
  // containers and 2 open, it opens all 3.
  auto expand_or_collapse = [open_containers, all_open, paths] {
    open_containers.set(all_open ? PathSet{} : PathSet(paths.begin(), paths.end()));
  };

  std::vector<ui::Element> rows;
  rows.reserve(p.schemas.size());
  for (std::size_t i = 0; i < p.schemas.size(); ++i) {
    // Each row is keyed by its path; paths[i] belongs to schemas[i].
    rows.push_back(ui::component(ContainerRow, {.schema = p.schemas[i],
                                                .key = p.key,
                                                .open = open.contains(paths[i]),
                                                .on_toggle = toggle})
                       .key(paths[i]));
  }

  return el("div").cls("panel").child(
      el("div").cls("panel-head").child(
          el("h3").text("Containers"), el("span").cls("chip muted").text(std::to_string(p.schemas.size()) + " sampled"),
          el("div").cls("spacer"),
          el("button").cls("btn").text(all_open ? "Collapse all" : "Expand all").on_click(expand_or_collapse)),
      el("div").cls("container-list").children(std::move(rows)));
}

}  // namespace screens::home

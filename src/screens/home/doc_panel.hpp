#pragma once
// The side panel with the document behind the selected card: label, source,
// time, the indented JSON with its line and byte count, close and copy.
#include <string>

#include "services/trace_records.hpp"
#include "ui/ui.hpp"

namespace screens::home {

struct DocPanelProps {
  std::string source;             // the line under the title (the block's container path)
  services::trace::Block block;   // the selected block
  ui::Callback<void()> on_close;  // close the panel
  bool operator==(const DocPanelProps&) const = default;
};

ui::Element DocPanel(ui::Scope& cx, const DocPanelProps& props);

}  // namespace screens::home

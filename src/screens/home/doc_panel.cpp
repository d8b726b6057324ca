#include "screens/home/doc_panel.hpp"

namespace screens::home {

ui::Element DocPanel(ui::Scope&, const DocPanelProps&) { return ui::el("div"); }

}  // namespace screens::home

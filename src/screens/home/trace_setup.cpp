#include "screens/home/trace_setup.hpp"

namespace screens::home {

ui::Element TraceSetup(ui::Scope&, const TraceSetupProps&) { return ui::el("div"); }

}  // namespace screens::home

#include "screens/home/container_list.hpp"

namespace screens::home {

ui::Element ContainerList(ui::Scope&, const ContainerListProps&) { return ui::el("div"); }

ui::Element ContainerRow(ui::Scope&, const ContainerRowProps&) { return ui::el("div"); }

}  // namespace screens::home

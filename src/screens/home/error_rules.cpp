#include "screens/home/error_rules.hpp"

namespace screens::home {

ui::Element ErrorRules(ui::Scope&, const ErrorRulesProps&) { return ui::el("div"); }

}  // namespace screens::home

namespace screens::home {

void commit(const std::vector<services::trace::ErrorRule>&, const ui::Signal<std::string>&,
            const ui::Signal<std::string>&, const std::string&,
            const ui::Callback<void(std::vector<services::trace::ErrorRule>)>&) {}

}  // namespace screens::home

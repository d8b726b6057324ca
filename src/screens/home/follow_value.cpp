#include "screens/home/follow_value.hpp"

namespace screens::home {

ui::Element FollowValue(ui::Scope&, const FollowValueProps&) { return ui::el("div"); }

}  // namespace screens::home

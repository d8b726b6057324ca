#pragma once
// The banner that tells of a newer version, at the top of a window.
#include "ui/ui.hpp"
#include "update_check.hpp"

// "qor-tracing {version} is available (you have 0.1.14)." with a download
// link and a close button, which sets `dismissed`.
ui::Element update_banner(const update_check::UpdateInfo& info, ui::Signal<bool> dismissed);

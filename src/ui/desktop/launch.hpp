#pragma once
// Starting the desktop: the logger, GTK, the first window and the main loop.
#include <functional>

#include "ui/desktop/window.hpp"
#include "ui/element.hpp"

namespace ui::desktop {

// A window's content: the component tree that `make_root` makes, rendered in
// that window and fed with its page's events.
Mount component_tree(std::function<Element()> make_root);

// Sets the log levels from SPDLOG_LEVEL (spdlog's syntax), opens the first
// window with `mount` as its content and runs the main loop on the calling
// thread until the last window has been closed. Returns 1 without a display.
int launch(const WindowConfig& config, const Mount& mount);

}  // namespace ui::desktop

/*
 * Turns a function that builds a component tree into a window's content, and starts the desktop
 * program: log levels from the environment, the display, the first window, then the main loop
 * until it returns.
 */
#include "ui/desktop/launch.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include <cstdio>

#include "ui/root.hpp"

namespace ui::desktop {
namespace {

class Tree final : public Content {
 public:
  Tree(Window& window, Element root) : root_(window, std::move(root)) {}
  // The window calls this once it has loaded a fresh page, so the whole tree is sent to the new
  // page again.
  void page_reloaded() override { root_.rebuild_page(); }

 private:
  Root root_;
};

}  // namespace

Mount component_tree(std::function<Element()> make_root) {
  // `make_root` runs anew each time a window mounts this content, so every window gets its own
  // tree.
  return [make_root = std::move(make_root)](Window& window) -> std::unique_ptr<Content> {
    return std::make_unique<Tree>(window, make_root());
  };
}

int launch(const WindowConfig& config, const Mount& mount) {
  spdlog::cfg::load_env_levels();
  if (!init()) {
    std::fprintf(stderr, "qor-tracing: cannot open the display\n");
    return 1;
  }
  open_window(config, mount);
  run();
  return 0;
}

}  // namespace ui::desktop

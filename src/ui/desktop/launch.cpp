#include "ui/desktop/launch.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include <cstdio>

namespace ui::desktop {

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

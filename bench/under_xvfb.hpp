#pragma once
// A benchmark that needs a real window starts itself again under a virtual
// display (and a session bus of its own) when it has no display.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench_support {

// Returns only when this process already has a display (or is the re-run);
// otherwise it becomes the re-run, or reports why it could not and returns false.
inline bool under_display(int argc, char** argv, const char* name) {
  if (std::getenv("DISPLAY") != nullptr || std::getenv("QOR_BENCH_UNDER_XVFB") != nullptr) return true;
  setenv("QOR_BENCH_UNDER_XVFB", "1", 1);
  std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                                   std::filesystem::canonical("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  execvp("xvfb-run", cargs.data());
  std::fprintf(stderr, "%s: xvfb-run: ", name);
  std::perror(nullptr);
  return false;
}

}  // namespace bench_support

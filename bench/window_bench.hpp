#pragma once
// What the benchmarks of real windows share: starting again under a virtual
// display, and reading the processes' resident memory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

// VmRSS of a process in KiB; 0 when it is gone.
inline long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The parent of a process and its name (as the kernel shortens it); 0 and ""
// when it is gone.
struct ProcessEntry {
  pid_t parent = 0;
  std::string name;
};
inline ProcessEntry process_entry(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 2));
  char state;
  ProcessEntry entry;
  rest >> state >> entry.parent;
  entry.name = text.substr(open + 1, close - open - 1);
  return entry;
}

}  // namespace bench_support

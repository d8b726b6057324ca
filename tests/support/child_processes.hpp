#pragma once
// The child processes of this test process, and whether a process runs, read from /proc.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

// Children of this process; finished ones that nobody has reaped yet are left
// out when `running_only` is set.
inline std::vector<pid_t> child_processes(bool running_only = false) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string content;
    if (!std::getline(stat, content)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
    auto close = content.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(content.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != ::getpid()) continue;
    if (running_only && state == 'Z') continue;
    children.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return children;
}

// True while `pid` runs: a process that has ended, reaped or not, does not count.
inline bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return false;
  auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

// Children of this process that are not among `earlier`.
inline std::vector<pid_t> new_child_processes(const std::vector<pid_t>& earlier) {
  std::vector<pid_t> added;
  for (pid_t pid : child_processes()) {
    if (std::find(earlier.begin(), earlier.end(), pid) == earlier.end()) added.push_back(pid);
  }
  return added;
}

}  // namespace test_support

/*
 * Finds the home, config and data directories: an absolute XDG variable wins, else a fixed
 * subfolder of home, which comes from $HOME or the password database.
 */
#include "platform/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace platform::dirs {
namespace {

std::optional<std::filesystem::path> absolute_var(const char* name) {
  const char* v = std::getenv(name);
  // Unset, empty and relative values all count as absent; e.g. XDG_DATA_HOME=share makes data()
  // fall back to ~/.local/share.
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::filesystem::path> home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::filesystem::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> config() {
  if (auto p = absolute_var("XDG_CONFIG_HOME")) return p;
  if (auto h = home()) return *h / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> data() {
  if (auto p = absolute_var("XDG_DATA_HOME")) return p;
  if (auto h = home()) return *h / ".local" / "share";
  return std::nullopt;
}

}  // namespace platform::dirs

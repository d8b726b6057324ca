#pragma once
// The user's directories, looked up as the XDG base-directory rules say.
#include <filesystem>
#include <optional>

namespace platform::dirs {

// $HOME, or the password database's home directory; none when neither is known.
std::optional<std::filesystem::path> home();

// $XDG_CONFIG_HOME when it is an absolute path, else .config under the home directory.
std::optional<std::filesystem::path> config();

// $XDG_DATA_HOME when it is an absolute path, else .local/share under the home directory.
std::optional<std::filesystem::path> data();

}  // namespace platform::dirs

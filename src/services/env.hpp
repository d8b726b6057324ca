#pragma once
// The process search path: the login shell's, then the inherited one, then a
// fixed list of common tool folders. Set once at start-up, before any thread
// or window exists, so that every child process (above all `az`) finds its tools.
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace services::env {

inline constexpr std::array<std::string_view, 7> FALLBACK_PATH_DIRS{
    "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// Where developer tool chains install per-user command-line tools, under the home directory.
inline constexpr std::string_view USER_TOOLS_DIR = ".local/bin";

// The shell asked when SHELL is unset or not valid Unicode.
inline constexpr std::string_view DEFAULT_SHELL = "/bin/zsh";

// The one command given to the login shell.
inline constexpr std::string_view LOGIN_PATH_COMMAND = "printf '%s' \"$PATH\"";

// How long start-up waits for the login shell before it kills it and goes on without its path.
inline constexpr std::chrono::milliseconds LOGIN_SHELL_LIMIT{5000};

// Replaces PATH with the merged search path. Never fails and reports nothing.
void adopt_login_path();

// The same with another limit for the login shell (tests).
void adopt_login_path(std::chrono::milliseconds shell_limit);

// Splits each source at ':', trims each piece, drops empty pieces and every
// repeat of a piece already kept (exact byte comparison), and joins with ':'.
std::string merge_search_path(const std::vector<std::string_view>& sources);

}  // namespace services::env

#pragma once
// Whole-file reading and crash-safe replacement of the program's own files.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::files {

// The whole content of a regular file. The error is `no_such_file_or_directory`
// when there is no file at `path` (or a parent folder is missing).
std::expected<std::string, std::error_code> read(const std::filesystem::path& path);

// True when the error of `read` means that there is no file at all.
bool is_missing(const std::error_code&);

// Replaces the content of `path` with `bytes` through a temporary file in the
// same folder, flushed to disk and renamed over the target, so that a crash or
// a full disk leaves either the old or the new content whole. An existing
// file's permission bits are kept; a new file gets 0666 less the umask. When
// `path` is a symbolic link, the file it points to is replaced. False on any
// failure, in which case the target is untouched and no temporary file remains.
bool replace(const std::filesystem::path& path, std::string_view bytes);

// Renames `path` to "<path>.<tag>-<UTC time>" (with "-2", "-3", ... appended
// when that name is taken; an existing file is never overwritten) and returns
// the new name, or none when the rename failed.
std::optional<std::filesystem::path> move_aside(const std::filesystem::path& path, std::string_view tag);

}  // namespace platform::files

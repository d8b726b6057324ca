#pragma once
// Whole-file reading, crash-safe replacement and locking of the program's own files.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::files {

// The whole content of a regular file. The error is `no_such_file_or_directory`
// when there is no file at `path` (or a parent folder is missing).
std::expected<std::string, std::error_code> read(const std::filesystem::path& path);

// True when the error of `read` means that there is no file at all.
bool is_missing(const std::error_code&);

// Creates `dir` and every missing folder above it, each readable by the owner
// only (0700). Folders that exist keep their modes. False when `dir` is not a
// folder afterwards.
bool create_private_folders(const std::filesystem::path& dir);

// Replaces the content of `path` with `bytes` through a temporary file in the
// same folder, flushed to disk and renamed over the target, so that a crash, a
// full disk or the file-size limit leaves either the old or the new content
// whole. An existing file's permission bits are kept; a new file gets 0600.
// When `path` is a symbolic link, the file it points to is replaced. On any
// failure the target is untouched, no temporary file remains, and the error is
// that of the step that failed (`permission_denied` for a folder that cannot be
// written, `no_space_on_device`, `file_too_large`).
//
// Temporary files of this function that a crash left in the folder, older
// than STALE_TEMPORARY, are removed.
std::expected<void, std::error_code> replace(const std::filesystem::path& path, std::string_view bytes);
inline constexpr std::chrono::seconds STALE_TEMPORARY{60};

// A write past the file-size limit ends the process with SIGXFSZ while that
// signal has its default action. This ignores it (unless the process already
// chose another action), so that such a write fails with `file_too_large`
// instead. The program does it first thing at start-up, before any library
// writes a file of its own (the web engine grows shared-memory files in the
// program's process); `replace` does it too, for callers that start elsewhere.
void ignore_file_size_signal();

// Renames `path` to "<path>.<tag>-<UTC time>" (with "-2", "-3", ... appended
// when that name is taken; an existing file is never overwritten) and returns
// the new name, or the error of the rename.
std::expected<std::filesystem::path, std::error_code> move_aside(const std::filesystem::path& path,
                                                                 std::string_view tag);

// An exclusive lock on the lock file "<path>.lock" beside a file, shared with
// every process of the program; released when the Lock goes.
class Lock {
 public:
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  ~Lock();

 private:
  friend std::expected<Lock, std::error_code> lock(const std::filesystem::path&, std::chrono::milliseconds);
  explicit Lock(int fd) : fd_(fd) {}
  int fd_;
};

// How long the program waits for another window or process to finish its change of a file.
inline constexpr std::chrono::milliseconds LOCK_WAIT{2000};

// Takes the lock of `path` (the lock file is created 0600 when missing), waiting
// at most `wait` for its holder. The folder of `path` must exist. One holder per
// process at a time: taking a lock that the same process already holds waits
// like any other taker. A lock file that is no regular file (a pipe, a device,
// a symbolic link) is never waited on, nor read or written. The error tells why
// the lock was not had: `is_held` and `is_not_a_file` below, or the system's
// error of opening the lock file (`permission_denied` in a folder that cannot
// be written).
std::expected<Lock, std::error_code> lock(const std::filesystem::path& path, std::chrono::milliseconds wait = LOCK_WAIT);

// True when the error of `lock` means that another holder kept the lock for the whole wait.
bool is_held(const std::error_code&);
// True when the error of `lock` means that the lock file is no regular file.
bool is_not_a_file(const std::error_code&);

}  // namespace platform::files

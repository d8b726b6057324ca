#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::files {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::system_category()}; }

// The errors of `lock` that are not a system call's own.
std::error_code held() { return std::make_error_code(std::errc::resource_unavailable_try_again); }
std::error_code not_a_file() { return std::make_error_code(std::errc::invalid_argument); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  void release() { fd_ = -1; }
  // Closes now and reports whether the close succeeded (it may report a late write error).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes a rename inside `dir` durable; a failure only weakens durability, so it is ignored.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Temporary files are named "." + the target's name + ".tmp-<process id>-<count>".
constexpr std::string_view TEMPORARY_MARK = ".tmp-";

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_temporary_name(std::string_view name) {
  if (!name.starts_with('.')) return false;
  const std::size_t mark = name.rfind(TEMPORARY_MARK);
  if (mark == std::string_view::npos || mark < 2) return false;  // no target name before the mark
  std::string_view numbers = name.substr(mark + TEMPORARY_MARK.size());
  const std::size_t dash = numbers.find('-');
  return dash != std::string_view::npos && all_digits(numbers.substr(0, dash)) && all_digits(numbers.substr(dash + 1));
}

// Removes what writers that died mid-write left in `dir`. A temporary file of a
// write still under way elsewhere is younger than STALE_TEMPORARY, and stays.
void remove_stale_temporaries(const fs::path& dir) {
  const std::time_t cutoff = std::time(nullptr) - STALE_TEMPORARY.count();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& name = it->path();
    if (!is_temporary_name(name.filename().string())) continue;
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < cutoff) ::unlink(name.c_str());
  }
}

// Creates a fresh file beside `target` that no other writer uses; -1 on failure.
int create_temporary(const fs::path& dir, const std::string& base, fs::path& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = dir / ("." + base + std::string(TEMPORARY_MARK) + std::to_string(::getpid()) + "-" +
                  std::to_string(counter++));
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Waits for the lock on `fd` in the kernel's queue of its takers, so that a
// taker that keeps coming back cannot shut this one out, and gives up after
// `wait`. The wait runs on a thread of its own through a second descriptor of
// the same open file: a lock that it takes after this side has given up (and
// closed `fd`) goes again when that descriptor, then the last one, is closed.
bool wait_for_lock(int fd, std::chrono::milliseconds wait) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    bool over = false;
    bool locked = false;
  };
  const int queued = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (queued < 0) return false;
  auto state = std::make_shared<Wait>();
  try {
    std::thread([state, queued] {
      int result;
      do {
        result = ::flock(queued, LOCK_EX);
      } while (result != 0 && errno == EINTR);
      ::close(queued);  // a lock taken stays with `fd` while that is open
      std::lock_guard guard(state->mutex);
      state->over = true;
      state->locked = result == 0;
      state->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    ::close(queued);
    return false;
  }
  std::unique_lock guard(state->mutex);
  return state->done.wait_for(guard, wait, [&] { return state->over; }) && state->locked;
}

// Renames without ever replacing an existing file.
bool rename_no_replace(const fs::path& from, const fs::path& to, bool& taken) {
  taken = false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // The file system cannot rename exclusively; a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
  }
  taken = errno == EEXIST;
  return false;
}

}  // namespace

void ignore_file_size_signal() {
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;  // someone else's choice
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

std::expected<std::string, std::error_code> read(const fs::path& path) {
  // Non-blocking, so that a pipe or device at the path cannot stall the caller.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

bool is_missing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool create_private_folders(const fs::path& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) create_private_folders(parent);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return fs::is_directory(dir, ec);
}

std::expected<void, std::error_code> replace(const fs::path& path, std::string_view bytes) {
  ignore_file_size_signal();
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path real = fs::canonical(path, ec);
    if (!ec) target = real;
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  remove_stale_temporaries(dir);

  fs::path temporary;
  Fd fd(create_temporary(dir, target.filename().string(), temporary));
  if (fd.get() < 0) return std::unexpected(last_error());

  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd.get(), st.st_mode & 07777);

  std::error_code failure;
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) failure = last_error();
  if (!fd.close() && !failure) failure = last_error();
  if (!failure && ::rename(temporary.c_str(), target.c_str()) != 0) failure = last_error();
  if (failure) {
    ::unlink(temporary.c_str());
    return std::unexpected(failure);
  }
  sync_folder(dir);
  return {};
}

std::expected<fs::path, std::error_code> move_aside(const fs::path& path, std::string_view tag) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);

  const std::string base = path.string() + "." + std::string(tag) + "-" + stamp;
  for (int n = 1; n <= 1000; ++n) {
    fs::path name = n == 1 ? base : base + "-" + std::to_string(n);
    bool taken = false;
    if (rename_no_replace(path, name, taken)) {
      sync_folder(name.parent_path().empty() ? fs::path(".") : name.parent_path());
      return name;
    }
    if (!taken) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

Lock::Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

std::expected<Lock, std::error_code> lock(const fs::path& path, std::chrono::milliseconds wait) {
  fs::path file = path;
  file += ".lock";
  // Non-blocking and not through a link, so that a pipe or a device put there
  // cannot stall the caller; anything but a regular file is refused.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (fd.get() < 0) return std::unexpected(errno == ELOOP || errno == EISDIR ? not_a_file() : last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file());
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(last_error());
    if (!wait_for_lock(fd.get(), wait)) return std::unexpected(held());
  }
  const int locked = fd.get();
  fd.release();
  return Lock(locked);
}

bool is_held(const std::error_code& error) { return error == held(); }

bool is_not_a_file(const std::error_code& error) { return error == not_a_file(); }

}  // namespace platform::files

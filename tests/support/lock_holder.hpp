#pragma once
// Another copy of the program, as far as a lock is concerned: a child process
// that holds the lock of a file (the lock file that platform::files::lock
// takes, "<path>.lock") until release() or the end of the object.
//
//   test_support::LockHolder other(history::path());   // held once this returns
//   ...                                                // changes wait, then give up
//   other.release();                                   // the child has ended
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& path) {
    const std::string lock_file = path.string() + ".lock";
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(hold, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // Only calls that are safe after a fork of a threaded process. Every
      // descriptor but the two pipe ends goes first: an inherited one of a lock
      // file, such as a taker's that waits on a thread of the parent, would keep
      // that taker's lock alive in this process once the taker has it.
      const unsigned low = std::min(ready[1], hold[0]), high = std::max(ready[1], hold[0]);
      ::close_range(3, low - 1, 0);
      ::close_range(low + 1, high - 1, 0);
      ::close_range(high + 1, ~0u, 0);
      const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      const char held = 1;
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      char ignored;
      while (::read(hold[0], &ignored, 1) > 0) {
      }
      ::_exit(0);  // the lock goes with the process
    }
    ::close(ready[1]);
    ::close(hold[0]);
    release_ = hold[1];
    char held = 0;
    const bool locked = ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    if (!locked) {
      release();
      throw std::runtime_error("the child could not take the lock of " + lock_file);
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { release(); }

  // Lets go of the lock; the child has ended when this returns.
  void release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace test_support

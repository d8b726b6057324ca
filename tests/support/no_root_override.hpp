#pragma once
// While it lives, the calling thread goes without root's override of file
// permissions, so that a folder without write permission cannot be written by
// it, as for any other user. Tests may run as root; other threads keep what
// they had, and for a user without the override nothing changes.
//
//   fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
//   test_support::WithoutRootOverride as_a_user;
//   ... a write into `folder` now fails with "Permission denied"
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace test_support {

class WithoutRootOverride {
 public:
  WithoutRootOverride() {
    // The raw calls change the calling thread only (as the kernel defines them).
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) reduced[cap / 32].effective &= ~(1u << (cap % 32));
    changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  WithoutRootOverride(const WithoutRootOverride&) = delete;
  WithoutRootOverride& operator=(const WithoutRootOverride&) = delete;
  ~WithoutRootOverride() {
    if (changed_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

}  // namespace test_support

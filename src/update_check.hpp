#pragma once
// Asks the maker's update endpoint whether a newer version exists.
#include <optional>
#include <string>
#include <string_view>

#include "rt/task.hpp"

inline constexpr std::string_view CURRENT_VERSION = "0.1.14";

namespace update_check {

struct UpdateInfo {
  std::string version, tag, url;
  bool operator==(const UpdateInfo&) const = default;
};

bool is_newer(std::string_view published, std::string_view current);

// Waits 3 s, then asks the maker's download server (the build's update host).
rt::Task<std::optional<UpdateInfo>> check();

// The same against another server root ("https://host:port"), for tests.
rt::Task<std::optional<UpdateInfo>> check_at(std::string origin);

}  // namespace update_check

#pragma once
// A private home and configuration folder for one test: HOME and
// XDG_CONFIG_HOME point into a fresh temporary folder while the object lives;
// the variables are restored and the folder removed afterwards.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

class TempConfig {
 public:
  TempConfig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(home());
    save("HOME");
    save("XDG_CONFIG_HOME");
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  }
  TempConfig(const TempConfig&) = delete;
  TempConfig& operator=(const TempConfig&) = delete;
  ~TempConfig() {
    restore("HOME", home_);
    restore("XDG_CONFIG_HOME", xdg_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  // The configuration folder that XDG_CONFIG_HOME names (not created beforehand).
  std::filesystem::path config() const { return root_ / "config"; }

 private:
  void save(const char* name) {
    const char* v = ::getenv(name);
    (std::string(name) == "HOME" ? home_ : xdg_) = v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  std::filesystem::path root_;
  std::optional<std::string> home_, xdg_;
};

}  // namespace test_support

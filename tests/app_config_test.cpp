// Start-up settings: the log filter and the window configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app.hpp"

namespace {

// Var saves an environment variable's value when it is constructed, and on destruction restores
// that value or unsets the variable if it had none. A test can therefore change the variable
// freely. Only the name pointer is kept, so the string it points to must outlive the guard.
class Var {
 public:
  explicit Var(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~Var() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }
  // Returns nullopt for an unset variable and an empty string for one set to "". The log filter
  // cases need that difference.
  std::optional<std::string> get() const {
    const char* v = std::getenv(name_);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(LogFilter, DefaultOnlyWhenUnreadable) {
  Var filter("SPDLOG_LEVEL");
  struct Case {
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {std::nullopt, "info,http=warn,curl=warn,openssl=warn"},
      {std::string("debug\xff"), "info,http=warn,curl=warn,openssl=warn"},
      {std::string(""), ""},
      {std::string("trace,http=debug"), "trace,http=debug"},
      {std::string("nonsense"), "nonsense"},
  };
  // Each case sets or unsets SPDLOG_LEVEL and then calls ensure_log_filter. The expected values
  // show that the default filter replaces only an unset value or one ending in byte 0xff. An empty
  // value and unrecognised text such as "nonsense" are left exactly as written.
  for (const auto& c : cases) {
    if (c.before) setenv("SPDLOG_LEVEL", c.before->c_str(), 1);
    else unsetenv("SPDLOG_LEVEL");
    ensure_log_filter();
    EXPECT_EQ(filter.get(), c.after);
  }
}

TEST(WindowConfig, TitleSizeAndDataFolder) {
  Var data("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", "/tmp/qor-data-home", 1);
  const auto config = window_config("qor-tracing 0.1.14");
  EXPECT_EQ(config.title, "qor-tracing 0.1.14");
  EXPECT_EQ(config.width, 1100);
  EXPECT_EQ(config.height, 760);
  // data_dir is XDG_DATA_HOME joined with "qor-tracing", so "/tmp/qor-data-home" gives
  // "/tmp/qor-data-home/qor-tracing".
  EXPECT_EQ(config.data_dir, "/tmp/qor-data-home/qor-tracing");

  // Every window has the same size and folder; only the title differs.
  auto account = window_config(account_window_title("prod"));
  // Copying the first title over lets one operator== check every other field at once.
  account.title = config.title;
  EXPECT_EQ(account, config);
}

TEST(WindowConfig, WithoutALocalDataFolderTheWorkingDirectoryHoldsIt) {
  // With no data home, web_data_folder falls back to "." joined with "qor-tracing".
  EXPECT_EQ(web_data_folder(std::nullopt), std::filesystem::path(".") / "qor-tracing");
  EXPECT_EQ(web_data_folder(std::filesystem::path("/x/share")), "/x/share/qor-tracing");
}

TEST(WindowTitles, AccountNameStandsUnchanged) {
  EXPECT_EQ(first_window_title(), "qor-tracing 0.1.14");
  EXPECT_EQ(account_window_title("prod-east"), "qor-tracing 0.1.14 \u2014 prod-east");
  // Markup, ampersands and leading or trailing blanks come through without escaping or trimming,
  // and an empty name still gets the dash separator.
  EXPECT_EQ(account_window_title(" <b>a & b</b> "), "qor-tracing 0.1.14 \u2014  <b>a & b</b> ");
  EXPECT_EQ(account_window_title(""), "qor-tracing 0.1.14 \u2014 ");
}

}  // namespace

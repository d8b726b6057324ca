#include "support/fake_sign_in.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace test_support {
namespace {

void write(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FakeSignIn::FakeSignIn() {
  char tmpl[] = "/tmp/qor-signin-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("fake sign-in: no temporary folder");
  dir_ = tmpl;
  if (const char* p = std::getenv("PATH")) {
    had_path_ = true;
    old_path_ = p;
  }
  setenv("PATH", (dir_ + ":" + (had_path_ ? old_path_ : "/usr/bin:/bin")).c_str(), 1);
  answer("az", "az-token", 3600);
  answer("azd", "azd-token", 3600);
}

FakeSignIn::~FakeSignIn() {
  if (had_path_) setenv("PATH", old_path_.c_str(), 1);
  else unsetenv("PATH");
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void FakeSignIn::install(std::string_view tool) {
  const std::string t(tool);
  const std::string path = dir_ + "/" + t;
  // Logs the call, then answers from <tool>.out / <tool>.err / <tool>.status.
  write(path, "#!/bin/sh\n"
              "d='" + dir_ + "'\n"
              "printf '%s\\n' \"$*\" >> \"$d/" + t + ".calls\"\n"
              "/bin/cat \"$d/" + t + ".out\"\n"
              "/bin/cat \"$d/" + t + ".err\" >&2\n"
              "exit $(/bin/cat \"$d/" + t + ".status\")\n");
  chmod(path.c_str(), 0755);
}

void FakeSignIn::answer(std::string_view tool, std::string_view token, std::int64_t expires_in_s) {
  nlohmann::json out;
  if (tool == "az") {
    out = {{"accessToken", token}, {"expires_on", now_s() + expires_in_s}, {"tokenType", "Bearer"},
           {"subscription", "00000000-0000-0000-0000-000000000000"}, {"tenant", "tenant"}};
  } else {
    std::time_t t = static_cast<std::time_t>(now_s() + expires_in_s);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    out = {{"token", token}, {"expiresOn", buf}};
  }
  answer_raw(tool, out.dump());
}

void FakeSignIn::answer_raw(std::string_view tool, std::string_view output) {
  const std::string base = dir_ + "/" + std::string(tool);
  install(tool);
  write(base + ".out", output);
  write(base + ".err", "");
  write(base + ".status", "0");
}

void FakeSignIn::fail(std::string_view tool, std::string_view error_output) {
  const std::string base = dir_ + "/" + std::string(tool);
  install(tool);
  write(base + ".out", "");
  write(base + ".err", error_output);
  write(base + ".status", "1");
}

void FakeSignIn::remove(std::string_view tool) {
  std::error_code ec;
  std::filesystem::remove(dir_ + "/" + std::string(tool), ec);
}

void FakeSignIn::isolate() { setenv("PATH", dir_.c_str(), 1); }

std::vector<std::string> FakeSignIn::calls(std::string_view tool) const {
  std::vector<std::string> out;
  std::ifstream f(dir_ + "/" + std::string(tool) + ".calls");
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

}  // namespace test_support

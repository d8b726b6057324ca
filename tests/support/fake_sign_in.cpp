#include "support/fake_sign_in.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/az_command_lines.hpp"

namespace test_support {
namespace {

void write(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// Seconds since the Unix epoch, used for absolute expiry times.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const std::vector<std::string>& FakeSignIn::scopes() {
  static const std::vector<std::string> list{"http://127.0.0.1/.default", "https://localhost/.default"};
  return list;
}

FakeSignIn::FakeSignIn() {
  // The azd stand-in logs the call, then answers from azd.out, azd.err and azd.status.
  const std::string script = (az_.folder() / "bin" / "azd").string();
  // The folder path is placed inside single quotes, so it must not itself contain a single quote.
  write(script, "#!/bin/sh\n"
                "d='" + az_.folder().string() + "'\n"
                "printf '%s\\n' \"$*\" >> \"$d/azd.calls\"\n"
                "/bin/cat \"$d/azd.out\"\n"
                "/bin/cat \"$d/azd.err\" >&2\n"
                "exit $(/bin/cat \"$d/azd.status\")\n");
  // Without the executable bit, a PATH lookup would not run the script.
  chmod(script.c_str(), 0755);
  answer("az", "az-token", 3600);
  answer("azd", "azd-token", 3600);
}

std::string FakeSignIn::azd_file(std::string_view suffix) const {
  return (az_.folder() / ("azd." + std::string(suffix))).string();
}

void FakeSignIn::az_reply(testsupport::AzReply reply) {
  for (const auto& scope : scopes()) az_.answer(testsupport::az_lines::cosmos_token(scope), reply);
}

void FakeSignIn::azd_reply(std::string_view out, std::string_view err, int status) {
  write(azd_file("out"), out);
  write(azd_file("err"), err);
  write(azd_file("status"), std::to_string(status));
}

void FakeSignIn::answer(std::string_view tool, std::string_view token, std::int64_t expires_in_s) {
  if (tool == "az") {
    // expires_on is absolute: at now 1000 with expires_in_s 3600 it is 4600, and a negative
    // expires_in_s gives a token that has already expired.
    nlohmann::json out = {{"accessToken", token},
                          {"expires_on", now_s() + expires_in_s},
                          {"expiresOn", "2000-01-01 00:00:00.000000"},  // ignored beside expires_on
                          {"subscription", "00000000-0000-0000-0000-000000000000"},
                          {"tenant", "00000000-0000-0000-0000-000000000000"},
                          {"tokenType", "Bearer"}};
    az_reply(testsupport::az_ok(out.dump()));
  } else {
    std::time_t t = static_cast<std::time_t>(now_s() + expires_in_s);
    char buf[32];
    // UTC in ISO form, such as 2024-05-01T10:00:00Z; that is 20 characters plus the terminator,
    // well within buf.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    azd_reply(nlohmann::json{{"token", token}, {"expiresOn", buf}}.dump(), "", 0);
  }
}

void FakeSignIn::answer_raw(std::string_view tool, std::string_view output) {
  if (tool == "az") az_reply(testsupport::az_ok(std::string(output)));
  else azd_reply(output, "", 0);
}

void FakeSignIn::fail(std::string_view tool, std::string_view error_output) {
  if (tool == "az") az_reply(testsupport::az_fails(std::string(error_output)));
  else azd_reply("", error_output, 1);
}

void FakeSignIn::remove(std::string_view tool) {
  if (tool == "az") {
    az_.remove_cli();
  } else {
    std::error_code ec;
    // The error_code keeps a second removal, or a missing file, from throwing.
    std::filesystem::remove(az_.folder() / "bin" / "azd", ec);
  }
}

// PATH is replaced for the rest of the process; nothing here restores it.
void FakeSignIn::isolate() { setenv("PATH", (az_.folder() / "bin").c_str(), 1); }

std::vector<std::string> FakeSignIn::calls(std::string_view tool) const {
  std::vector<std::string> out;
  if (tool == "az") {
    for (const auto& args : az_.calls()) {
      std::string line;
      // Arguments are joined with single spaces and no quoting, so an argument that contains a
      // space reads the same as two arguments.
      for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
  } else {
    // With no calls yet there is no azd.calls file, so the list comes back empty.
    std::ifstream f(azd_file("calls"));
    for (std::string line; std::getline(f, line);) out.push_back(line);
  }
  return out;
}

}  // namespace test_support

/*
 * AzScenario builds a private temporary folder whose bin holds a link named az to the build's
 * fixture executable and whose tools holds links to a few system tools found on the original PATH,
 * then sets PATH to just those two folders and QOR_AZ_SCENARIO to the folder. Tests register
 * replies per exact argument list with answer(), which rewrites answers.json each time; calls()
 * and process_events() read calls.jsonl and processes.jsonl back from the same folder. The
 * destructor restores both variables and deletes the folder; because the environment is
 * process-wide, scenarios must not overlap.
 */
#include "support/az_fixture.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace test_support {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// nullopt marks a variable that was unset, as distinct from one set to an empty value, so
// restore_env can unset it again instead of setting "".
std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// The first executable `name` in the folders of `path` (a PATH value).
std::optional<fs::path> find_in(const std::string& path, const std::string& name) {
  // Splits on ':' and skips empty entries: "/usr/bin::/bin" tries /usr/bin, then /bin; with a
  // trailing ':' the last pass has start equal to size, an empty folder, and start then passes
  // size and ends the loop.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    if (!folder.empty()) {
      const fs::path candidate = fs::path(folder) / name;
      std::error_code ec;
      // The error_code keeps a missing or unreadable folder from throwing; access with X_OK also
      // requires execute permission.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

fs::path make_temp_folder() {
  // mkdtemp replaces the six X's in the buffer itself and creates the folder, so the edited
  // pattern is the path returned.
  std::string pattern = (fs::temp_directory_path() / "qor-az-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

// QOR_AZ_FIXTURE is a macro supplied by the build, giving the fixture executable's path.
fs::path AzScenario::executable() { return QOR_AZ_FIXTURE; }

// Tools missing from the original PATH are skipped without error, so code that needs one fails
// only when it runs it.
const std::vector<std::string> AzScenario::SYSTEM_TOOLS = {"node", "npm", "sh", "flock", "openssl", "dbus-daemon"};

// The saved values are read in the initializer list, before the body overwrites both variables.
AzScenario::AzScenario()
    : folder_(make_temp_folder()), saved_path_(get_env("PATH")), saved_scenario_(get_env("QOR_AZ_SCENARIO")) {
  fs::create_directory(folder_ / "bin");
  fs::create_symlink(executable(), folder_ / "bin" / "az");
  fs::create_directory(folder_ / "tools");
  for (const std::string& tool : SYSTEM_TOOLS) {
    if (auto found = find_in(saved_path_.value_or(""), tool)) fs::create_symlink(*found, folder_ / "tools" / tool);
  }
  // Writes an empty answer list so answers.json exists before any answer() call.
  write_answers();
  // bin comes first and nothing else from the system path remains, so az resolves to the link.
  const std::string path = (folder_ / "bin").string() + ":" + (folder_ / "tools").string();
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("QOR_AZ_SCENARIO", folder_.c_str(), 1);
}

AzScenario::~AzScenario() {
  restore_env("PATH", saved_path_);
  restore_env("QOR_AZ_SCENARIO", saved_scenario_);
  // Errors while deleting are swallowed so the destructor never throws.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// A single reply is stored as a list of one.
void AzScenario::answer(const AzArgs& args, AzReply reply) { answer(args, std::vector<AzReply>{std::move(reply)}); }

void AzScenario::answer(const AzArgs& args, std::vector<AzReply> replies) {
  // An earlier answer for identical arguments is replaced, not kept beside the new one, so the
  // last call wins and the entry moves to the end.
  std::erase_if(answers_, [&](const auto& a) { return a.first == args; });
  answers_.emplace_back(args, std::move(replies));
  write_answers();
}

void AzScenario::write_answers() const {
  json list = json::array();
  for (const auto& [args, replies] : answers_) {
    json r = json::array();
    for (const auto& reply : replies) {
      json one = {{"stdout", reply.out},           {"stderr", reply.err},
                  {"exit", reply.exit},            {"delay_ms", reply.delay_ms},
                  {"signal", reply.signal},        {"break_cli", reply.break_cli}};
      // The descendant object is written only when set; every other key appears in each reply.
      if (const auto& d = reply.descendant) {
        one["descendant"] = {{"hold_ms", d->hold_ms}, {"err_bytes", d->err_bytes}, {"own_group", d->own_group}};
      }
      r.push_back(std::move(one));
    }
    list.push_back({{"args", args}, {"replies", r}});
  }
  // Written aside and renamed, so a running stand-in never reads half a file.
  const fs::path target = folder_ / "answers.json";
  const fs::path aside = folder_ / "answers.json.new";
  {
    // The inner scope closes the stream, flushing it, before the rename.
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << json{{"answers", list}}.dump(2);
  }
  // Both files are in the same folder, so the rename replaces the target in one step.
  fs::rename(aside, target);
}

std::vector<AzArgs> AzScenario::calls() const {
  std::vector<AzArgs> result;
  // A missing file gives an empty result; unlike process_events, a malformed line makes
  // json::parse throw.
  std::ifstream in(folder_ / "calls.jsonl", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) result.push_back(json::parse(line).get<AzArgs>());
  }
  return result;
}

std::vector<AzProcessEvent> AzScenario::process_events(const std::string& what) const {
  std::vector<AzProcessEvent> events;
  std::ifstream in(folder_ / "processes.jsonl", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a malformed line yields a discarded value, which is not an object and
    // is skipped.
    const json event = json::parse(line, nullptr, false);
    if (!event.is_object()) continue;  // a line being written just now
    // Missing keys fall back to "" or zero.
    AzProcessEvent e{event.value("what", ""), event.value("pid", 0), event.value("monotonic_ms", std::int64_t{0}),
                     event.value("bytes", std::int64_t{0})};
    // An empty what returns every event.
    if (what.empty() || e.what == what) events.push_back(std::move(e));
  }
  return events;
}

void AzScenario::remove_cli() {
  std::error_code ignored;
  // With PATH limited to bin and tools, az can then no longer be found; a file already gone is
  // ignored.
  fs::remove(folder_ / "bin" / "az", ignored);
}

void AzScenario::make_cli_unexecutable() {
  remove_cli();
  const fs::path az = folder_ / "bin" / "az";
  // The temporary stream is flushed and closed at the end of this statement, before permissions
  // drop the execute bits, so az is found but cannot be run.
  std::ofstream(az) << "#!/bin/sh\n";
  fs::permissions(az, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace test_support

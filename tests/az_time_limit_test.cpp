// Every waited `az` run has a time limit: an `az` that never answers is
// stopped with what it started, and the operation's failure names the command
// and the time. The limit never signals a process group that is not the run's.
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/az.hpp"
#include "support/az_command_lines.hpp"
#include "support/az_fixture.hpp"
#include "support/child_processes.hpp"

namespace {

using namespace std::chrono_literals;
namespace az = services::az;
namespace lines = test_support::az_lines;
using test_support::az_ok;
using test_support::AzReply;
using test_support::AzScenario;

// Writes nothing and waits an hour, beside a process of its own that waits as long.
AzReply never_answers() { return az_ok("").delayed(3'600'000).leaves({.hold_ms = 3'600'000}); }

// True once every process that the stand-in's runs left behind has ended.
bool left_nothing_behind(const AzScenario& cli) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    bool any = false;
    for (const auto& d : cli.process_events("descendant")) any = any || test_support::process_running(d.pid);
    if (!any) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

const az::CosmosAccount kAccount{"acct-1", "rg-1", "https://acct-1.documents.azure.com:443/", "sub-1"};

class AzTimeLimit : public ::testing::Test {
 protected:
  void TearDown() override { az::set_run_time_limit(az::RUN_TIME_LIMIT); }
  AzScenario cli;
};

TEST_F(AzTimeLimit, AnAzThatNeverAnswersIsStoppedAndNamed) {
  const std::string subscriptions = R"([{"id":"s1","name":"Prod"},{"id":"s2","name":"Dev"}])";
  const std::string one_account =
      R"([{"name":"orders","resourceGroup":"rg","documentEndpoint":"https://orders.documents.azure.com:443/"}])";
  // Where commands that answer run before the one that never does, the limit
  // leaves them time to answer on a loaded machine.
  struct Case {
    std::string what;
    std::chrono::milliseconds limit;
    std::function<void()> answer;  // the scenario; one of its commands never answers
    std::function<void()> check;   // what the operation makes of it
  };
  const Case cases[] = {
      // Not an answer about the sign-in, so not "Not signed in".
      {"account show", 300ms,
       [&] { cli.answer(lines::account_show, never_answers()); },
       [] {
         EXPECT_EQ(az::check_login(),
                   az::AzLoginState(az::CheckTimedOut{"az account show timed out after 300 ms"}));
       }},
      {"token request", 3s,
       [&] {
         cli.answer(lines::account_show, az_ok(R"({"id":"s1","name":"Dev subscription"})"));
         cli.answer(lines::token, never_answers());
       },
       [] {
         EXPECT_EQ(az::check_login(), az::AzLoginState(az::TokenError{
                                          "Dev subscription", "az account get-access-token timed out after 3 s"}));
       }},
      {"subscription list", 300ms,
       [&] { cli.answer(lines::subscription_list, never_answers()); },
       [] {
         EXPECT_EQ(az::list_cosmos_accounts(), std::unexpected(std::string("az account list timed out after 300 ms")));
       }},
      {"one subscription's accounts", 3s,
       [&] {
         cli.answer(lines::subscription_list, az_ok(subscriptions));
         cli.answer(lines::account_list("s1"), never_answers());
         cli.answer(lines::account_list("s2"), az_ok(one_account));
       },
       [] {
         auto scan = az::list_cosmos_accounts();
         ASSERT_TRUE(scan) << scan.error();
         EXPECT_EQ(scan->skipped, (std::vector<az::SubscriptionError>{
                                      {"Prod", "s1", "az cosmosdb list timed out after 3 s", false}}));
         ASSERT_EQ(scan->accounts.size(), 1u);
         EXPECT_EQ(scan->accounts[0].subscription_id, "s2");
       }},
      {"signed-in user", 300ms,
       [&] { cli.answer(lines::user, never_answers()); },
       [] {
         EXPECT_EQ(az::grant_self_cosmos_data_reader(kAccount),
                   std::unexpected(std::string("az ad signed-in-user show timed out after 300 ms")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    az::set_run_time_limit(c.limit);
    c.answer();
    c.check();
    EXPECT_TRUE(left_nothing_behind(cli)) << "a process that the hung run started outlived its time limit";
  }
  // On a loaded machine a run may be stopped before it started its own; not all of them.
  EXPECT_FALSE(cli.process_events("descendant").empty());
}

// ---- a group number taken by another process ------------------------------------------
//
// A run whose `az` has ended while something it started, having left its
// process group, still holds the pipes: the limit comes while that number is
// free for another process to take, unless the ended `az` is still unreaped.
// Inside a PID namespace of its own the test can ask for the number to be
// handed out next, so that an unrelated process group gets it if it is free.

// Set in the copy of this test program that runs inside the namespace: the
// file it reports to.
constexpr const char* INSIDE = "QOR_PID_NAMESPACE_REPORT";

void report(const std::string& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

// Asks for `pid` to be the next process number of this namespace.
bool next_pid_is(pid_t pid) {
  std::ofstream next("/proc/sys/kernel/ns_last_pid");
  next << (pid - 1);
  next.flush();
  return next.good();
}

// A process of a group of its own that waits to be killed, numbered `pid` if
// that number is free; its number.
pid_t start_unrelated_group(pid_t pid) {
  if (!next_pid_is(pid)) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    for (;;) ::pause();
  }
  return child;
}

void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void inside_the_namespace(const std::string& report_file) {
  report(report_file, "entered");
  if (!next_pid_is(::getpid() + 100)) {
    report(report_file, std::string("skip: process numbers cannot be chosen here (ns_last_pid: ") +
                            std::strerror(errno) + ")");
    return;
  }
  AzScenario cli;
  // The run's az ends at once; what it started leaves the group and holds the
  // pipes well past the limit.
  cli.answer(lines::subscription_list, az_ok("[]").leaves({.hold_ms = 10'000, .own_group = true}));
  az::set_run_time_limit(4s);
  std::expected<az::AccountScan, std::string> scan;
  std::atomic<bool> over{false};
  std::thread run([&] {
    scan = az::list_cosmos_accounts();
    over = true;
  });

  // Once the run's az has ended, and while the run waits for its limit, an
  // unrelated process group tries to take its number.
  pid_t leader = 0;
  for (int i = 0; i < 1000 && leader == 0; ++i) {
    if (auto ended = cli.process_events("ended"); !ended.empty()) leader = ended[0].pid;
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_GT(leader, 0) << "the run's az never ended";
  pid_t unrelated = -1;
  bool taken = false;
  for (int attempt = 0; attempt < 100 && !taken && !over; ++attempt) {
    if (unrelated > 0) stop(unrelated);
    std::this_thread::sleep_for(20ms);
    unrelated = start_unrelated_group(leader);
    taken = unrelated == leader && !over;
  }
  report(report_file, taken ? "the number was taken during the run" : "the number stayed with the ended az");
  run.join();
  az::set_run_time_limit(az::RUN_TIME_LIMIT);
  EXPECT_EQ(scan, std::unexpected(std::string("az account list timed out after 4 s")));

  // The unrelated process is still there: the limit signalled nothing of it.
  if (unrelated > 0) {
    EXPECT_EQ(::waitpid(unrelated, nullptr, WNOHANG), 0) << "the time limit killed an unrelated process group";
    stop(unrelated);
  }
  // Now that the run is over its number is free, so the test could have seen the fault.
  const pid_t later = start_unrelated_group(leader);
  EXPECT_EQ(later, leader) << "the number of the ended run stayed taken after the run";
  if (later > 0) stop(later);
}

TEST(AzTimeLimitGroups, AGroupNumberTakenByAnotherProcessIsNeverSignalled) {
  if (const char* report_file = std::getenv(INSIDE)) {
    inside_the_namespace(report_file);
    return;
  }
  gchar* found = g_find_program_in_path("unshare");
  const std::string unshare = found != nullptr ? found : "";
  g_free(found);
  if (unshare.empty()) GTEST_SKIP() << "no unshare program to make a private PID namespace with";

  const std::string report_file =
      (std::filesystem::temp_directory_path() / ("qor-pidns-" + std::to_string(::getpid()))).string();
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=AzTimeLimitGroups.AGroupNumberTakenByAnotherProcessIsNeverSignalled";
  // A user namespace lets anyone make one; as root a PID namespace alone may do.
  std::vector<std::vector<std::string>> ways = {{unshare, "--user", "--map-root-user", "--pid", "--fork", self, filter}};
  if (::geteuid() == 0) ways.push_back({unshare, "--pid", "--fork", self, filter});
  std::string why;
  for (const auto& way : ways) {
    std::filesystem::remove(report_file);
    ::setenv(INSIDE, report_file.c_str(), 1);
    auto ran = platform::process::run(way);
    ::unsetenv(INSIDE);
    std::ifstream in(report_file);
    std::vector<std::string> lines_read;
    for (std::string line; std::getline(in, line);) lines_read.push_back(line);
    std::filesystem::remove(report_file);
    if (!ran) {
      why = ran.error().message;
      continue;
    }
    if (lines_read.empty()) {
      why = platform::text::trim(ran->err).empty() ? "unshare " + ran->describe() : std::string(platform::text::trim(ran->err));
      continue;
    }
    if (lines_read.size() > 1 && lines_read[1].starts_with("skip: ")) GTEST_SKIP() << lines_read[1].substr(6);
    EXPECT_TRUE(ran->success()) << ran->out << ran->err;
    for (const auto& line : lines_read) std::cout << "[ inside   ] " << line << "\n";
    return;
  }
  GTEST_SKIP() << "no private PID namespace here: " << why;
}

}  // namespace

// The `az` stand-in itself: answers, sequences, unknown command lines, the call
// log, the process it may leave behind, and the PATH it lives on.
#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/az_fixture.hpp"

namespace {

using test_support::AzReply;
using test_support::AzScenario;
using test_support::az_ok;

// The captured stdout, stderr and the raw wait status, not yet decoded into an exit code.
struct Ran {
  std::string out, err;
  int status = 0;
};

// Starts `az` through PATH, the way the program does.
Ran run_az(std::vector<std::string> args) {
  // argv points into program and into args, so both must stay alive until g_spawn_sync returns.
  // The trailing nullptr ends the list.
  std::vector<char*> argv;
  std::string program = "az";
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // G_SPAWN_SEARCH_PATH resolves "az" through PATH, which the scenario has rewritten. The call
  // blocks until the child exits and both pipes are closed.
  bool started = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                              &status, &error);
  EXPECT_TRUE(started) << (error ? error->message : "");
  if (error) g_error_free(error);
  // If the spawn failed, out and err stay null and become empty strings.
  Ran ran{out ? out : "", err ? err : "", status};
  g_free(out);
  g_free(err);
  return ran;
}

// A signal death gives -1, which never equals a real exit code.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(AzFixture, AnswersExactArgumentListsAndLogsThem) {
  AzScenario az;
  az.answer({"account", "show"}, AzReply{"{\"name\":\"n\"}", "warn", 3});
  Ran shown = run_az({"account", "show"});
  EXPECT_EQ(shown.out, "{\"name\":\"n\"}");
  EXPECT_EQ(shown.err, "warn");
  EXPECT_EQ(exit_code(shown.status), 3);

  // An argument list with no scripted answer exits with 2 and names the arguments as a JSON array
  // on stderr. It is still logged.
  Ran unknown = run_az({"account", "show", "--extra"});
  EXPECT_EQ(exit_code(unknown.status), 2);
  EXPECT_NE(unknown.err.find("az fixture: no answer for [\"account\",\"show\",\"--extra\"]"), std::string::npos)
      << unknown.err;

  std::vector<test_support::AzArgs> expected = {{"account", "show"}, {"account", "show", "--extra"}};
  EXPECT_EQ(az.calls(), expected);
}

TEST(AzFixture, RepliesInTurnThenRepeatsTheLast) {
  AzScenario az;
  // Replies are used in turn, and the last one repeats once the list runs out.
  az.answer({"x"}, std::vector<AzReply>{az_ok("one"), az_ok("two")});
  EXPECT_EQ(run_az({"x"}).out, "one");
  EXPECT_EQ(run_az({"x"}).out, "two");
  EXPECT_EQ(run_az({"x"}).out, "two");
}

TEST(AzFixture, SignalAndBrokenCli) {
  AzScenario az;
  az.answer({"die"}, az_ok("").dies_of(SIGTERM));
  Ran died = run_az({"die"});
  EXPECT_TRUE(WIFSIGNALED(died.status));
  EXPECT_EQ(WTERMSIG(died.status), SIGTERM);

  az.answer({"break"}, az_ok("ok").then_break_cli());
  EXPECT_EQ(run_az({"break"}).out, "ok");
  // then_break_cli deletes bin/az after the reply has been given.
  EXPECT_FALSE(std::filesystem::exists(az.folder() / "bin" / "az"));
}

TEST(AzFixture, ALeftBehindProcessWritesAfterTheReplyAndTellsTheLog) {
  AzScenario az;
  // The reply comes first. A descendant then keeps the pipes open for 300 ms and writes 200000
  // bytes of 'x' to stderr, and run_az collects all of it.
  az.answer({"login"}, test_support::az_fails("ERROR: no browser\n").leaves({.hold_ms = 300, .err_bytes = 200'000}));
  Ran ran = run_az({"login"});  // reads until the descendant lets go of the pipes
  EXPECT_EQ(exit_code(ran.status), 1);
  EXPECT_TRUE(ran.err.starts_with("ERROR: no browser\nxxx")) << ran.err.substr(0, 40);
  EXPECT_EQ(ran.err.size(), std::string("ERROR: no browser\n").size() + 200'000);

  const auto events = az.process_events();
  std::vector<std::string> what;
  for (const auto& e : events) what.push_back(e.what);
  // The log records the parent's run, the descendant's start, the parent's end and finally the
  // descendant's end with its byte count.
  ASSERT_EQ(what, (std::vector<std::string>{"run", "descendant", "ended", "descendant ended"}));
  EXPECT_EQ(events[0].pid, events[2].pid);
  EXPECT_NE(events[1].pid, events[0].pid);
  EXPECT_EQ(events[1].pid, events[3].pid);
  EXPECT_EQ(events[3].bytes, 200'000);
  // The lower bound of 250 leaves some margin below the 300 ms hold.
  EXPECT_GE(events[3].monotonic_ms - events[1].monotonic_ms, 250);  // held for its 300 ms
  EXPECT_EQ(az.process_events("ended").size(), 1u);
}

TEST(AzFixture, PathHoldsTheStandInAndAFewSystemToolsOnly) {
  std::string before = g_getenv("PATH");
  {
    AzScenario az;
    const std::string bin = (az.folder() / "bin").string(), tools = (az.folder() / "tools").string();
    // PATH is exactly bin followed by tools, and tools may hold only entries named in
    // SYSTEM_TOOLS. Removing the scripted az therefore leaves no az on PATH at all.
    EXPECT_EQ(std::string(g_getenv("PATH")), bin + ":" + tools);
    for (const auto& entry : std::filesystem::directory_iterator(tools)) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(std::find(AzScenario::SYSTEM_TOOLS.begin(), AzScenario::SYSTEM_TOOLS.end(), name),
                AzScenario::SYSTEM_TOOLS.end())
          << name;
    }
    // Once the stand-in is gone, no other az is found.
    az.remove_cli();
    gchar* found = g_find_program_in_path("az");
    EXPECT_EQ(found, nullptr) << found;
    g_free(found);
  }
  EXPECT_EQ(std::string(g_getenv("PATH")), before);
}

TEST(AzFixture, RestoresTheEnvironment) {
  std::string before = g_getenv("PATH");
  {
    AzScenario az;
    // While the scenario lives, PATH starts with its bin folder and QOR_AZ_SCENARIO names its
    // folder. Both are restored or unset when it is destroyed.
    EXPECT_EQ(std::string(g_getenv("PATH")).rfind((az.folder() / "bin").string() + ":", 0), 0u);
    EXPECT_EQ(std::string(g_getenv("QOR_AZ_SCENARIO")), az.folder().string());
  }
  EXPECT_EQ(std::string(g_getenv("PATH")), before);
  EXPECT_EQ(g_getenv("QOR_AZ_SCENARIO"), nullptr);
}

}  // namespace

// The `az` stand-in itself: answers, sequences, unknown command lines, the call log.
#include <glib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/az_fixture.hpp"

namespace {

using testsupport::AzReply;
using testsupport::AzScenario;
using testsupport::az_ok;

struct Ran {
  std::string out, err;
  int status = 0;
};

// Starts `az` through PATH, the way the program does.
Ran run_az(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string program = "az";
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  bool started = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                              &status, &error);
  EXPECT_TRUE(started) << (error ? error->message : "");
  if (error) g_error_free(error);
  Ran ran{out ? out : "", err ? err : "", status};
  g_free(out);
  g_free(err);
  return ran;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(AzFixture, AnswersExactArgumentListsAndLogsThem) {
  AzScenario az;
  az.answer({"account", "show"}, AzReply{"{\"name\":\"n\"}", "warn", 3});
  Ran shown = run_az({"account", "show"});
  EXPECT_EQ(shown.out, "{\"name\":\"n\"}");
  EXPECT_EQ(shown.err, "warn");
  EXPECT_EQ(exit_code(shown.status), 3);

  Ran unknown = run_az({"account", "show", "--extra"});
  EXPECT_EQ(exit_code(unknown.status), 2);
  EXPECT_NE(unknown.err.find("az fixture: no answer for [\"account\",\"show\",\"--extra\"]"), std::string::npos)
      << unknown.err;

  std::vector<testsupport::AzArgs> expected = {{"account", "show"}, {"account", "show", "--extra"}};
  EXPECT_EQ(az.calls(), expected);
}

TEST(AzFixture, RepliesInTurnThenRepeatsTheLast) {
  AzScenario az;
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
  EXPECT_FALSE(std::filesystem::exists(az.folder() / "bin" / "az"));
}

TEST(AzFixture, RestoresTheEnvironment) {
  std::string before = g_getenv("PATH");
  {
    AzScenario az;
    EXPECT_EQ(std::string(g_getenv("PATH")).rfind((az.folder() / "bin").string() + ":", 0), 0u);
    EXPECT_EQ(std::string(g_getenv("QOR_AZ_SCENARIO")), az.folder().string());
  }
  EXPECT_EQ(std::string(g_getenv("PATH")), before);
  EXPECT_EQ(g_getenv("QOR_AZ_SCENARIO"), nullptr);
}

}  // namespace

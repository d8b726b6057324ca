// The search path set at start-up, with real shells and a temporary home folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "services/env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::env::adopt_login_path;
using services::env::merge_search_path;

namespace {

// This is the list the search path ends with after the login and process paths. The expectations
// append the temporary home's .local/bin to it.
const std::string FALLBACK = "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// Keeps one environment variable and puts it back afterwards.
class SavedVar {
 public:
  explicit SavedVar(const char* name) : name_(name) {
    // An unset variable is kept as nullopt rather than as an empty string, so the destructor can
    // unset it again instead of leaving it set to nothing.
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedVar() {
    if (value_) setenv(name_, value_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is stored. The string literals passed in by LoginPath last for the whole
  // program.
  const char* name_;
  std::optional<std::string> value_;
};

class LoginPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes the process id and the test name, so parallel runs and separate
    // tests each get their own home.
    home_ = fs::temp_directory_path() / ("qor-env-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Anything left behind by an earlier run that was interrupted is removed before the folder is
    // created again.
    fs::remove_all(home_);
    fs::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    // Unsetting ZDOTDIR, BASH_ENV and ENV keeps zsh, bash and sh from reading start-up files
    // anywhere other than the temporary HOME.
    unsetenv("ZDOTDIR");
    unsetenv("BASH_ENV");
    unsetenv("ENV");
  }
  void TearDown() override { fs::remove_all(home_); }

  void write(const std::string& name, const std::string& text, bool executable = false) {
    std::ofstream(home_ / name) << text;
    // Only scripts meant to run get mode 0755. The "not executable" case below relies on a script
    // that is written without it.
    if (executable) chmod((home_ / name).c_str(), 0755);
  }
  std::string read(const std::string& name) {
    std::ifstream in(home_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string tools() const { return (home_ / ".local/bin").string(); }
  static std::string path() { return std::getenv("PATH"); }

  fs::path home_;
  // These members are constructed before SetUp runs, so saved_home_ captures the real HOME before
  // SetUp replaces it. Their destructors restore every variable after TearDown.
  SavedVar saved_path_{"PATH"}, saved_shell_{"SHELL"}, saved_home_{"HOME"}, saved_zdotdir_{"ZDOTDIR"},
      saved_bash_env_{"BASH_ENV"}, saved_env_{"ENV"};
};

// A worked case: "/a: : /b::/a" splits into "/a", " ", "/b", "", "/a". The blank and empty pieces
// are dropped, and the repeated /a is dropped too, which leaves "/a:/b".
TEST(MergeSearchPath, TrimsDropsEmptiesAndKeepsFirstOccurrence) {
  struct Case {
    std::vector<std::string_view> sources;
    std::string merged;
  } cases[] = {
      {{"/a: : /b::/a"}, "/a:/b"},
      {{"/a: : /b::/a", "/c:/b", "/a:/d"}, "/a:/b:/c:/d"},
      {{"/usr/bin/", "/usr/bin"}, "/usr/bin/:/usr/bin"},        // no normalisation
      {{"/my tools :\t/x\n"}, "/my tools:/x"},                   // blanks inside stay
      {{"\u00a0/nbsp\u2003:/x"}, "/nbsp:/x"},                    // Unicode white space
      {{"", "", ":::"}, ""},
      {{"/A:/a"}, "/A:/a"},                                      // case counts
      {{std::string_view("/n\0ul:/ok", 9)}, "/ok"},              // a NUL cannot be set
  };
  for (const auto& c : cases) EXPECT_EQ(merge_search_path(c.sources), c.merged);
}

TEST_F(LoginPath, LoginPathComesFirstThenProcessPathThenFallbacks) {
  setenv("SHELL", "/bin/bash", 1);
  setenv("PATH", "/proc/one:/b:/usr/bin", 1);
  write(".bash_profile", "PATH='/a: : /b::/a'\n");
  adopt_login_path();
  // Worked example: the login path gives /a:/b; the process path adds /proc/one and /usr/bin,
  // since /b is already present; the fallbacks then skip /usr/bin, which has already appeared, and
  // tools() comes last.
  EXPECT_EQ(path(), "/a:/b:/proc/one:/usr/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/bin:/usr/sbin:/sbin:" +
                        tools());
}

TEST_F(LoginPath, ShellGetsExactlyTheTwoArguments) {
  setenv("SHELL", (home_ / "shell.sh").c_str(), 1);
  setenv("PATH", "/usr/bin:/bin", 1);
  // The script writes its argument count and its first two arguments to $HOME/args. It then prints
  // a path with blanks on both sides, and those are trimmed to /from-shell.
  write("shell.sh", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" > \"$HOME/args\"\nprintf ' /from-shell \\n'\n", true);
  adopt_login_path();
  EXPECT_EQ(read("args"), "2\n-lc\nprintf '%s' \"$PATH\"\n");
  EXPECT_EQ(path(), "/from-shell:/usr/bin:/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/sbin:/sbin:" + tools());
}

TEST_F(LoginPath, ProfileOutputBeforeThePathEndsUpInTheFirstPiece) {
  setenv("SHELL", "/bin/bash", 1);
  setenv("PATH", "/usr/bin", 1);
  write(".bash_profile", "printf 'Welcome back '\nPATH='/a:/b'\n");
  adopt_login_path();
  // Text the profile prints before the path is not separated from it, so the first piece becomes
  // "Welcome back /a".
  EXPECT_EQ(path().substr(0, 20), "Welcome back /a:/b:/");
}

TEST_F(LoginPath, FailingShellsContributeNothing) {
  // With PATH unset, no process path contributes anything, so every failing shell must leave
  // exactly the fallbacks followed by tools().
  const std::string fallback_and_tools = FALLBACK + ":" + tools();
  struct Case {
    const char* name;
    std::string script;  // empty: SHELL names no program
  } cases[] = {
      {"missing", ""},
      {"status 1", "#!/bin/sh\nprintf '/from-shell'\nexit 1\n"},
      {"killed", "#!/bin/sh\nprintf '/from-shell'\nkill -9 $$\n"},
      {"blank output", "#!/bin/sh\nprintf ' \\n\\t '\n"},
      {"not executable", "#!/bin/sh\nprintf '/from-shell'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("PATH");
    const fs::path shell = home_ / "shell.sh";
    // The previous case's script is removed first, so "missing" really finds no program, and no
    // case inherits another case's file.
    fs::remove(shell);
    if (!c.script.empty()) write("shell.sh", c.script, std::string_view(c.name) != "not executable");
    setenv("SHELL", shell.c_str(), 1);
    adopt_login_path();
    EXPECT_EQ(path(), fallback_and_tools);
  }
}

TEST_F(LoginPath, UnsetOrUnreadableShellMeansZsh) {
  // zsh reads .zprofile of the home folder in a login shell.
  write(".zprofile", "PATH=/zsh-login\n");
  setenv("PATH", "/usr/bin", 1);
  unsetenv("SHELL");
  adopt_login_path();
  // With SHELL unset, the login shell is zsh, and the path from .zprofile comes first.
  EXPECT_EQ(path(), "/zsh-login:/usr/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/bin:/usr/sbin:/sbin:" + tools());

  setenv("PATH", "/usr/bin", 1);
  // A single byte that is not valid UTF-8 makes SHELL unreadable, and that is handled the same way
  // as an unset SHELL.
  setenv("SHELL", "/bin/b\xff" "ash", 1);
  adopt_login_path();
  EXPECT_EQ(path().substr(0, 10), "/zsh-login");
}

TEST_F(LoginPath, UnreadableProcessPathAddsNothing) {
  setenv("SHELL", (home_ / "shell.sh").c_str(), 1);
  write("shell.sh", "#!/bin/sh\nprintf '/from-shell'\n", true);
  setenv("PATH", "/ok:/b\xff" "ad", 1);
  adopt_login_path();
  // The one unreadable entry drops the whole process path, so /ok is missing as well.
  EXPECT_EQ(path(), "/from-shell:" + FALLBACK + ":" + tools());
}

TEST_F(LoginPath, InvalidUtf8FromTheShellBecomesReplacementCharacters) {
  setenv("SHELL", (home_ / "shell.sh").c_str(), 1);
  write("shell.sh", "#!/bin/sh\nprintf '/caf\\351:/x'\n", true);
  unsetenv("PATH");
  adopt_login_path();
  // The 11 bytes are "/caf" (4), U+FFFD in UTF-8 (3) and ":/x:" (4).
  EXPECT_EQ(path().substr(0, 11), "/caf\uFFFD:/x:");
}

TEST_F(LoginPath, SlowShellIsKilledWithWhatItStarted) {
  setenv("SHELL", (home_ / "shell.sh").c_str(), 1);
  setenv("PATH", "/usr/bin:/bin", 1);
  // The script starts a background sleeper, records its pid and then waits for it, so it runs far
  // longer than the 300 ms allowed below.
  write("shell.sh", "#!/bin/sh\n/bin/sleep 60 &\necho $! > \"$HOME/sleeper\"\nprintf '/late'\nwait\n", true);
  const auto start = std::chrono::steady_clock::now();
  adopt_login_path(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // The "/late" that was printed is discarded, and only the process path and the fallbacks remain.
  EXPECT_EQ(path(), "/usr/bin:/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/sbin:/sbin:" + tools());

  // The sleeper went with the shell (it may linger briefly as a zombie of init).
  const pid_t sleeper = std::stoi(read("sleeper"));
  bool gone = false;
  // This polls up to 100 times, 20 ms apart, which is about two seconds. The sleeper counts as
  // gone when its stat file cannot be read or its state field is Z.
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string line;
    // The state field comes straight after the parenthesised command name, so ") Z " picks out a
    // zombie.
    gone = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(LoginPath, HomeFolderWithInvalidUtf8IsDecodedLossily) {
  setenv("SHELL", "/nonexistent/shell", 1);
  unsetenv("PATH");
  setenv("HOME", "/home/j\xf6rg", 1);
  adopt_login_path();
  // The home folder's invalid byte also comes out as U+FFFD in the tools directory that is
  // appended last.
  EXPECT_EQ(path(), FALLBACK + ":/home/j\uFFFDrg/.local/bin");
}

}  // namespace

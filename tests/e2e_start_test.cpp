// The program itself, started the way a user starts it, under a file-size limit
// of one block (`ulimit -f 1`): its first window maps, and the program is still
// running afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/az_command_lines.hpp"
#include "support/az_fixture.hpp"
#include "support/e2e.hpp"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace lines = test_support::az_lines;

// The program, started in a process group of its own with SIGXFSZ at its
// default action and the given file-size limit; its standard error is kept.
class Program {
 public:
  Program(const std::vector<std::string>& extra_env, rlim_t file_size_limit) {
    std::vector<std::string> env = extra_env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = QOR_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = file_size_limit;

    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe after a fork of a threaded process.
      ::setpgid(0, 0);
      ::signal(SIGXFSZ, SIG_DFL);  // an ignored signal would stay ignored across exec
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::dup2(err[1], 2);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(err[1]);
    err_ = err[0];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (running()) ::kill(-pid_, SIGTERM);
    if (pid_ > 0 && !status_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::kill(-pid_, SIGKILL);  // whatever it started and left behind
    if (err_ >= 0) ::close(err_);
  }

  pid_t pid() const { return pid_; }

  bool running() {
    errors();  // so that a full pipe never stalls it
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }

  // How it ended, for a failure message.
  std::string ending() {
    if (running()) return "still running";
    if (!status_) return "never started";
    if (WIFSIGNALED(*status_)) return "ended by signal " + std::to_string(WTERMSIG(*status_));
    return "exited with status " + std::to_string(WEXITSTATUS(*status_));
  }

  // What it wrote to standard error so far.
  const std::string& errors() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(err_, buffer, sizeof buffer)) > 0;) errors_.append(buffer, static_cast<std::size_t>(n));
    return errors_;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::optional<int> status_;
  std::string errors_;
};

// A property of an X window as text ("" when it has none).
std::string text_property(Display* display, ::Window window, const char* name, Atom type) {
  Atom property = XInternAtom(display, name, False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (actual == type && format == 8) out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

long pid_property(Display* display, ::Window window) {
  Atom property = XInternAtom(display, "_NET_WM_PID", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (actual == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

// The mapped top-level window of process `pid` titled `title`, if there is one.
std::optional<::Window> mapped_window(Display* display, pid_t pid, const std::string& title) {
  ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<::Window> found;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (pid_property(display, children[i]) != pid) continue;
    if (text_property(display, children[i], "_NET_WM_NAME", utf8) == title) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Writes what the X server shows of `window` to <build>/snapshots/<name>.png.
void snapshot(::Window window, const std::string& name) {
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), window);
  if (foreign == nullptr) return;
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(foreign, 0, 0, gdk_window_get_width(foreign), gdk_window_get_height(foreign));
  g_object_unref(foreign);
  if (shot == nullptr) return;
  const fs::path dir = fs::path(QOR_BINARY_DIR) / "snapshots";
  fs::create_directories(dir);
  gdk_pixbuf_save(shot, (dir / (name + ".png")).c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
}

TEST(ProgramStart, UnderAOneBlockFileSizeLimitTheWindowOpensAndTheProgramLivesOn) {
  e2e::Session session;  // a private home and configuration for the program too
  test_support::AzScenario cli;
  cli.answer(lines::account_show, test_support::az_fails("ERROR: Please run 'az login' to setup account.\n"));
  // The login shell that start-up asks for its search path: a stand-in that answers with the inherited one.
  const fs::path shell = session.home() / "login-shell";
  std::ofstream(shell) << "#!/bin/sh\nprintf '%s' \"$PATH\"\n";
  fs::permissions(shell, fs::perms::owner_all);

  Program program({"SHELL=" + shell.string()}, 1024);  // `ulimit -f 1`: blocks of 1024 bytes
  ASSERT_GT(program.pid(), 0);

  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  std::optional<::Window> window;
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        if (!program.running()) return true;
        window = mapped_window(display, program.pid(), "qor-tracing 0.1.14");
        return window.has_value();
      },
      60s))
      << program.ending();
  ASSERT_TRUE(window) << program.ending() << "\n" << program.errors();

  // It lives on: the web engine's shared-memory files, which it grows past the
  // limit from its first page on, fail instead of ending the program.
  e2e::pump(5s);
  EXPECT_TRUE(program.running()) << program.ending() << "\n" << program.errors();
  EXPECT_TRUE(mapped_window(display, program.pid(), "qor-tracing 0.1.14"));
  EXPECT_EQ(program.errors().find("page process ended"), std::string::npos) << program.errors();
  snapshot(*window, "start-under-file-size-limit");
}

}  // namespace

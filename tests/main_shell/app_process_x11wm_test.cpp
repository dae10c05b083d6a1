// The host program as the user runs it, under a window manager: one copy at a time, the second
// hands over to the first, closing the window ends the program and frees the guard.
#include "support/services.h"  // gtest before Xlib

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "main_shell/single_instance.h"
#include "support/client_program.h"
#include "support/window_watch_x11.h"

namespace {

using qv::test::ChildGuard;
using qv::test::gone_or_zombie;
using qv::test::spawn_client_program;
using qv::test::wait_exit;
using qv::test::web_children;

long card_property(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  long v = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success && data && count) {
    v = reinterpret_cast<long*>(data)[0];
  }
  if (data) XFree(data);
  return v;
}

// The managed client window (in the root's _NET_CLIENT_LIST) whose _NET_WM_PID is `pid`.
// GTK's unmapped leader window carries the pid too, so the tree itself is not searched. Other
// tests' clients come and go on the display meanwhile: reads of a listed one that is gone fail.
Window window_of(const qv::test::WindowWatch& watch, long pid) {
  Display* d = watch.display();
  const Window root = DefaultRootWindow(d);
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  Window found = 0;
  if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success && data) {
    for (unsigned long i = 0; i < count && !found; ++i) {
      Window w = reinterpret_cast<Window*>(data)[i];
      if (card_property(d, w, "_NET_WM_PID") == pid) found = w;
    }
  }
  if (data) XFree(data);
  return found;
}

bool has_state(Display* d, Window w, const char* state) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  bool found = false;
  Atom want = XInternAtom(d, state, False);
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 32, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success && data) {
    for (unsigned long i = 0; i < count; ++i) found = found || reinterpret_cast<Atom*>(data)[i] == want;
  }
  if (data) XFree(data);
  return found;
}

// Each test gets its own runtime folder, so its copies guard against each other only
// (ctest runs the test cases of this program in parallel).
struct PrivateRuntimeDir {
  std::filesystem::path dir;
  explicit PrivateRuntimeDir(const std::string& tag) {
    dir = std::filesystem::temp_directory_path() / ("qv-app-rt-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // before any thread of this process starts
  }
  ~PrivateRuntimeDir() { std::filesystem::remove_all(dir); }
};

template <class F>
bool eventually(F f, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AppProcess, SecondCopyRaisesTheFirstAndClosingFreesTheGuard) {
  QV_REQUIRE_SERVICE("x11wm");
  QV_REQUIRE_SERVICE("web");
  PrivateRuntimeDir runtime("pair");
  const std::string display = std::getenv("QV_WM_DISPLAY");
  const std::string tmp = std::filesystem::temp_directory_path() / ("qv-app-" + std::to_string(getpid()));
  pid_t first = spawn_client_program(display, tmp + ".first.err");
  ASSERT_GT(first, 0);
  ChildGuard keep_first{first};
  const qv::test::WindowWatch watch(display);
  Display* d = watch.display();
  Window w = 0;
  ASSERT_TRUE(eventually([&] { return (w = window_of(watch, first)) != 0; }, 60))
      << read_file(tmp + ".first.err");

  XIconifyWindow(d, w, DefaultScreen(d));
  XSync(d, False);
  ASSERT_TRUE(eventually([&] { return has_state(d, w, "_NET_WM_STATE_HIDDEN"); }, 10));

  pid_t second = spawn_client_program(display, tmp + ".second.err");
  EXPECT_EQ(wait_exit(second, 30), 0) << read_file(tmp + ".second.err");
  EXPECT_TRUE(eventually([&] { return !has_state(d, w, "_NET_WM_STATE_HIDDEN"); }, 10)) << "first copy not restored";
  EXPECT_TRUE(eventually([&] { return card_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW") == long(w); }, 10));
  EXPECT_EQ(window_of(watch, second), 0u);

  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  EXPECT_EQ(wait_exit(first, 30), 0) << read_file(tmp + ".first.err");

  auto guard = qv::main_shell::_acquire_single_instance_mutex();
  EXPECT_TRUE(guard.has_value()) << "the guard should be free once the first copy has exited";
  qv::main_shell::_release_single_instance_mutex(guard);
  std::filesystem::remove(tmp + ".first.err");
  std::filesystem::remove(tmp + ".second.err");
}

TEST(AppProcess, NoDisplayExitsWithAnError) {
  PrivateRuntimeDir runtime("nodisplay");
  const std::string err = std::filesystem::temp_directory_path() / ("qv-app-nodisplay-" + std::to_string(getpid()));
  pid_t pid = spawn_client_program("", err);
  ASSERT_GT(pid, 0);
  ChildGuard keep{pid};
  EXPECT_EQ(wait_exit(pid, 30), 1);
  const std::string text = read_file(err);
  EXPECT_NE(text.find("qv_parlivo: "), std::string::npos) << text;
  std::filesystem::remove(err);
}

// A fresh data home of the test's own; the client makes its identity there.
struct PrivateDataHome {
  std::filesystem::path dir;
  explicit PrivateDataHome(const std::string& tag) {
    dir = std::filesystem::temp_directory_path() / ("qv-app-data-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "QV_Orvanta");
  }
  ~PrivateDataHome() { std::filesystem::remove_all(dir); }
  std::vector<std::string> env() const { return {"XDG_DATA_HOME=" + dir.string(), "LOCALAPPDATA"}; }
};

TEST(AppProcess, SigtermClosesTheClientLikeItsWindow) {
  QV_REQUIRE_SERVICE("x11wm");
  QV_REQUIRE_SERVICE("web");
  QV_REQUIRE_SERVICE("keyring");
  PrivateRuntimeDir runtime("term");
  PrivateDataHome data("term");
  const std::string display = std::getenv("QV_WM_DISPLAY");
  const std::string err = std::filesystem::temp_directory_path() / ("qv-app-term-" + std::to_string(getpid()));
  pid_t pid = spawn_client_program(display, err, data.env());
  ASSERT_GT(pid, 0);
  ChildGuard keep{pid};
  {
    const qv::test::WindowWatch watch(display);
    ASSERT_TRUE(eventually([&] { return window_of(watch, pid) != 0; }, 60)) << read_file(err);
  }
  std::vector<pid_t> helpers;
  ASSERT_TRUE(eventually([&] { return !(helpers = web_children(pid)).empty(); }, 20));

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 20), 0) << read_file(err);
  EXPECT_NE(read_file(err).find("qv_parlivo: closed on TERM"), std::string::npos) << read_file(err);
  for (pid_t h : helpers) EXPECT_TRUE(eventually([&] { return gone_or_zombie(h); }, 10)) << "web helper " << h;
  auto guard = qv::main_shell::_acquire_single_instance_mutex();
  EXPECT_TRUE(guard.has_value()) << "the guard is released by the same clean-up as a closed window";
  qv::main_shell::_release_single_instance_mutex(guard);
  std::filesystem::remove(err);
}

TEST(AppProcess, ADamagedIdentityNamesItsFileAndStaysAsItIs) {
  QV_REQUIRE_SERVICE("x11wm");
  PrivateRuntimeDir runtime("damaged");
  PrivateDataHome data("damaged");
  const std::string identity = (data.dir / "QV_Orvanta" / "device_identity.json").string();
  const std::string garbage("{\"device_id\": \"\x1b[2J\xff\xfe\x00\x01 not json", 32);
  { std::ofstream(identity, std::ios::binary) << garbage; }
  const std::string err = std::filesystem::temp_directory_path() / ("qv-app-damaged-" + std::to_string(getpid()));
  pid_t pid = spawn_client_program(std::getenv("QV_WM_DISPLAY"), err, data.env());
  ASSERT_GT(pid, 0);
  ChildGuard keep{pid};
  EXPECT_EQ(wait_exit(pid, 30), 1);
  const std::string text = read_file(err);
  EXPECT_EQ(text.rfind("qv_parlivo: the device identity file \"" + identity + "\" is damaged", 0), 0u) << text;
  for (unsigned char c : text) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << "control byte " << int(c) << " in: " << text;
    EXPECT_TRUE(c != 0xff && c != 0xfe) << text;
  }
  EXPECT_EQ(text.find("nlohmann"), std::string::npos) << text;
  EXPECT_EQ(read_file(identity), garbage);
  std::filesystem::remove(err);
}

TEST(AppProcess, AnUnusableDataFolderIsNamed) {
  PrivateRuntimeDir runtime("nofolder");
  const std::string err = std::filesystem::temp_directory_path() / ("qv-app-nofolder-" + std::to_string(getpid()));
  const char* display = std::getenv("QV_WM_DISPLAY");
  if (!display) display = std::getenv("DISPLAY");
  if (!display) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  pid_t pid = spawn_client_program(display, err, {"XDG_DATA_HOME=/proc/qv-none", "LOCALAPPDATA"});
  ASSERT_GT(pid, 0);
  ChildGuard keep{pid};
  EXPECT_EQ(wait_exit(pid, 30), 1);
  const std::string text = read_file(err);
  EXPECT_NE(text.find("cannot use the data folder \"/proc/qv-none/QV_Orvanta\""), std::string::npos) << text;
  std::filesystem::remove(err);
}

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

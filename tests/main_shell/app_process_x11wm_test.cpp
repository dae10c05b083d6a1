// The host program as the user runs it, under a window manager: one copy at a time, the second
// hands over to the first, closing the window ends the program and frees the guard; what stops
// a start is shown in a window of the client's own, and a locked keyring asks to be unlocked.
#include "support/services.h"  // gtest before Xlib

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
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
#include "support/managed_display.h"
#include "support/private_keyring.h"
#include "support/window_watch_x11.h"

namespace {

using qv::test::ChildGuard;
using qv::test::gone_or_zombie;
using qv::test::spawn_client_program;
using qv::test::wait_exit;
using qv::test::web_children;

// Reads the first item of a 32-bit property of `w`. Xlib hands such items over as an array of
// long, also where long has 64 bits, hence the cast. A missing or empty property gives 0, the same
// as a stored 0, so callers compare with a pid or a window id, which are not 0.
long card_property(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  long v = 0;
  // AnyPropertyType lets one helper read both kinds used here, the number in _NET_WM_PID and the
  // window in _NET_ACTIVE_WINDOW. A length of 1 asks for one 32-bit item.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success && data && count) {
    v = reinterpret_cast<long*>(data)[0];
  }
  // Xlib can return a buffer even when there are no items in it, so it is freed whatever the count
  // was.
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
  // Takes up to 1024 windows from the start of the list; a client further down would count as not
  // there.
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

// Whether `state` is among the first 32 atoms of the window's _NET_WM_STATE. A window without that
// property, or one that is gone, gives false, so a negated check proves something only after the
// state has been seen once.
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
    // The XDG rules want the runtime folder open to its owner alone, while create_directories
    // follows the umask.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // before any thread of this process starts
  }
  // XDG_RUNTIME_DIR keeps pointing at the removed folder, so a test that starts a client makes its
  // own folder first. Being declared ahead of the ChildGuard, it also outlives the client that
  // uses it.
  ~PrivateRuntimeDir() { std::filesystem::remove_all(dir); }
};

// Calls f about every 50 ms until it gives true or the time is up. f is not tried again after the
// deadline, and a slow f can run past it. Callers often let f store what it found, so the value is
// at hand when this returns.
template <class F>
bool eventually(F f, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The whole file as bytes, or an empty string when it can't be opened, so it can be used in a
// failure message without a check.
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
  // Checked before the pid is used, because kill and waitpid take 0 and negative numbers as groups
  // of processes.
  ASSERT_GT(first, 0);
  ChildGuard keep_first{first};
  const qv::test::WindowWatch watch(display);
  Display* d = watch.display();
  Window w = 0;
  // The lambda leaves the window in w, which the rest of the test works on. A client that fails to
  // start shows its own stderr as the reason.
  ASSERT_TRUE(eventually([&] { return (w = window_of(watch, first)) != 0; }, 60))
      << read_file(tmp + ".first.err");

  XIconifyWindow(d, w, DefaultScreen(d));
  XSync(d, False);
  // The hidden state has to be seen before the second copy starts. Otherwise the later check that
  // the window is no longer hidden could pass before the window was ever iconified.
  ASSERT_TRUE(eventually([&] { return has_state(d, w, "_NET_WM_STATE_HIDDEN"); }, 10));

  pid_t second = spawn_client_program(display, tmp + ".second.err");
  // Handing over to the first copy counts as success, so the second ends with 0 and not with an
  // error code.
  EXPECT_EQ(wait_exit(second, 30), 0) << read_file(tmp + ".second.err");
  EXPECT_TRUE(eventually([&] { return !has_state(d, w, "_NET_WM_STATE_HIDDEN"); }, 10)) << "first copy not restored";
  // The manager names the active window on the root window. Being restored is not enough; the
  // first copy must be in front as well.
  EXPECT_TRUE(eventually([&] { return card_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW") == long(w); }, 10));
  EXPECT_EQ(window_of(watch, second), 0u);

  watch.close(w);
  EXPECT_EQ(wait_exit(first, 30), 0) << read_file(tmp + ".first.err");

  // This process has the same XDG_RUNTIME_DIR as the two copies, so it asks for the very guard
  // they used. That makes sense only after the first copy's exit has been waited for.
  auto guard = qv::main_shell::_acquire_single_instance_mutex();
  EXPECT_TRUE(guard.has_value()) << "the guard should be free once the first copy has exited";
  qv::main_shell::_release_single_instance_mutex(guard);
  std::filesystem::remove(tmp + ".first.err");
  std::filesystem::remove(tmp + ".second.err");
}

TEST(AppProcess, NoDisplayExitsWithAnError) {
  PrivateRuntimeDir runtime("nodisplay");
  const std::string err = std::filesystem::temp_directory_path() / ("qv-app-nodisplay-" + std::to_string(getpid()));
  // An empty display name leaves the client nothing to open a window on, so stderr and the exit
  // code are its only ways to tell of the failure.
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
    // Process ids come round again, so a folder left by a run that was killed could have this name
    // and bring its old identity along.
    std::filesystem::remove_all(dir);
    // The client's own subfolder is made here, so a test can put a device_identity.json there
    // before the client starts.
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
  // The helpers are listed while the client lives. Once it has exited they are no longer its
  // children and could not be found through its pid.
  ASSERT_TRUE(eventually([&] { return !(helpers = web_children(pid)).empty(); }, 20));

  kill(pid, SIGTERM);
  // An exit code of 0 shows that the client handled the signal; the default action would end it by
  // the signal, with no exit code at all.
  EXPECT_EQ(wait_exit(pid, 20), 0) << read_file(err);
  EXPECT_NE(read_file(err).find("qv_parlivo: closed on TERM"), std::string::npos) << read_file(err);
  // The helpers may end a little after the client. A zombie counts as gone, since it runs no more
  // and just waits to be collected.
  for (pid_t h : helpers) EXPECT_TRUE(eventually([&] { return gone_or_zombie(h); }, 10)) << "web helper " << h;
  auto guard = qv::main_shell::_acquire_single_instance_mutex();
  EXPECT_TRUE(guard.has_value()) << "the guard is released by the same clean-up as a closed window";
  qv::main_shell::_release_single_instance_mutex(guard);
  std::filesystem::remove(err);
}

// Keys of the XTEST device on `watch`'s display, to the window that has the focus there.
void tap(const qv::test::WindowWatch& watch, KeySym sym) {
  Display* d = watch.display();
  // A keycode stands for the key alone, and no Shift is pressed with it, so a capital letter would
  // arrive as the small one.
  const unsigned code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
}

// Works for small letters and digits, whose keysym names are the characters themselves. A sign
// such as "-" has a name of its own ("minus") and would not be found, so a test password has to
// keep to letters and digits.
void type(const qv::test::WindowWatch& watch, const std::string& text) {
  for (char c : text) tap(watch, XStringToKeysym(std::string(1, c).c_str()));
}

// Gives the keyboard to `w` (a manager may not have done so yet) and waits a moment for its
// client to take it.
void focus(const qv::test::WindowWatch& watch, Window w) {
  Display* d = watch.display();
  // X refuses the focus to a window that is not viewable, so callers first wait until the window
  // has turned up.
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// True when the text holds newlines and visible characters only. Control bytes such as escape, NUL
// and tab fail, and so do 0xfe and 0xff, which do not occur in UTF-8. Other high bytes pass, so a
// path with accented letters is fine.
bool printable(const std::string& text) {
  for (unsigned char c : text) {
    if (!(c == '\n' || (c >= 0x20 && c != 0x7f)) || c == 0xff || c == 0xfe) return false;
  }
  return true;
}

// A start on a display of the test's own, so what the client shows meets no other test.
struct StartOnOwnDisplay {
  // Declared before the watch, which connects to this display by its name, and so destroyed after
  // it.
  qv::test::ManagedDisplay screen;
  qv::test::WindowWatch watch{screen.name()};
  std::string err;
  explicit StartOnOwnDisplay(const std::string& tag)
      : err(std::filesystem::temp_directory_path() / ("qv-app-" + tag + "-" + std::to_string(getpid()))) {}
  ~StartOnOwnDisplay() { std::filesystem::remove(err); }
  pid_t spawn(const std::vector<std::string>& env) { return spawn_client_program(screen.name(), err, env); }
  // Gives 0 when no such window turns up in time. The result of eventually is dropped because w
  // already tells.
  Window wait_titled(const std::string& fragment, double seconds) {
    Window w = 0;
    eventually([&] { return (w = watch.titled(fragment)) != 0; }, seconds);
    return w;
  }
  // The client's main window: the managed window of `pid` titled exactly "QV Parlivo".
  Window main_window(pid_t pid, double seconds) {
    Window w = 0;
    eventually([&] { return (w = window_of(watch, pid)) != 0 && watch.title_of(w) == "QV Parlivo"; }, seconds);
    // After a timeout w may still be a dialog of the same client, such as "QV Parlivo: cannot
    // start", which must not pass for the main window.
    return watch.title_of(w) == "QV Parlivo" ? w : 0;
  }
};

// The length is given because the bytes contain a NUL; taken as a C string the text would end
// after 21 of its 32 bytes. The escape sequence and the bytes that are not UTF-8 would show up in
// printable() if the client echoed the file.
const std::string kGarbage("{\"device_id\": \"\x1b[2J\xff\xfe\x00\x01 not json", 32);

TEST(AppProcess, ADamagedIdentityWaitsInAWindowAndQuitLeavesTheFileAsItIs) {
  QV_REQUIRE_SERVICE("x11wm");
  PrivateRuntimeDir runtime("damaged");
  PrivateDataHome data("damaged");
  const std::string identity = (data.dir / "QV_Orvanta" / "device_identity.json").string();
  { std::ofstream(identity, std::ios::binary) << kGarbage; }
  StartOnOwnDisplay start("damaged");
  pid_t pid = start.spawn(data.env());
  ASSERT_GT(pid, 0);
  ChildGuard keep{pid};
  const Window dialog = start.wait_titled("QV Parlivo: damaged device identity", 30);
  ASSERT_NE(dialog, 0u) << read_file(start.err);
  // Gives a client that shows the window but does not wait for it the time to exit, so that the
  // next check would catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(gone_or_zombie(pid)) << "the client waits for the choice";
  EXPECT_EQ(read_file(identity), kGarbage);

  start.watch.close(dialog);  // the window's close is "Quit"
  EXPECT_EQ(wait_exit(pid, 30), 1);
  const std::string text = read_file(start.err);
  // A search from the end limited to position 0 is a "starts with" test: nothing may be printed
  // ahead of this sentence.
  EXPECT_EQ(text.rfind("qv_parlivo: the device identity file \"" + identity + "\" is damaged", 0), 0u) << text;
  EXPECT_TRUE(printable(text)) << text;
  EXPECT_EQ(text.find("nlohmann"), std::string::npos) << text;
  EXPECT_EQ(read_file(identity), kGarbage);
  // The copy aside belongs to the choice of a new identity; quitting must not make one.
  EXPECT_FALSE(std::filesystem::exists(identity + ".bad"));
}

TEST(AppProcess, ANewIdentityForADamagedOneKeepsTheFileAsBadAndStarts) {
  QV_REQUIRE_SERVICE("x11wm");
  QV_REQUIRE_SERVICE("web");
  QV_REQUIRE_SERVICE("keyring");
  PrivateRuntimeDir runtime("renew");
  PrivateDataHome data("renew");
  const std::string identity = (data.dir / "QV_Orvanta" / "device_identity.json").string();
  { std::ofstream(identity, std::ios::binary) << std::string(); }  // an empty file is damaged too
  StartOnOwnDisplay start("renew");
  pid_t pid = start.spawn(data.env());
  ASSERT_GT(pid, 0);
  ChildGuard keep{pid};
  const Window dialog = start.wait_titled("QV Parlivo: damaged device identity", 30);
  ASSERT_NE(dialog, 0u) << read_file(start.err);
  focus(start.watch, dialog);
  tap(start.watch, XK_Tab);  // from "Quit" to "Make a new device identity"
  tap(start.watch, XK_Return);
  const Window main = start.main_window(pid, 60);
  ASSERT_NE(main, 0u) << read_file(start.err);
  EXPECT_TRUE(std::filesystem::exists(identity + ".bad"));
  // The damaged file was empty, so an empty .bad shows that it was moved or copied as it was,
  // while the identity file itself has content again.
  EXPECT_EQ(std::filesystem::file_size(identity + ".bad"), 0u);
  EXPECT_GT(std::filesystem::file_size(identity), 0u) << "a new identity";
  EXPECT_NE(read_file(start.err).find("kept as \"" + identity + ".bad\""), std::string::npos) << read_file(start.err);

  start.watch.close(main);
  EXPECT_EQ(wait_exit(pid, 30), 0) << read_file(start.err);
}

TEST(AppProcess, AnUnusableDataFolderIsNamedOnStderrAndInAWindow) {
  QV_REQUIRE_SERVICE("x11wm");
  PrivateRuntimeDir runtime("nofolder");
  StartOnOwnDisplay start("nofolder");
  // Nobody can create a folder under /proc, root included, so the start fails the same way whoever
  // runs the test.
  pid_t pid = start.spawn({"XDG_DATA_HOME=/proc/qv-none", "LOCALAPPDATA"});
  ASSERT_GT(pid, 0);
  ChildGuard keep{pid};
  const Window dialog = start.wait_titled("QV Parlivo: cannot start", 30);
  ASSERT_NE(dialog, 0u) << read_file(start.err);
  const std::string sentence = "cannot use the data folder \"/proc/qv-none/QV_Orvanta\"";
  // Read while the window is still open: someone who started the client from a terminal need not
  // close the window to learn the reason.
  EXPECT_NE(read_file(start.err).find(sentence), std::string::npos) << "stderr has it at once";
  EXPECT_FALSE(gone_or_zombie(pid)) << "the client waits until the window is closed";
  start.watch.close(dialog);
  EXPECT_EQ(wait_exit(pid, 30), 1);
  EXPECT_NE(read_file(start.err).find(sentence), std::string::npos) << read_file(start.err);
}

TEST(AppProcess, ALockedKeyringIsUnlockedThroughItsPromptWhileTheClientSaysWhatItWaitsFor) {
  QV_REQUIRE_SERVICE("x11wm");
  QV_REQUIRE_SERVICE("web");
  PrivateRuntimeDir runtime("locked");
  StartOnOwnDisplay start("locked");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qv-app-keyring-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  // Declared before the keyring, so it is destroyed after it and the folder goes once the keyring
  // object is done with it.
  struct Cleanup {
    std::filesystem::path f;
    ~Cleanup() { std::filesystem::remove_all(f); }
  } cleanup{folder};
  // The keyring is given the test's own display, so its unlock prompt opens where `start.watch`
  // looks for it.
  qv::test::PrivateKeyring keyring(folder.string(), start.screen.name());
  const std::string password = "qvlocked";

  // First start: the keyring is open, the key goes into it.
  keyring.start(password);
  {
    pid_t pid = start.spawn(keyring.env());
    ChildGuard keep{pid};
    const Window main = start.main_window(pid, 60);
    ASSERT_NE(main, 0u) << read_file(start.err);
    start.watch.close(main);
    // The later parts need the identity and key this first run stored, so a failure here ends the
    // test.
    ASSERT_EQ(wait_exit(pid, 30), 0) << read_file(start.err);
  }
  // Next login: the keyring is locked.
  keyring.start("");
  {
    pid_t pid = start.spawn(keyring.env());
    ChildGuard keep{pid};
    // Long enough to show that the client goes on waiting for the keyring and neither gives up nor
    // exits.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    EXPECT_FALSE(gone_or_zombie(pid)) << read_file(start.err);
    const Window prompt = start.wait_titled("Unlock", 5);
    EXPECT_NE(prompt, 0u) << "the keyring's own unlock prompt";
    EXPECT_NE(start.watch.titled("QV Parlivo: waiting for the system keyring"), 0u);
    // Cancelled: the start ends in a window that says so.
    if (prompt) {
      focus(start.watch, prompt);
      tap(start.watch, XK_Escape);
    }
    const Window failed = start.wait_titled("QV Parlivo: cannot start", 20);
    ASSERT_NE(failed, 0u) << read_file(start.err);
    EXPECT_EQ(start.watch.titled("QV Parlivo: waiting for the system keyring"), 0u) << "gone with the wait";
    start.watch.close(failed);
    EXPECT_EQ(wait_exit(pid, 30), 1);
    EXPECT_NE(read_file(start.err).find("stayed locked"), std::string::npos) << read_file(start.err);
  }
  // Unlocked with its password: the client starts with the identity it made first.
  {
    // The keyring is not started again after the cancelled prompt, so it is still locked and asks
    // once more.
    pid_t pid = start.spawn(keyring.env());
    ChildGuard keep{pid};
    const Window prompt = start.wait_titled("Unlock", 30);
    ASSERT_NE(prompt, 0u) << read_file(start.err);
    focus(start.watch, prompt);
    type(start.watch, password);
    tap(start.watch, XK_Return);
    const Window main = start.main_window(pid, 60);
    ASSERT_NE(main, 0u) << read_file(start.err);
    EXPECT_EQ(start.watch.titled("QV Parlivo: waiting for the system keyring"), 0u);
    start.watch.close(main);
    EXPECT_EQ(wait_exit(pid, 30), 0) << read_file(start.err);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Xlib wants this before any other call to it in the process, so it goes ahead of the tests,
  // which open displays.
  XInitThreads();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

/*
 * Runs a second copy of the test program as an X client with one window and reads back what that
 * window receives. FakeX11Client passes the settings in environment variables; in the child, the
 * initialiser of g_client_mode sees the mode variable and enters the event loop instead of the
 * tests. The child prints its window id to a pipe once the window is set up, then appends events
 * to files in a temporary folder, which the accessors read on demand. The clipboard helpers are
 * separate, each using its own display connection.
 */
#include "support/fake_x11_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "common/utf8.h"

extern char** environ;

namespace qv::test {
namespace {

constexpr const char* kModeVar = "QV_FAKE_X11_CLIENT";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string display_or_env(const std::string& display) { return display.empty() ? env("DISPLAY") : display; }

// ---- the fake client's own side (runs in the child) ----

bool manager_running(Display* d) {
  // EWMH window managers put this property on the root window, so finding a value there is taken
  // as a manager running.
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                         &data) != Success || !data || n == 0) {
    // Xlib can return a buffer even with zero items, so it is freed on this path too.
    if (data) XFree(data);
    return false;
  }
  XFree(data);
  return true;
}

void set_wm_state(Display* d, Window w, long state) {
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  // Xlib takes format 32 data as an array of long, even where long has 64 bits. The second item is
  // the icon window.
  long v[2] = {state, None};
  XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(v), 2);
}

// "down <keysym>" / "up <keysym>" (the unshifted keysym's name) per key, and the characters
// the presses type, read as a game's text field reads them.
void record_key(XKeyEvent& key, const std::string& keys_record, const std::string& text_record) {
  if (keys_record.empty()) return;
  // Index 0 ignores modifiers, so Shift+a is recorded as key "a" while the text record gets "A".
  const KeySym plain = XLookupKeysym(&key, 0);
  const char* name = XKeysymToString(plain);
  {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::ofstream times(keys_record + ".times", std::ios::app);
    // The nanoseconds are padded to nine digits: 5 s and 1234 ns becomes 5.000001234, where
    // unpadded it would read as 5.1234.
    times << now.tv_sec << '.' << std::setw(9) << std::setfill('0') << now.tv_nsec << '\n';
    std::ofstream out(keys_record, std::ios::app);
    out << (key.type == KeyPress ? "down " : "up ") << (name ? name : "NoSymbol") << '\n';
  }
  if (key.type != KeyPress || text_record.empty()) return;
  KeySym sym = NoSymbol;
  char buf[16];
  // Only the keysym is used, with the modifiers applied; the bytes in buf are ignored.
  XLookupString(&key, buf, sizeof(buf), &sym, nullptr);
  char32_t cp = 0;
  // Keysyms from 0x20 to 0xff equal their Latin-1 code points, and those of the form 0x01xxxxxx
  // carry a Unicode code point in the low 24 bits: 0x010020ac gives U+20AC. Others, such as Return
  // (0xff0d), leave cp at 0 and type nothing.
  if (sym >= 0x20 && sym <= 0xff) cp = static_cast<char32_t>(sym);
  if ((sym & 0xff000000UL) == 0x01000000UL) cp = static_cast<char32_t>(sym & 0x00ffffffUL);
  if (!cp) return;
  std::string utf8;
  qv::append_utf8(utf8, cp);
  std::ofstream out(text_record, std::ios::app | std::ios::binary);
  out << utf8;
}

// The death signal set first makes the kernel kill this process when the thread that spawned it
// ends, so a crashed test leaves no client behind, and a FakeX11Client must be created on a thread
// that outlives its use. It returns 3 if the display cannot be opened; otherwise the event loop
// runs until the process is killed.
int fake_client_main() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Display* d = XOpenDisplay(env("QV_FAKE_DISPLAY").c_str());
  if (!d) return 3;
  const std::string title = env("QV_FAKE_TITLE");
  const bool iconic = env("QV_FAKE_ICONIC") == "1";
  const bool take_focus = env("QV_FAKE_FOCUS") == "1";
  const std::string record = env("QV_FAKE_RECORD");
  const std::string input_record = env("QV_FAKE_INPUT");
  const std::string keys_record = env("QV_FAKE_KEYS");
  const std::string text_record = env("QV_FAKE_TEXT");
  auto geometry = [](const char* name, int fallback) {
    const std::string v = env(name);
    return v.empty() ? fallback : std::stoi(v);
  };
  const int gx = geometry("QV_FAKE_X", 20), gy = geometry("QV_FAKE_Y", 20);
  const int gw = geometry("QV_FAKE_W", 200), gh = geometry("QV_FAKE_H", 120);
  // Sampled once: a manager started later does not change who writes WM_STATE.
  const bool managed = manager_running(d);

  XSetWindowAttributes attrs{};
  // Selected at creation, before the window is mapped, so the first MapNotify cannot be missed.
  // ClientMessage needs no mask bit.
  attrs.event_mask =
      StructureNotifyMask | PropertyChangeMask | FocusChangeMask | KeyPressMask | KeyReleaseMask | ButtonPressMask;
  attrs.background_pixel = BlackPixel(d, DefaultScreen(d));
  const Window w = XCreateWindow(d, DefaultRootWindow(d), gx, gy, static_cast<unsigned>(gw), static_cast<unsigned>(gh),
                                 0, CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &attrs);
  XSizeHints size{};
  // Marks the geometry as the user's choice, which asks a manager to keep it rather than place the
  // window itself.
  size.flags = USPosition | USSize;
  size.x = gx;
  size.y = gy;
  size.width = gw;
  size.height = gh;
  XSetWMNormalHints(d, w, &size);
  XStoreName(d, w, title.c_str());  // WM_NAME (Latin-1 by Xlib's rules; tests keep it ASCII or use _NET_WM_NAME)
  if (env("QV_FAKE_NET_WM_NAME") == "1") {
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  }
  std::string pid_text = env("QV_FAKE_PID");
  // The child's own pid replaces a given one; with neither, the window carries no _NET_WM_PID.
  if (env("QV_FAKE_PID_SELF") == "1") pid_text = std::to_string(::getpid());
  if (!pid_text.empty()) {
    long pid = std::stol(pid_text);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  // Announcing this protocol makes a manager ask for a close by message instead of cutting the
  // connection. The request is then recorded like other client messages, and the window stays.
  Atom protocols[] = {XInternAtom(d, "WM_DELETE_WINDOW", False)};
  XSetWMProtocols(d, w, protocols, 1);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  // With a manager, mapping the window with IconicState here is what makes it start minimised.
  hints.initial_state = iconic ? IconicState : NormalState;
  XSetWMHints(d, w, &hints);

  if (iconic && !managed) {
    set_wm_state(d, w, IconicState);  // no manager: we play its part and stay unmapped
  } else {
    XMapWindow(d, w);
  }
  // The server must have handled the requests before the id is printed, since the parent may use
  // the window as soon as it reads the line.
  XSync(d, False);
  std::printf("%lu\n", static_cast<unsigned long>(w));
  std::fflush(stdout);

  bool focused_once = false;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MapNotify && ev.xmap.window == w) {
      if (!managed) set_wm_state(d, w, NormalState);
      // Focus is set only after MapNotify because X answers BadMatch for a window that is not
      // viewable. focused_once keeps a later unmap and map from taking the focus again.
      if (take_focus && !focused_once && !iconic) {
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        focused_once = true;
      }
      XFlush(d);
    } else if (ev.type == MappingNotify) {
      // Typed text arrives on keycodes remapped for it: the new mapping first, then the key.
      XRefreshKeyboardMapping(&ev.xmapping);
    } else if (ev.type == KeyRelease) {
      record_key(ev.xkey, keys_record, text_record);
    } else if ((ev.type == KeyPress || ev.type == ButtonPress) && !input_record.empty()) {
      if (ev.type == KeyPress) record_key(ev.xkey, keys_record, text_record);
      // Opened and closed per event, so each line is on disk for the test process right after the
      // event is handled.
      std::ofstream out(input_record, std::ios::app);
      if (ev.type == KeyPress) {
        out << "KeyPress " << ev.xkey.keycode << '\n';
      } else {
        out << "ButtonPress " << ev.xbutton.button << ' ' << ev.xbutton.x << ' ' << ev.xbutton.y << '\n';
      }
    } else if (ev.type == ClientMessage && !record.empty()) {
      char* name = XGetAtomName(d, ev.xclient.message_type);
      std::ofstream out(record, std::ios::app);
      out << (name ? name : "?") << ' ' << ev.xclient.data.l[0] << ' ' << ev.xclient.data.l[1] << ' '
          << ev.xclient.data.l[2] << '\n';
      if (name) XFree(name);
    }
  }
}

// The test binary is also the fake client: started with the mode variable, it runs the client
// before main() and never returns to the test runner.
[[maybe_unused]] const bool g_client_mode = [] {
  // _Exit skips atexit handlers and static destructors, which matters here because other static
  // objects of the program may not have been built yet.
  if (env(kModeVar) == "1") std::_Exit(fake_client_main());
  return false;
}();

std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) throw std::runtime_error("cannot find the test program");
  // readlink writes no terminator, so the length comes from n.
  return std::string(buf, static_cast<size_t>(n));
}

// Our environment with `extra` ("NAME=value") replacing any entry of the same name.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The key keeps its "=", so an extra "DISPLAY=:5" replaces "DISPLAY=:0" but not
    // "DISPLAY_NAME=x".
    const std::string key = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || x.compare(0, key.size(), key) == 0;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Takes a full path, with no PATH search. The char pointers point into argv and envs, which
// outlive the call. The caller owns the returned pid and has to reap it.
pid_t spawn(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& envs,
            int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 1 does not inherit close-on-exec, so the child keeps its stdout
  // while the original pipe ends close at exec.
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + path);
  return pid;
}

}  // namespace

FakeX11Client::FakeX11Client(const FakeX11ClientOptions& o) {
  char tmpl[] = "/tmp/qv-fake-x11.XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  work_dir_ = tmpl;
  record_path_ = work_dir_ + "/messages.txt";
  input_path_ = work_dir_ + "/input.txt";
  keys_path_ = work_dir_ + "/keys.txt";
  text_path_ = work_dir_ + "/text.txt";
  const std::string self = self_path();
  program_ = self;
  if (!o.exe_name.empty()) {
    program_ = work_dir_ + "/" + o.exe_name;
    // Running a copy gives the process an executable with the chosen file name, which a symbolic
    // link would not, as /proc resolves links.
    std::filesystem::copy_file(self, program_);
    ::chmod(program_.c_str(), 0755);
  }
  std::vector<std::string> extra = {std::string(kModeVar) + "=1", "QV_FAKE_DISPLAY=" + display_or_env(o.display),
                                    "QV_FAKE_TITLE=" + o.title, std::string("QV_FAKE_ICONIC=") + (o.iconic ? "1" : "0"),
                                    std::string("QV_FAKE_FOCUS=") + (o.take_focus ? "1" : "0"),
                                    std::string("QV_FAKE_NET_WM_NAME=") + (o.set_net_wm_name ? "1" : "0"),
                                    "QV_FAKE_RECORD=" + record_path_, "QV_FAKE_INPUT=" + input_path_,
                                    "QV_FAKE_KEYS=" + keys_path_, "QV_FAKE_TEXT=" + text_path_,
                                    "QV_FAKE_X=" + std::to_string(o.x), "QV_FAKE_Y=" + std::to_string(o.y),
                                    "QV_FAKE_W=" + std::to_string(o.width), "QV_FAKE_H=" + std::to_string(o.height)};
  // A copy elsewhere still needs our libraries.
  const std::string lib_dir = std::filesystem::path(self).parent_path().parent_path() / "lib";
  const std::string ld = env("LD_LIBRARY_PATH");
  // Our lib folder goes before the inherited path: a test at /b/bin/t gives /b/lib.
  extra.push_back("LD_LIBRARY_PATH=" + lib_dir + (ld.empty() ? "" : ":" + ld));
  // Three cases: no net_wm_pid lets the child publish its own pid, a value of 0 or more is
  // published as given, and a negative one leaves the property out.
  const bool own_pid = !o.net_wm_pid.has_value();
  if (!own_pid && *o.net_wm_pid >= 0) extra.push_back("QV_FAKE_PID=" + std::to_string(*o.net_wm_pid));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (own_pid) extra.push_back("QV_FAKE_PID_SELF=1");
  const std::vector<std::string> envs = child_environment(extra);
  // argv0 changes only the name the child sees for itself; the file that runs is still program_.
  pid_ = spawn(program_, {o.argv0.empty() ? program_ : o.argv0}, envs, fds[1]);
  ::close(fds[1]);
  std::string line;
  // Our write end is closed by now, so a child that dies early gives end of file and ends the loop
  // at once. The 10 second limit applies to each byte, not to the whole line.
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  if (line.empty()) {
    // Called by hand because the destructor does not run when the constructor throws.
    stop();
    throw std::runtime_error("fake X client did not start");
  }
  window_ = std::stoul(line);
}

FakeX11Client::~FakeX11Client() {
  // The child is stopped first so it cannot write into the folder while it is removed. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  stop();
  std::error_code ec;
  std::filesystem::remove_all(work_dir_, ec);
}

void FakeX11Client::stop() {
  // Makes repeated calls harmless: after the first one has killed and reaped the child, pid_ is
  // -1, so a pid the system has since reused is never signalled.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {

// A file that does not exist yet gives an empty list, so no events looks the same as not yet. The
// client writes from another process, so tests have to wait for the lines they expect.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

std::vector<std::string> FakeX11Client::client_messages() const { return lines_of(record_path_); }

std::vector<std::string> FakeX11Client::input_events() const { return lines_of(input_path_); }

std::vector<std::string> FakeX11Client::key_strokes() const { return lines_of(keys_path_); }

std::vector<double> FakeX11Client::key_stroke_times() const {
  std::vector<double> out;
  for (const auto& line : lines_of(keys_path_ + ".times")) out.push_back(std::stod(line));
  return out;
}

std::string FakeX11Client::typed_text() const {
  std::ifstream in(text_path_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// A connection of its own makes the helper a separate X client, so it gets the clipboard through
// the server as another program would.
struct OwnDisplay {
  explicit OwnDisplay(const std::string& name) : d(XOpenDisplay(display_or_env(name).c_str())) {
    if (!d) throw std::runtime_error("cannot open display");
  }
  ~OwnDisplay() { XCloseDisplay(d); }
  Display* d;
};

// Asks the clipboard's owner to write the data into a property of a small unmapped window, then
// waits up to 5 seconds for the SelectionNotify that says it is there. Returns nullopt on refusal,
// timeout or a failed read; an empty clipboard text gives an empty vector instead.
std::optional<std::vector<unsigned char>> convert(Display* d, const std::string& target_name, Atom* type_out) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom target = XInternAtom(d, target_name.c_str(), False);
  const Atom prop = XInternAtom(d, "QV_TEST_PASTE", False);
  XConvertSelection(d, clipboard, target, prop, w, CurrentTime);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::optional<std::vector<unsigned char>> out;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent ev;
    if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &ev)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // None means that the selection has no owner or that the owner cannot supply this target.
    if (ev.xselection.property == None) break;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // The length is in 4-byte units, so up to 64 MiB is read at once; True deletes the property
    // after a complete read.
    if (XGetWindowProperty(d, w, prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
        Success) {
      // Format 32 items arrive as longs, so on a 64-bit system three atoms fill 24 bytes, not 12.
      const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
      out.emplace(data, data + n * unit);
      if (type_out) *type_out = type;
    }
    if (data) XFree(data);
    break;
  }
  XDestroyWindow(d, w);
  return out;
}

}  // namespace

bool wait_until_focused(const FakeX11Client& fake, const std::string& display) {
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return false;
  bool focused = false;
  // 500 tries 10 ms apart, so about 5 seconds before it gives up with false.
  for (int i = 0; i < 500 && !focused; ++i) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    focused = focus == fake.window();
    if (!focused) usleep(10000);
  }
  XCloseDisplay(d);
  return focused;
}

std::optional<std::string> read_clipboard(const std::string& display, const std::string& target) {
  OwnDisplay od(display);
  auto bytes = convert(od.d, target, nullptr);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::vector<std::string> clipboard_targets(const std::string& display) {
  OwnDisplay od(display);
  std::vector<std::string> names;
  auto bytes = convert(od.d, "TARGETS", nullptr);
  if (!bytes) return names;
  // convert() sized format 32 items as long, so they are read back with the same type.
  const auto* atoms = reinterpret_cast<const long*>(bytes->data());
  for (size_t i = 0; i < bytes->size() / sizeof(long); ++i) {
    char* n = XGetAtomName(od.d, static_cast<Atom>(atoms[i]));
    names.emplace_back(n ? n : "");
    if (n) XFree(n);
  }
  return names;
}

// Taking the selection makes the server send SelectionClear to the previous owner. XSync ensures
// the change has happened when the constructor returns.
ClipboardThief::ClipboardThief(const std::string& display) {
  Display* d = XOpenDisplay(display_or_env(display).c_str());
  if (!d) throw std::runtime_error("cannot open display");
  display_ = d;
  window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), window_, CurrentTime);
  XSync(d, False);
}

// Closing the connection destroys the window too, which leaves the clipboard without an owner
// unless another client has taken it since.
ClipboardThief::~ClipboardThief() { XCloseDisplay(static_cast<Display*>(display_)); }

// argv must not be empty, since argv[0] names the program and is looked up in PATH. An empty
// display leaves the inherited DISPLAY in place. The caller has to stop and reap the process.
pid_t spawn_program(const std::vector<std::string>& argv, const std::string& display) {
  std::vector<std::string> extra;
  if (!display.empty()) extra.push_back("DISPLAY=" + display);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  const auto envs = child_environment(extra);
  for (const auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace qv::test

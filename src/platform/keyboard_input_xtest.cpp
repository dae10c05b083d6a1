#include "platform/keyboard_input.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/daemon.h"
#include "platform/keyboard_keymap.h"
#include "platform/x11_display.h"

namespace qv::win {
namespace {

using x11::Session;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kSpareIdle = std::chrono::milliseconds(200);
// Key events further apart than this start a new run of typing (a window may have taken the
// focus in between; our own waits for a spare stay shorter).
constexpr auto kRunGap = 2 * kSpareIdle;

// The server's keyboard mapping as it was when the layer first looked, with the keycodes that
// had no keysym then (the spares Unicode text borrows). Spares never stand for a virtual key.
struct KeymapSnapshot {
  std::string display_name;
  int min_keycode = 0;
  int max_keycode = 0;
  int per = 0;
  std::vector<KeySym> syms;  // (max - min + 1) * per
  std::vector<bool> spare;   // indexed by keycode - min
  std::vector<std::vector<int>> vk_state_codes;  // per virtual key 0..255: the keycodes it reads

  const std::vector<int>& state_keycodes(int vk) const {
    static const std::vector<int> none;
    return vk >= 0 && static_cast<size_t>(vk) < vk_state_codes.size() ? vk_state_codes[static_cast<size_t>(vk)] : none;
  }

  bool is_spare(int kc) const { return kc >= min_keycode && kc <= max_keycode && spare[kc - min_keycode]; }

  std::vector<int> keycodes_for(KeySym sym) const {
    std::vector<int> out;
    if (sym == NoSymbol) return out;
    for (int kc = min_keycode; kc <= max_keycode; ++kc) {
      if (spare[kc - min_keycode]) continue;
      const size_t base = static_cast<size_t>(kc - min_keycode) * static_cast<size_t>(per);
      for (int level = 0; level < per && level < 2; ++level) {
        if (syms[base + level] == sym) {
          out.push_back(kc);
          break;
        }
      }
    }
    return out;
  }
};

// The keycodes a virtual key reads in GetAsyncKeyState.
std::vector<int> read_state_keycodes(int vk, const KeymapSnapshot& snap) {
  std::vector<KeySym> syms;
  switch (vk) {
    case 0x10: syms = {XK_Shift_L, XK_Shift_R}; break;
    case 0x11: syms = {XK_Control_L, XK_Control_R}; break;
    case 0x12: syms = {XK_Alt_L, XK_Alt_R}; break;
    default: syms = {keymap::vk_to_keysym(vk)}; break;
  }
  std::vector<int> out;
  for (KeySym s : syms) {
    for (int kc : snap.keycodes_for(s)) out.push_back(kc);
  }
  return out;
}

// Spares stay mapped when a process ends before emptying them, and the next process would see
// them as ordinary keys: every process lists the spares it borrows on the root window, and a
// listed keycode that still holds one borrowed symbol and nothing else counts as a spare again.
constexpr const char* kSparesProperty = "_QV_UNICODE_SPARE_KEYCODES";

std::vector<long> listed_spares(Display* d) {
  std::vector<long> out;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom prop = XInternAtom(d, kSparesProperty, False);
  if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 256, False, XA_INTEGER, &type, &format, &n, &after,
                         &data) == Success &&
      data && type == XA_INTEGER && format == 32) {
    const long* v = reinterpret_cast<const long*>(data);
    out.assign(v, v + n);
  }
  if (data) XFree(data);
  return out;
}

void list_spares(Display* d, const std::vector<long>& codes) {
  const Atom prop = XInternAtom(d, kSparesProperty, False);
  XChangeProperty(d, DefaultRootWindow(d), prop, XA_INTEGER, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(codes.data()), static_cast<int>(codes.size()));
}

// One symbol, repeated on every level it fills (what a borrowed spare holds).
bool holds_one_borrowed_symbol(const KeySym* row, int per) {
  KeySym sym = NoSymbol;
  for (int l = 0; l < per; ++l) {
    if (row[l] == NoSymbol) continue;
    if (sym != NoSymbol && row[l] != sym) return false;
    sym = row[l];
  }
  return sym != NoSymbol;
}

std::mutex g_snapshot_mu;
std::shared_ptr<const KeymapSnapshot> g_snapshot;  // under g_snapshot_mu

std::shared_ptr<const KeymapSnapshot> read_snapshot(Display* d, const std::shared_ptr<const KeymapSnapshot>& old) {
  auto snap = std::make_shared<KeymapSnapshot>();
  snap->display_name = DisplayString(d);
  XDisplayKeycodes(d, &snap->min_keycode, &snap->max_keycode);
  const int count = snap->max_keycode - snap->min_keycode + 1;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(snap->min_keycode), count, &snap->per);
  if (!syms || snap->per <= 0) {
    if (syms) XFree(syms);
    return nullptr;
  }
  snap->syms.assign(syms, syms + static_cast<size_t>(count) * static_cast<size_t>(snap->per));
  XFree(syms);
  snap->spare.assign(static_cast<size_t>(count), false);
  const bool same_server = old && old->display_name == snap->display_name && old->min_keycode == snap->min_keycode &&
                           old->max_keycode == snap->max_keycode;
  if (same_server) {
    snap->spare = old->spare;  // a spare stays one while we may be using it
  } else {
    const std::vector<long> listed = listed_spares(d);
    std::vector<long> found;
    for (int i = 0; i < count; ++i) {
      const KeySym* row = &snap->syms[static_cast<size_t>(i) * snap->per];
      bool empty = true;
      for (int l = 0; l < snap->per; ++l) empty = empty && row[l] == NoSymbol;
      const long kc = snap->min_keycode + i;
      const bool was_borrowed = std::find(listed.begin(), listed.end(), kc) != listed.end() &&
                                holds_one_borrowed_symbol(row, snap->per);
      snap->spare[i] = empty || was_borrowed;
      if (snap->spare[i]) found.push_back(kc);
    }
    if (found != listed) list_spares(d, found);
  }
  snap->vk_state_codes.resize(256);
  for (int vk = 0; vk < 256; ++vk) snap->vk_state_codes[static_cast<size_t>(vk)] = read_state_keycodes(vk, *snap);
  return snap;
}

// The snapshot for the shared connection's server; the caller holds a Session on it.
std::shared_ptr<const KeymapSnapshot> snapshot_for(Display* d, bool refresh = false) {
  std::lock_guard lock(g_snapshot_mu);
  if (g_snapshot && !refresh && g_snapshot->display_name == DisplayString(d)) return g_snapshot;
  auto fresh = read_snapshot(d, g_snapshot);
  if (fresh) g_snapshot = fresh;
  return fresh;
}

std::atomic<bool> g_snapshot_stale{false};

// Mapping changes of physical keys (another client's xmodmap) make the snapshot stale; our own
// changes of spares do not.
void note_mapping_event(const XMappingEvent& ev, const KeymapSnapshot* snap) {
  if (ev.request != MappingKeyboard) return;
  if (snap && ev.count == 1 && snap->is_spare(ev.first_keycode)) return;
  g_snapshot_stale.store(true);
}

void drain_mapping_events(Display* d, const KeymapSnapshot* snap) {
  XEvent ev;
  while (XCheckTypedEvent(d, MappingNotify, &ev)) {
    XRefreshKeyboardMapping(&ev.xmapping);
    note_mapping_event(ev.xmapping, snap);
  }
}

std::shared_ptr<const KeymapSnapshot> current_snapshot(Display* d) {
  const bool stale = g_snapshot_stale.exchange(false);
  return snapshot_for(d, stale);
}

// ---- spares for Unicode text (all under the layer lock: only touched with a Session held) ----

struct SpareState {
  std::string display_name;
  std::vector<int> codes;
  std::vector<KeySym> mapped;  // per spare; NoSymbol when empty
  std::vector<SteadyClock::time_point> used;  // per spare: its last press or release
  size_t next = 0;
  int in_use = 0;
  SteadyClock::time_point last_use{};
  SteadyClock::time_point last_key{};   // our last key event of any kind
  SteadyClock::time_point run_start{};  // the first key event of the current run
  bool cleaner_running = false;
  char16_t pending_high = 0;
  std::map<char16_t, int> held;  // code unit -> keycode pressed for it
};

SpareState& spares() {
  static SpareState* s = new SpareState;  // never destroyed: the cleaner is a daemon thread
  return *s;
}

void map_spare(Display* d, int kc, KeySym sym) {
  KeySym pair[2] = {sym, sym};  // both levels, so Shift or Caps Lock cannot change the character
  XChangeKeyboardMapping(d, kc, 2, pair, 1);
}

void bind_spares(Display* d, const KeymapSnapshot& snap) {
  SpareState& st = spares();
  if (st.display_name == snap.display_name && !st.codes.empty()) return;
  st = SpareState{};
  st.display_name = snap.display_name;
  for (int kc = snap.min_keycode; kc <= snap.max_keycode; ++kc) {
    if (!snap.is_spare(kc)) continue;
    st.codes.push_back(kc);
    // one an ended process left mapped is emptied, so no other key's symbol finds it
    const auto row = snap.syms.begin() + static_cast<std::ptrdiff_t>(kc - snap.min_keycode) * snap.per;
    if (std::any_of(row, row + snap.per, [](KeySym k) { return k != NoSymbol; })) map_spare(d, kc, NoSymbol);
  }
  st.mapped.assign(st.codes.size(), NoSymbol);
  st.used.assign(st.codes.size(), SteadyClock::time_point{});
}

void cleaner_loop();

void start_cleaner_locked() {
  SpareState& st = spares();
  if (st.cleaner_running) return;
  st.cleaner_running = true;
  qv::spawn_daemon("qv-xtest-spares", cleaner_loop);
}

// Empties every mapped spare once Unicode typing has been idle for kSpareIdle, then ends.
void cleaner_loop() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Session s;
    SpareState& st = spares();
    if (!s.display() || st.display_name != DisplayString(s.display())) {
      st.cleaner_running = false;
      return;
    }
    if (st.in_use == 0) {
      st.cleaner_running = false;
      return;
    }
    if (!st.held.empty() || SteadyClock::now() - st.last_use < kSpareIdle) continue;
    for (size_t i = 0; i < st.codes.size(); ++i) {
      if (st.mapped[i] == NoSymbol) continue;
      map_spare(s.display(), st.codes[i], NoSymbol);
      st.mapped[i] = NoSymbol;
    }
    st.in_use = 0;
    st.cleaner_running = false;
    s.sync();
    return;
  }
}

void note_key_sent(SteadyClock::time_point when) {
  SpareState& st = spares();
  if (when - st.last_key >= kRunGap) st.run_start = when;
  st.last_key = when;
}

// The spare that types `cp` now: one already mapped to it, else an empty one, else the one
// idle longest. A client reads a key's symbol from the mapping as it stands when it handles the
// key, so a spare is remapped only once it has been idle for kSpareIdle and is not held; until
// then 0 is answered with `retry_at` set. 0 and no `retry_at`: there are no spares.
// A window that has not read the keymap yet (libX11 reads it at the first key it looks up)
// fetches it and only then asks to hear of changes: a change in between never reaches it, and
// it keeps the spare's old symbol. So after the first key of a run no mapping changes until
// that key is kSpareIdle old, the time a window is given to handle a key.
int spare_for(Display* d, char32_t cp, std::optional<SteadyClock::time_point>& retry_at) {
  SpareState& st = spares();
  if (st.codes.empty()) return 0;
  const KeySym sym = keymap::codepoint_to_keysym(cp);
  for (size_t i = 0; i < st.codes.size(); ++i) {
    if (st.mapped[i] == sym) return st.codes[i];
  }
  const auto now = SteadyClock::now();
  if (now - st.last_key < kRunGap && now < st.run_start + kSpareIdle) {
    retry_at = st.run_start + kSpareIdle;
    return 0;
  }
  std::optional<size_t> pick;
  for (size_t k = 0; k < st.codes.size(); ++k) {
    const size_t i = (st.next + k) % st.codes.size();
    bool held = false;
    for (const auto& [unit, kc] : st.held) held = held || kc == st.codes[i];
    if (held) continue;
    if (st.mapped[i] == NoSymbol) {
      pick = i;
      break;
    }
    if (!pick || st.used[i] < st.used[*pick]) pick = i;
  }
  if (!pick) {
    retry_at = now + kSpareIdle;  // every spare is held
    return 0;
  }
  const size_t i = *pick;
  if (st.mapped[i] != NoSymbol && now - st.used[i] < kSpareIdle) {
    retry_at = st.used[i] + kSpareIdle;
    return 0;
  }
  st.next = (i + 1) % st.codes.size();
  if (st.mapped[i] == NoSymbol) ++st.in_use;
  st.mapped[i] = sym;
  map_spare(d, st.codes[i], sym);
  return st.codes[i];
}

void mark_used(int kc, SteadyClock::time_point when) {
  SpareState& st = spares();
  for (size_t i = 0; i < st.codes.size(); ++i) {
    if (st.codes[i] == kc) st.used[i] = when;
  }
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

enum class UnicodeSent { sent, failed, wait };

// One Unicode record; `wait` (with `retry_at`) when no spare may be remapped yet.
UnicodeSent unicode_record(Display* d, const KEYBDINPUT& ki, std::optional<SteadyClock::time_point>& retry_at) {
  SpareState& st = spares();
  const char16_t u = static_cast<char16_t>(ki.wScan);
  const bool up = (ki.dwFlags & KEYEVENTF_KEYUP) != 0;
  const auto now = SteadyClock::now();
  st.last_use = now;
  if (up) {
    auto it = st.held.find(u);
    if (it == st.held.end()) return UnicodeSent::sent;  // a high surrogate's release, or nothing held
    XTestFakeKeyEvent(d, static_cast<unsigned>(it->second), False, CurrentTime);
    note_key_sent(now);
    mark_used(it->second, now);
    st.held.erase(it);
    return UnicodeSent::sent;
  }
  if (is_high(u)) {
    st.pending_high = u;  // waits for its low half
    return UnicodeSent::sent;
  }
  char32_t cp = u;
  if (is_low(u)) {
    cp = st.pending_high ? 0x10000 + ((static_cast<char32_t>(st.pending_high) - 0xD800) << 10) + (u - 0xDC00)
                         : char32_t{0xFFFD};
  }
  const int kc = spare_for(d, cp, retry_at);
  if (kc == 0 && retry_at) {
    st.last_use = std::max(st.last_use, *retry_at);  // typing goes on after the wait: the cleaner keeps out
    return UnicodeSent::wait;
  }
  if (kc == 0) return UnicodeSent::failed;
  st.pending_high = 0;
  XTestFakeKeyEvent(d, static_cast<unsigned>(kc), True, CurrentTime);
  note_key_sent(now);
  mark_used(kc, now);
  st.held[u] = kc;
  start_cleaner_locked();
  return UnicodeSent::sent;
}

int keycode_for_record(const KEYBDINPUT& ki, const KeymapSnapshot& snap) {
  if (ki.dwFlags & KEYEVENTF_SCANCODE) {
    const auto evdev = keymap::set1_to_evdev(ki.wScan & 0xFF, (ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0);
    if (!evdev) return 0;
    const int kc = *evdev + keymap::kEvdevOffset;
    return kc >= snap.min_keycode && kc <= snap.max_keycode && !snap.is_spare(kc) ? kc : 0;
  }
  const auto codes = snap.keycodes_for(keymap::vk_to_keysym(ki.wVk));
  return codes.empty() ? 0 : codes.front();
}

bool xtest_present(Display* d) {
  int ev = 0, err = 0, major = 0, minor = 0;
  return XTestQueryExtension(d, &ev, &err, &major, &minor) != 0;
}

// A connection of the calling thread for key-state reads (XQueryKeymap is a round trip that
// must not queue behind another thread's work on the shared connection).
struct ThreadConnection {
  Display* d = nullptr;
  std::string name;
  int xi_opcode = -1;  // -1: not asked yet, 0: no XI2
  ~ThreadConnection() { close(); }
  void close() {
    if (!d) return;
    x11::release_connection(d);
    XCloseDisplay(d);
    d = nullptr;
  }
  Display* open(const std::string& want) {
    if (d && name == want && !x11::connection_lost(d)) return d;
    close();
    d = XOpenDisplay(want.c_str());
    name = want;
    xi_opcode = -1;
    if (d) x11::adopt_connection(d);
    return d;
  }
};

// What a KeyStateScan keeps for the reads of its thread.
struct ScanState {
  int depth = 0;
  std::shared_ptr<const KeymapSnapshot> snap;
  bool have_keys = false;
  bool keys_ok = false;
  char keys[32] = {};
  bool have_buttons = false;
  bool button8 = false;
  bool button9 = false;
  void clear() {
    snap.reset();
    have_keys = keys_ok = have_buttons = button8 = button9 = false;
  }
};

ScanState& scan_state() {
  thread_local ScanState s;
  return s;
}

// Extra mouse buttons 8 and 9 (XButton1/XButton2) from XI2's pointer state.
void mouse_buttons_down(ThreadConnection& tc, bool& b8, bool& b9) {
  b8 = b9 = false;
  Display* d = tc.d;
  if (tc.xi_opcode < 0) {
    int op = 0, ev = 0, err = 0, major = 2, minor = 0;
    tc.xi_opcode = XQueryExtension(d, "XInputExtension", &op, &ev, &err) && XIQueryVersion(d, &major, &minor) == Success
                       ? op
                       : 0;
  }
  if (tc.xi_opcode == 0) return;
  int pointer = 0;
  if (!XIGetClientPointer(d, None, &pointer)) return;
  Window root_ret = 0, child = 0;
  double rx, ry, wx, wy;
  XIButtonState buttons{};
  XIModifierState mods{};
  XIGroupState group{};
  const Bool ok = XIQueryPointer(d, pointer, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &buttons,
                                 &mods, &group);
  if (ok && x11::take_thread_error() == 0 && buttons.mask) {
    b8 = 8 < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, 8);
    b9 = 9 < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, 9);
  }
  if (buttons.mask) XFree(buttons.mask);
}

// Windows never repeats a key sent with SendInput; the X server repeats any held key, XTest's
// too. While we hold a key down its auto-repeat is off, and it is put back on the release.
class HeldKeyRepeat {
 public:
  void on_press(Display* d, int kc) {
    std::lock_guard<std::mutex> lock(mu_);
    if (held_.count(kc)) return;
    XKeyboardState state{};
    XGetKeyboardControl(d, &state);
    const bool repeats = (state.auto_repeats[kc / 8] & (1 << (kc % 8))) != 0;
    held_[kc] = repeats;
    if (repeats) set_mode(d, kc, AutoRepeatModeOff);
  }
  void on_release(Display* d, int kc) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = held_.find(kc);
    if (it == held_.end()) return;
    if (it->second) set_mode(d, kc, AutoRepeatModeOn);
    held_.erase(it);
  }

 private:
  static void set_mode(Display* d, int kc, int mode) {
    XKeyboardControl ctl{};
    ctl.key = kc;
    ctl.auto_repeat_mode = mode;
    XChangeKeyboardControl(d, KBKey | KBAutoRepeatMode, &ctl);
  }
  std::mutex mu_;
  std::map<int, bool> held_;  // keycode -> whether it repeated before we pressed it
};

HeldKeyRepeat& held_key_repeat() {
  static auto* h = new HeldKeyRepeat;  // never destroyed: a held key may be released during exit
  return *h;
}

// XInput 2 raw key and button events of every device on a connection of its own: the server
// sends one for each change of the state XQueryKeymap and XIQueryPointer read, injected ones
// included, whatever grabs are active.
class X11KeyActivityWatch final : public KeyActivityWatch {
 public:
  // Null when the server cannot be reached or has no XInput 2.
  static std::shared_ptr<X11KeyActivityWatch> open(const std::string& display_name) {
    auto w = std::shared_ptr<X11KeyActivityWatch>(new X11KeyActivityWatch);
    w->d_ = XOpenDisplay(display_name.c_str());
    if (!w->d_) return nullptr;
    x11::adopt_connection(w->d_);
    int ev = 0, err = 0, major = 2, minor = 0;
    if (!XQueryExtension(w->d_, "XInputExtension", &w->xi_opcode_, &ev, &err) ||
        XIQueryVersion(w->d_, &major, &minor) != Success || w->wake_fd_ < 0) {
      return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISelectEvents(w->d_, DefaultRootWindow(w->d_), &mask, 1);
    XSync(w->d_, False);
    if (x11::take_thread_error() != 0) return nullptr;
    return w;
  }

  ~X11KeyActivityWatch() override {
    if (d_) {
      x11::release_connection(d_);
      XCloseDisplay(d_);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  bool wait_for_activity() override {
    for (;;) {
      if (interrupted_.load()) return false;
      if (lost_) return true;
      bool seen = false;
      while (XEventsQueued(d_, QueuedAfterReading) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);  // the cookie's data is never fetched; Xlib frees it
        if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_) seen = true;
      }
      if (seen) return true;
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;  // EINTR
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) lost_ = true;  // the poller reads on its period
    }
  }

  void interrupt() override {
    interrupted_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof(one));
  }

 private:
  X11KeyActivityWatch() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  Display* d_ = nullptr;
  int xi_opcode_ = 0;
  int wake_fd_ = -1;
  bool lost_ = false;  // waiting thread only
  std::atomic<bool> interrupted_{false};
};

class XTestKeyboardInput : public KeyboardInput {
 public:
  std::shared_ptr<KeyActivityWatch> watch_key_activity() override {
    std::string name;
    {
      Session s;
      if (!s.display()) return nullptr;
      auto snap = current_snapshot(s.display());
      if (!snap) return nullptr;
      name = snap->display_name;
    }
    return X11KeyActivityWatch::open(name);
  }

  UINT SendInput(UINT count, INPUT* inputs, int size) override {
    if (size != static_cast<int>(sizeof(INPUT)) || (count > 0 && inputs == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    UINT done = 0;
    DWORD error = ERROR_SUCCESS;
    // Records go out under the layer lock; a wait for a spare is slept without it.
    for (;;) {
      std::optional<SteadyClock::time_point> retry_at;
      {
        Session s;
        Display* d = s.display();
        if (!d || !xtest_present(d)) {
          SetLastError(ERROR_ACCESS_DENIED);
          return 0;
        }
        auto snap = current_snapshot(d);
        if (!snap) {
          SetLastError(ERROR_ACCESS_DENIED);
          return 0;
        }
        bind_spares(d, *snap);
        for (; done < count; ++done) {
          const INPUT& in = inputs[done];
          if (in.type != INPUT_KEYBOARD) {
            error = ERROR_NOT_SUPPORTED;  // mouse and hardware input are not realised
            break;
          }
          if (in.ki.dwFlags & KEYEVENTF_UNICODE) {
            const UnicodeSent r = unicode_record(d, in.ki, retry_at);
            if (r == UnicodeSent::wait) break;
            if (r == UnicodeSent::failed) {
              error = ERROR_NOT_SUPPORTED;
              break;
            }
          } else {
            const int kc = keycode_for_record(in.ki, *snap);
            if (kc == 0) {
              error = ERROR_INVALID_PARAMETER;
              break;
            }
            if (in.ki.dwFlags & KEYEVENTF_KEYUP) {
              XTestFakeKeyEvent(d, static_cast<unsigned>(kc), False, CurrentTime);
              held_key_repeat().on_release(d, kc);
            } else {
              held_key_repeat().on_press(d, kc);
              XTestFakeKeyEvent(d, static_cast<unsigned>(kc), True, CurrentTime);
            }
            note_key_sent(SteadyClock::now());
          }
        }
        if (!s.sync()) {
          SetLastError(ERROR_ACCESS_DENIED);
          return 0;
        }
        drain_mapping_events(d, snap.get());
      }
      if (!retry_at || error != ERROR_SUCCESS || done >= count) break;
      std::this_thread::sleep_until(*retry_at);
    }
    if (error != ERROR_SUCCESS) SetLastError(error);
    return done;
  }

  UINT MapVirtualKeyW(UINT code, UINT map_type) override {
    if (map_type != MAPVK_VK_TO_VSC) return 0;
    const KeySym sym = keymap::vk_to_keysym(static_cast<int>(code));
    if (sym == NoSymbol) return 0;
    Session s;
    if (!s.display()) return 0;
    auto snap = current_snapshot(s.display());
    if (!snap) return 0;
    const auto codes = snap->keycodes_for(sym);
    if (codes.empty()) return 0;
    const auto set1 = keymap::evdev_to_set1(codes.front() - keymap::kEvdevOffset);
    return set1 ? static_cast<UINT>(set1->first & 0xFF) : 0;
  }

  SHORT GetAsyncKeyState(int vk) override {
    ScanState& scan = scan_state();
    const bool in_scan = scan.depth > 0;
    std::shared_ptr<const KeymapSnapshot> snap;
    if (in_scan && scan.snap) {
      snap = scan.snap;
    } else {
      Session s;
      if (!s.display()) return 0;
      snap = current_snapshot(s.display());
      if (!snap) return 0;
      if (in_scan) scan.snap = snap;
    }
    thread_local ThreadConnection tc;
    Display* d = tc.open(snap->display_name);
    if (!d) return 0;
    // Only MappingNotify comes to this connection; a reply read takes in what came before it,
    // so looking at what is queued already costs no read of the socket.
    const auto drain = [&] {
      XEvent ev;
      while (XEventsQueued(d, QueuedAlready) > 0) {
        XNextEvent(d, &ev);
        if (ev.type == MappingNotify) note_mapping_event(ev.xmapping, snap.get());
      }
    };
    if (vk == 0x05 || vk == 0x06) {
      bool b8 = false, b9 = false;
      if (in_scan && scan.have_buttons) {
        b8 = scan.button8;
        b9 = scan.button9;
      } else {
        mouse_buttons_down(tc, b8, b9);
        if (in_scan) {
          scan.have_buttons = true;
          scan.button8 = b8;
          scan.button9 = b9;
        }
      }
      drain();
      return (vk == 0x05 ? b8 : b9) ? static_cast<SHORT>(0x8000) : 0;
    }
    const auto& codes = snap->state_keycodes(vk);
    if (codes.empty()) return 0;
    char fresh[32] = {};
    const char* keys = fresh;
    if (in_scan && scan.have_keys) {
      if (!scan.keys_ok) return 0;
      keys = scan.keys;
    } else {
      XQueryKeymap(d, fresh);
      const bool ok = x11::take_thread_error() == 0;
      drain();
      if (in_scan) {
        scan.have_keys = true;
        scan.keys_ok = ok;
        std::copy(std::begin(fresh), std::end(fresh), scan.keys);
      }
      if (!ok) return 0;
    }
    for (int kc : codes) {
      if (kc >= 0 && kc < 256 && (keys[kc / 8] & (1 << (kc % 8)))) return static_cast<SHORT>(0x8000);
    }
    return 0;
  }
};

}  // namespace

template <>
std::atomic<KeyboardInput*>& override_slot<KeyboardInput>() {
  static std::atomic<KeyboardInput*> slot{nullptr};
  return slot;
}

template <>
KeyboardInput& default_impl<KeyboardInput>() {
  return make_default<KeyboardInput, XTestKeyboardInput>();
}

UINT SendInput(UINT count, INPUT* inputs, int size) { return current_impl<KeyboardInput>().SendInput(count, inputs, size); }
UINT MapVirtualKeyW(UINT code, UINT map_type) { return current_impl<KeyboardInput>().MapVirtualKeyW(code, map_type); }
SHORT GetAsyncKeyState(int vk) { return current_impl<KeyboardInput>().GetAsyncKeyState(vk); }
std::shared_ptr<KeyActivityWatch> watch_key_activity() { return current_impl<KeyboardInput>().watch_key_activity(); }

KeyStateScan::KeyStateScan() { ++scan_state().depth; }

KeyStateScan::~KeyStateScan() {
  ScanState& s = scan_state();
  if (--s.depth == 0) s.clear();
}

namespace keymap {

std::vector<int> physical_keycodes(std::string_view name) {
  std::vector<int> out;
  const auto syms = name_to_keysyms(name);
  if (syms.empty()) return out;
  Session s;
  if (!s.display()) return out;
  auto snap = current_snapshot(s.display());
  if (!snap) return out;
  for (KeySym sym : syms) {
    for (int kc : snap->keycodes_for(sym)) {
      if (std::find(out.begin(), out.end(), kc) == out.end()) out.push_back(kc);
    }
  }
  return out;
}

int keycode_to_scan(int keycode) {
  const auto set1 = evdev_to_set1(keycode - kEvdevOffset);
  if (!set1) return 0;
  return set1->second ? 0x100 | set1->first : set1->first;
}

}  // namespace keymap

int unicode_spare_keycode_count() {
  Session s;
  if (!s.display()) return 0;
  auto snap = current_snapshot(s.display());
  if (!snap) return 0;
  bind_spares(s.display(), *snap);
  s.sync();
  return static_cast<int>(spares().codes.size());
}

int unicode_spares_in_use() {
  Session s;
  if (!s.display()) return 0;
  return spares().display_name == DisplayString(s.display()) ? spares().in_use : 0;
}

}  // namespace qv::win

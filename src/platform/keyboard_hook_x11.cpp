/*
 * Watches physical keys for registered hooks and sends synthetic ones. Callers register on their
 * own threads, while a single listener thread owns the event connection and does the grabbing, and
 * Core joins the two with a mutex-guarded hook map, a command queue and an eventfd that wakes the
 * listener. Each raw key event ends in Core::key, which copies the matching callbacks under the
 * lock and runs them after releasing it. Callbacks therefore run on the listener thread, and a
 * slow one delays later events and commands. Once Core::stop has been called, no new listener can
 * be started.
 */
#include "platform/keyboard_hook.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "common/daemon.h"
#include "common/tolerated.h"
#include "common/unicode.h"
#include "platform/keyboard_input.h"
#include "platform/keyboard_keymap.h"
#include "platform/x11_display.h"

namespace qv::win {
namespace {

using x11::Session;

constexpr int kBadAccess = 10;
// Bounds both the wait for the listener to start and the wait for a command to finish.
constexpr double kCommandTimeoutSec = 3.0;
constexpr const char* kCallbackAlone = "one failing key callback never keeps the others from the key";

std::string clean_name(const std::string& name) { return py_lower(py_strip(name)); }

// The result is never empty, which is what lets callers use front() unchecked.
std::vector<int> keycodes_or_throw(const std::string& name) {
  auto codes = keymap::physical_keycodes(name);
  if (codes.empty()) throw std::invalid_argument("unknown key name: " + name);
  return codes;
}

// Gives one step per key, each listing the keycodes that satisfy it: "ctrl+shift+a" has three
// steps. Since '+' always separates, "ctrl++" has an empty part and throws.
std::vector<std::vector<int>> hotkey_steps(const std::string& expr) {
  std::vector<std::vector<int>> steps;
  const std::string clean = clean_name(expr);
  if (clean.empty()) throw std::invalid_argument("empty hotkey");
  size_t start = 0;
  for (;;) {
    const size_t plus = clean.find('+', start);
    const std::string part = py_strip(clean.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (part.empty()) throw std::invalid_argument("hotkey with an empty part: " + expr);
    steps.push_back(keycodes_or_throw(part));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return steps;
}

std::vector<int> xtest_ids_on(Display* d) {
  std::vector<int> ids;
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  for (int i = 0; i < n && info; ++i) {
    // A raw event names its slave device in sourceid, so the ids of master devices would be of no
    // use for the comparison in handle_event.
    const bool slave = info[i].use == XISlaveKeyboard || info[i].use == XISlavePointer;
    if (slave && info[i].name && std::string(info[i].name).find("XTEST") != std::string::npos) {
      ids.push_back(info[i].deviceid);
    }
  }
  if (info) XIFreeDeviceInfo(info);
  return ids;
}

enum class HookType { Press, Release, Hotkey };

// In steps, each outer entry must be satisfied and any keycode of an inner list will do. Press and
// release hooks set key_cb; hotkeys set hotkey_cb.
struct Hook {
  HookType type;
  std::string name;
  std::vector<std::vector<int>> steps;  // press/release: one step
  KeyboardHookLibrary::KeyCallback key_cb;
  std::function<void()> hotkey_cb;
  std::vector<int> grabs;  // keycodes grabbed for this hook
};

// The state the listener thread shares with the library object; kept alive by both.
class Core : public std::enable_shared_from_this<Core> {
 public:
  // Runs only after both the library and the listener's lambda have let go, so the descriptor is
  // not closed while the listener polls it.
  ~Core() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  KeyboardHookLibrary::Handle add(Hook hook, bool suppress) {
    ensure_listener();
    std::vector<int> grabs;
    if (suppress) {
      for (const auto& step : hook.steps) grabs.insert(grabs.end(), step.begin(), step.end());
      // Grabs before the hook is stored, so a refused grab throws and leaves no hook behind. The
      // codes are captured by value because the task may still be queued after this call has timed
      // out.
      run_on_listener([this, grabs] { grab(grabs); });
      hook.grabs = grabs;
    }
    std::lock_guard lock(mu_);
    // Incremented first, so the first handle is 1, and removing a hook does not free its number
    // for reuse.
    const auto handle = ++last_handle_;
    hooks_.emplace(handle, std::move(hook));
    return handle;
  }

  void remove(KeyboardHookLibrary::Handle handle, bool hotkey) {
    std::vector<int> grabs;
    {
      std::lock_guard lock(mu_);
      auto it = hooks_.find(handle);
      // A handle of the other kind counts as unknown, and its hook stays registered.
      if (it == hooks_.end() || (it->second.type == HookType::Hotkey) != hotkey) {
        throw std::invalid_argument(hotkey ? "not a hotkey handle" : "not a key hook handle");
      }
      grabs = it->second.grabs;
      // An event already being dispatched holds its own copy of the callback, which may therefore
      // still run after the removal.
      hooks_.erase(it);
    }
    // Must come after the lock is released: run_on_listener takes mu_ itself and would deadlock.
    if (!grabs.empty()) run_on_listener([this, grabs] { ungrab(grabs); });
  }

  KeyboardHookLibrary::ListenerState state() {
    KeyboardHookLibrary::ListenerState st;
    st.present = true;
    std::lock_guard lock(start_mu_);
    st.listening = listening_.load();
    if (thread_.valid()) st.thread_alive = thread_.alive();
    return st;
  }

  void stop() {
    // Set before the wake-up, so the listener finds it true when poll returns.
    stop_.store(true);
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof(one));
    }
    // Copies the thread handle so that the wait below does not hold start_mu_.
    DaemonHandle t;
    {
      std::lock_guard lock(start_mu_);
      t = thread_;
    }
    // If a callback drops the last reference to the library, this runs on the listener thread,
    // which must not wait for itself.
    if (t.valid() && !t.is_current_thread()) t.wait_for(1.0);
  }

 private:
  void ensure_listener() {
    std::unique_lock lock(start_mu_);
    // A listener that has ended, for example because the server went away, fails this test and is
    // replaced by a new one.
    if (thread_.valid() && thread_.alive() && listening_.load()) return;
    if (stop_.load()) throw KeyboardHookError("keyboard listener stopped");
    std::string name;
    {
      // Needed only to learn the display's name; the listener opens its own connection under that
      // name.
      Session s;
      if (!s.display()) throw KeyboardHookError("no X server for the keyboard listener");
      name = DisplayString(s.display());
    }
    if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Shared with the listener, because this caller may time out and leave before the promise is
    // set. An empty string means success.
    auto started = std::make_shared<std::promise<std::string>>();
    auto result = started->get_future();
    auto self = shared_from_this();
    thread_ = spawn_daemon("qv-keyboard-listener", [self, name, started] { self->listen(name, *started); });
    // Released before the wait, so state() and stop() are not held up while the listener starts.
    lock.unlock();
    if (result.wait_for(std::chrono::duration<double>(kCommandTimeoutSec)) != std::future_status::ready) {
      throw KeyboardHookError("keyboard listener did not start");
    }
    const std::string error = result.get();
    if (!error.empty()) throw KeyboardHookError(error);
  }

  // Runs `fn` on the listener thread (at once when already there) and rethrows its error.
  void run_on_listener(std::function<void()> fn) {
    DaemonHandle listener;
    {
      std::lock_guard lock(start_mu_);
      listener = thread_;
    }
    // A callback that adds or removes a suppressing hook is already on this thread; queuing the
    // work would make it wait for itself until the timeout.
    if (listener.is_current_thread()) {
      fn();
      return;
    }
    // std::function needs a copyable target and packaged_task can only be moved, hence the
    // shared_ptr. It also keeps the task alive if the caller gives up waiting.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
    auto done = task->get_future();
    {
      std::lock_guard lock(mu_);
      commands_.push_back([task] { (*task)(); });
    }
    // Written after the command is queued, so the woken listener finds it. Without the wake-up,
    // poll could sleep for up to 500 ms first.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof(one));
    if (done.wait_for(std::chrono::duration<double>(kCommandTimeoutSec)) != std::future_status::ready) {
      throw KeyboardHookError("keyboard listener did not answer");
    }
    done.get();
  }

  // ---- listener thread ----

  void grab(const std::vector<int>& codes) {
    // The keys counted so far in this call, to be undone if a later one is refused.
    std::vector<int> done;
    for (int kc : codes) {
      // Hooks share one server grab per key: the first use raises the count from 0 to 1 and grabs,
      // and a second raises it to 2 without asking the server.
      if (grab_count_[kc]++ > 0) {
        done.push_back(kc);
        continue;
      }
      XGrabKey(d_, kc, AnyModifier, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync);
      // XGrabKey has no reply, so a refusal is known only after this round trip.
      XSync(d_, False);
      const int err = x11::take_thread_error();
      if (err != 0) {
        // The refused key goes back to 0 and the earlier ones are released: with codes {37, 105}
        // and 105 refused, 37 is given up again.
        grab_count_[kc] = 0;
        ungrab(done);
        throw KeyboardHookError(err == kBadAccess ? "key already grabbed by another client" : "key grab failed");
      }
      done.push_back(kc);
    }
  }

  void ungrab(const std::vector<int>& codes) {
    for (int kc : codes) {
      auto it = grab_count_.find(kc);
      if (it == grab_count_.end() || it->second == 0) continue;
      // The server grab goes only with its last use; a count falling from 2 to 1 keeps it.
      if (--it->second == 0) XUngrabKey(d_, kc, AnyModifier, DefaultRootWindow(d_));
    }
    XSync(d_, False);
    // Collects an error from the ungrab here, so that the next grab does not mistake it for its
    // own.
    x11::take_thread_error();
  }

  // Body of the listener thread. Each way out before the loop closes what was opened and reports a
  // message through `started`, which is set exactly once.
  void listen(const std::string& name, std::promise<std::string>& started) {
    d_ = XOpenDisplay(name.c_str());
    if (!d_) {
      started.set_value("cannot open display " + name);
      return;
    }
    x11::adopt_connection(d_);
    int ev = 0, err = 0, major = 2, minor = 2;
    // major and minor go in as the version wanted and come back as the server's: 2.2 gives 22 and
    // passes, 2.0 gives 20 and is refused.
    if (!XQueryExtension(d_, "XInputExtension", &xi_opcode_, &ev, &err) || XIQueryVersion(d_, &major, &minor) != Success ||
        (major * 10 + minor) < 22) {
      close_display();
      started.set_value("the X server has no XInput 2.2");
      return;
    }
    unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw_bits, XI_RawKeyPress);
    XISetMask(raw_bits, XI_RawKeyRelease);
    unsigned char hier_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hier_bits, XI_HierarchyChanged);
    // Raw keys are selected on master devices only, as XIAllDevices would report a key for both
    // its slave and its master. XI_HierarchyChanged can be selected only with XIAllDevices.
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof(raw_bits), raw_bits}, {XIAllDevices, sizeof(hier_bits), hier_bits}};
    XISelectEvents(d_, DefaultRootWindow(d_), masks, 2);
    xtest_ids_ = xtest_ids_on(d_);
    ctrl_alt_ = keymap::physical_keycodes("ctrl");
    for (int kc : keymap::physical_keycodes("alt")) ctrl_alt_.push_back(kc);
    // Brings any error from the selection back before the listener reports itself ready.
    XSync(d_, False);
    if (x11::take_thread_error() != 0) {
      close_display();
      started.set_value("cannot select raw key events");
      return;
    }
    // Set before the promise, so a caller released by it already sees the listener as listening.
    listening_.store(true);
    started.set_value("");
    loop();
    listening_.store(false);
    close_display();
  }

  void close_display() {
    if (!d_) return;
    x11::release_connection(d_);
    XCloseDisplay(d_);
    d_ = nullptr;
  }

  void loop() {
    const int xfd = ConnectionNumber(d_);
    while (!stop_.load()) {
      // Xlib may already have read events from the socket into its own queue, where poll cannot
      // see them, so the queue is emptied before sleeping.
      while (XPending(d_) > 0 && !stop_.load()) {
        XEvent ev;
        XNextEvent(d_, &ev);
        handle_event(ev);
      }
      run_commands();
      if (stop_.load()) break;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // An interrupted poll simply goes round again, which also tests stop_ again.
      if (::poll(fds, 2, 500) < 0) continue;
      if (fds[1].revents & POLLIN) {
        uint64_t v;
        // Resets the eventfd counter. Several writes can merge into one wake-up, which is why
        // run_commands takes the whole queue.
        [[maybe_unused]] ssize_t n = ::read(wake_fd_, &v, sizeof(v));
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) break;  // the server went away
    }
  }

  void run_commands() {
    std::deque<std::function<void()>> todo;
    {
      std::lock_guard lock(mu_);
      // Swapped out so the commands run without mu_ and other threads can go on queuing while a
      // grab waits for the server.
      todo.swap(commands_);
    }
    for (auto& c : todo) c();
  }

  void handle_event(XEvent& ev) {
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      return;
    }
    if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode_) return;  // grabbed core keys end here
    // Event data fetched here must be released with XFreeEventData below; when the fetch fails
    // there is nothing to release.
    if (!XGetEventData(d_, &ev.xcookie)) return;
    if (ev.xcookie.evtype == XI_HierarchyChanged) {
      // A new master device brings its own XTEST slaves, so the list is read again whenever the
      // devices change.
      xtest_ids_ = xtest_ids_on(d_);
    } else if (ev.xcookie.evtype == XI_RawKeyPress || ev.xcookie.evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      const bool injected = std::find(xtest_ids_.begin(), xtest_ids_.end(), raw->sourceid) != xtest_ids_.end();
      if (!injected) key(raw->detail, ev.xcookie.evtype == XI_RawKeyPress);
    }
    XFreeEventData(d_, &ev.xcookie);
  }

  static bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

  bool any_pressed(const std::vector<int>& codes) const {
    for (int kc : codes) {
      if (pressed_.count(kc)) return true;
    }
    return false;
  }

  // Updates the held keys, then collects and runs the matching callbacks. A second press without a
  // release leaves pressed_ as it is but is matched again.
  void key(int kc, bool down) {
    if (down) {
      pressed_.insert(kc);
    } else {
      pressed_.erase(kc);
    }
    // Copies, since the callbacks run without mu_ and may themselves add or remove hooks.
    std::vector<std::pair<std::string, KeyboardHookLibrary::KeyCallback>> key_cbs;
    std::vector<std::function<void()>> hotkey_cbs;
    {
      std::lock_guard lock(mu_);
      for (const auto& [handle, h] : hooks_) {
        if (h.type == HookType::Hotkey) {
          // Only the last key triggers: "ctrl+a" fires when a goes down with Ctrl held, not when
          // Ctrl goes down with a held.
          if (!down || !contains(h.steps.back(), kc)) continue;
          bool rest = true;
          for (size_t i = 0; i + 1 < h.steps.size(); ++i) rest = rest && any_pressed(h.steps[i]);
          if (!rest) continue;
          // A hotkey on "a" stays quiet while Ctrl is held, but one on "ctrl" itself still fires
          // because its own key is in ctrl_alt_.
          if (h.steps.size() == 1 && !contains(ctrl_alt_, kc) && any_pressed(ctrl_alt_)) continue;
          hotkey_cbs.push_back(h.hotkey_cb);
        } else if ((h.type == HookType::Press) == down && contains(h.steps.front(), kc)) {
          // Comparing the two booleans pairs Press with a key going down and Release with one
          // coming up.
          key_cbs.emplace_back(h.name, h.key_cb);
        }
      }
    }
    const int scan = keymap::keycode_to_scan(kc);
    // Key hooks run before hotkeys, and each group runs in order of registration because the map
    // is sorted by rising handle.
    for (auto& entry : key_cbs) {
      ignoring_failure(kCallbackAlone, [&] { entry.second(KeyboardEvent{entry.first, scan, down}); });
    }
    for (auto& cb : hotkey_cbs) ignoring_failure(kCallbackAlone, cb);
  }

  std::mutex mu_;  // hooks_, commands_, last_handle_
  std::map<KeyboardHookLibrary::Handle, Hook> hooks_;
  std::deque<std::function<void()>> commands_;
  KeyboardHookLibrary::Handle last_handle_ = 0;

  std::mutex start_mu_;  // thread_, wake_fd_ creation
  DaemonHandle thread_;
  int wake_fd_ = -1;
  std::atomic<bool> listening_{false};
  std::atomic<bool> stop_{false};

  // Listener thread only.
  Display* d_ = nullptr;
  int xi_opcode_ = 0;
  // Read when the listener starts and again on each hierarchy change.
  std::vector<int> xtest_ids_;
  std::vector<int> ctrl_alt_;
  // Keycodes seen going down and not yet up. Injected keys are filtered out earlier, so a
  // synthetic Ctrl does not count as held for a hotkey.
  std::set<int> pressed_;
  // Uses of each keycode by suppressing hooks; the key is grabbed while its count is above zero.
  std::map<int, int> grab_count_;
};

void fake_key(int kc, bool down) {
  Session s;
  if (!s.display()) throw KeyboardHookError("no X server");
  // The last argument is a delay, and CurrentTime is 0, so the event is sent at once.
  XTestFakeKeyEvent(s.display(), static_cast<unsigned>(kc), down ? True : False, CurrentTime);
  if (!s.sync()) throw KeyboardHookError("key event refused");
}

class X11KeyboardHookLibrary : public KeyboardHookLibrary {
 public:
  X11KeyboardHookLibrary() : core_(std::make_shared<Core>()) {}
  // The listener thread shares ownership of the Core, so it can finish safely even if stop() gives
  // up waiting.
  ~X11KeyboardHookLibrary() override { core_->stop(); }

  Kind kind() const override { return Kind::Library; }

  Handle on_press_key(const std::string& name, KeyCallback cb, bool suppress) override {
    return key_hook(HookType::Press, name, std::move(cb), suppress);
  }
  Handle on_release_key(const std::string& name, KeyCallback cb, bool suppress) override {
    return key_hook(HookType::Release, name, std::move(cb), suppress);
  }
  Handle add_hotkey(const std::string& expr, std::function<void()> cb, bool suppress) override {
    if (!cb) throw std::invalid_argument("hotkey without a callback");
    // Parsing throws on a bad expression before the Core is touched, so no listener is started for
    // it.
    Hook h{HookType::Hotkey, clean_name(expr), hotkey_steps(expr), nullptr, std::move(cb), {}};
    return core_->add(std::move(h), suppress);
  }
  void unhook(Handle handle) override { core_->remove(handle, false); }
  void remove_hotkey(Handle handle) override { core_->remove(handle, true); }

  std::optional<std::vector<int>> key_to_scan_codes(const std::string& name) override {
    std::vector<int> out;
    for (int kc : keycodes_or_throw(clean_name(name))) {
      const int scan = keymap::keycode_to_scan(kc);
      // Keys with no known scan code are left out, so a valid name can still give an empty list.
      if (scan != 0) out.push_back(scan);
    }
    return out;
  }

  // A name that covers both sides presses only its first keycode, and release picks the same one,
  // so the two match.
  void press(const std::string& name) override { fake_key(keycodes_or_throw(clean_name(name)).front(), true); }
  void release(const std::string& name) override { fake_key(keycodes_or_throw(clean_name(name)).front(), false); }

  // Resolves the whole expression first, so an unknown key sends nothing. "ctrl+c" then gives ctrl
  // down, c down, c up, ctrl up.
  void send(const std::string& combo) override {
    const auto steps = hotkey_steps(combo);
    for (const auto& s : steps) fake_key(s.front(), true);
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) fake_key(it->front(), false);
  }

  void write(const std::string& text) override {
    const std::u16string units = to_wide(text);
    // Uses default_impl rather than the current implementation, so an override of KeyboardInput
    // does not see this text.
    KeyboardInput& input = default_impl<KeyboardInput>();
    // Goes by UTF-16 unit, so a character outside the basic plane is sent as two surrogates in two
    // calls.
    for (char16_t u : units) {
      INPUT pair[2] = {};
      pair[0].type = pair[1].type = INPUT_KEYBOARD;
      pair[0].ki.wScan = pair[1].ki.wScan = u;
      pair[0].ki.dwFlags = KEYEVENTF_UNICODE;
      pair[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
      // Throws at the first unit that is not fully accepted; the units before it have already been
      // sent.
      if (input.SendInput(2, pair, sizeof(INPUT)) != 2) throw KeyboardHookError("text could not be typed");
    }
  }

  ListenerState listener_state() override { return core_->state(); }

 private:
  Handle key_hook(HookType type, const std::string& name, KeyCallback cb, bool suppress) {
    if (!cb) throw std::invalid_argument("key hook without a callback");
    const std::string clean = clean_name(name);
    // A key hook is a single step whose keycodes are alternatives, so "ctrl" reacts to either
    // side.
    Hook h{type, clean, {keycodes_or_throw(clean)}, std::move(cb), nullptr, {}};
    return core_->add(std::move(h), suppress);
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<KeyboardHookLibrary> make_x11_keyboard_hook_library() {
  return std::make_shared<X11KeyboardHookLibrary>();
}

std::shared_ptr<KeyboardHookLibrary> default_keyboard_hook_library() {
  // Never destroyed: hooks may fire on the listener thread while the process exits.
  static auto* lib = new std::shared_ptr<KeyboardHookLibrary>(make_x11_keyboard_hook_library());
  return *lib;
}

std::atomic<const std::shared_ptr<KeyboardHookLibrary>*>& detail::keyboard_hook_library_slot() {
  static std::atomic<const std::shared_ptr<KeyboardHookLibrary>*> slot{nullptr};
  return slot;
}

std::shared_ptr<KeyboardHookLibrary> keyboard_hook_library() {
  // The slot points to a shared_ptr, which keeps two cases apart: a null slot means no override,
  // while an override holding an empty shared_ptr makes this return null.
  if (const auto* replacement = detail::keyboard_hook_library_slot().load(std::memory_order_acquire))
    return *replacement;
  return default_keyboard_hook_library();
}

// Without an X server the list is empty and nothing is thrown.
std::vector<int> xtest_device_ids() {
  Session s;
  if (!s.display()) return {};
  return xtest_ids_on(s.display());
}

}  // namespace qv::win

// Registration of the configurable hotkeys, unregistration and the health check.
#include "common/tolerated.h"
#include "common/unicode.h"
#include "sound_core/capture_engine.h"
#include "sound_core/hotkeys.h"
#include "sound_core/input_facility.h"
#include "sound_core/input_keys.h"

namespace qv::sound_core {
namespace {

using Library = qv::win::KeyboardHookLibrary;

// A name that is not in the map gives an empty function, which the binders below test for and
// treat as "do not bind".
std::function<void()> callback(const std::map<std::string, std::function<void()>>& callbacks, const std::string& name) {
  auto it = callbacks.find(name);
  return it == callbacks.end() ? std::function<void()>() : it->second;
}

// A setting missing from the map reads as empty text, the same as one that was set to nothing.
std::string binding(const std::map<std::string, std::string>& bindings, const std::string& name) {
  auto it = bindings.find(name);
  return it == bindings.end() ? std::string() : it->second;
}

// Ties one toggle setting to the callback it fires and to the shortest time in seconds between two
// accepted fires.
struct ActionRow {
  const char* setting;
  const char* callback;
  double debounce_sec;
};

// The language cycle has the short gap so that quick taps step through the list: two presses 0.2 s
// apart both count there, while the other actions drop the second one.
constexpr ActionRow kActions[] = {
    {"hotkey_listen_team", "on_toggle_loopback", 0.3}, {"hotkey_lang_cycle", "on_cycle_target_lang", 0.14},
    {"hotkey_callout", "on_callout", 0.3},             {"hotkey_screen_read", "on_screen_read", 0.3},
    {"hotkey_ov_toggle", "on_toggle_overlay", 0.3},    {"hotkey_ov_lock", "on_toggle_lock", 0.3},
};

// Must hold every setting that register_dynamic_hotkeys looks up: the two push-to-talk names and
// each setting in kActions. A name left out here never reaches the bindings, so its key would stay
// off.
constexpr const char* kSettings[] = {"hotkey_voice_game", "hotkey_voice_chat", "hotkey_listen_team", "hotkey_lang_cycle",
                                     "hotkey_callout",    "hotkey_screen_read", "hotkey_ov_toggle",  "hotkey_ov_lock"};

}  // namespace

// Anything but a JSON object gives an empty map, and absent settings are left out of the result
// rather than stored as empty.
std::map<std::string, std::string> hotkey_bindings_from_settings(const nlohmann::ordered_json& settings) {
  std::map<std::string, std::string> out;
  if (!settings.is_object()) return out;
  for (const char* key : kSettings) {
    auto it = settings.find(key);
    if (it != settings.end() && it->is_string()) out[key] = it->get<std::string>();
  }
  return out;
}

// Offers each key to two sources, a library hook and the key-state poller, so one can serve when
// the other fails. The dispatch functions drop the duplicate reports that follow from this.
bool LiveAudioCaptureEngine::register_dynamic_hotkeys(const std::map<std::string, std::string>& bindings,
                                                      const std::map<std::string, std::function<void()>>& callbacks) {
  // The lock has to be recursive, because unregister_hotkeys takes it again on this same thread.
  std::lock_guard<std::recursive_mutex> bind(_hotkey_bind_lock);
  unregister_hotkeys();
  const KeyboardFacility lib = keyboard_facility();
  if (!lib) return false;
  // Comes before any hook is installed: it also clears the stop flag when it starts a worker, and
  // the enqueue functions drop everything while that flag is set.
  _ensure_hotkey_worker();
  // Counts bindings that have both a key and their callbacks; registered counts only those whose
  // hooks were all installed.
  int attempted = 0;
  int registered = 0;

  auto bind_ptt = [&](const std::string& raw_key, std::function<void()> down_cb, std::function<void()> up_cb) {
    const std::string key = _normalize_hotkey_name(raw_key);
    // Push-to-talk needs both ends. A press without a release callback could start something that
    // nothing ends, so half a pair is not bound.
    if (key.empty() || !down_cb || !up_cb) return;
    ++attempted;
    const std::vector<int> vks = _resolve_hotkey_vks(key);
    // Added before the hooks are tried and left in place if they fail, so the poller can still
    // serve this key.
    if (!vks.empty()) _win32_ptt_specs.push_back(std::make_shared<Win32PollSpec>(Win32PollSpec{key, vks, down_cb, up_cb, 0.0}));
    // Declared outside the try so that the handler can tell whether the press hook was already
    // made when the release hook threw.
    std::optional<Library::Handle> press;
    try {
      press = lib->on_press_key(key, [this, key, down_cb](const qv::win::KeyboardEvent&) { _enqueue_ptt_press(key, down_cb); });
      const Library::Handle release =
          lib->on_release_key(key, [this, key, up_cb](const qv::win::KeyboardEvent&) { _enqueue_ptt_release(key, up_cb); });
      _hotkey_hooks.push_back(std::make_shared<HotkeyHook>(HotkeyHook{lib, *press}));
      _hotkey_hooks.push_back(std::make_shared<HotkeyHook>(HotkeyHook{lib, release}));
      ++registered;
    } catch (const std::exception&) {
      // Takes back the press hook of a half-made pair. It is not in _hotkey_hooks yet, so
      // unregister_hotkeys would never find it.
      if (press) {
        try {
          lib->unhook(*press);
        } catch (const std::exception&) {
        }
      }
    }
  };

  auto bind_hotkey = [&](const std::string& raw_key, std::function<void()> cb, double debounce_sec) {
    const std::string key = _normalize_hotkey_name(raw_key);
    if (key.empty() || !cb) return;
    ++attempted;
    const std::vector<int> vks = _resolve_hotkey_vks(key);
    // Same order as for push-to-talk: the poller entry survives a hook that throws. A toggle has
    // no release callback, hence the nullptr.
    if (!vks.empty()) _win32_toggle_specs.push_back(std::make_shared<Win32PollSpec>(Win32PollSpec{key, vks, cb, nullptr, debounce_sec}));
    try {
      const Library::Handle h =
          lib->add_hotkey(key, [this, key, cb, debounce_sec] { _enqueue_toggle_hotkey(key, cb, debounce_sec); });
      _hotkey_hooks.push_back(std::make_shared<HotkeyHook>(HotkeyHook{lib, h}));
      ++registered;
    } catch (const std::exception&) {
    }
  };

  const std::string voice_game_key = _normalize_hotkey_name(binding(bindings, "hotkey_voice_game"));
  const auto on_ptt_down = callback(callbacks, "on_ptt_down");
  const auto on_ptt_up = callback(callbacks, "on_ptt_up");
  bind_ptt(voice_game_key, on_ptt_down, on_ptt_up);
  const std::string voice_chat_key = _normalize_hotkey_name(binding(bindings, "hotkey_voice_chat"));
  // One key cannot serve both channels: with "f8" set for game and chat, only the game binding is
  // made.
  if (!voice_chat_key.empty() && voice_chat_key != voice_game_key) {
    auto chat_down = callback(callbacks, "on_ptt_chat_down");
    auto chat_up = callback(callbacks, "on_ptt_chat_up");
    // Each missing chat callback falls back to its game counterpart separately, so the chat key
    // can work with only one of its own.
    bind_ptt(voice_chat_key, chat_down ? chat_down : on_ptt_down, chat_up ? chat_up : on_ptt_up);
  }
  for (const auto& row : kActions) bind_hotkey(binding(bindings, row.setting), callback(callbacks, row.callback), row.debounce_sec);

  // Started last, when both spec lists are complete.
  _start_win32_key_poller();
  // Having nothing to bind counts as success. One working hook is also enough; with three
  // attempted and none registered, the answer is whether the poller is active.
  if (attempted == 0) return true;
  if (registered > 0) return true;
  return _win32_keypoll_active.load();
}

void LiveAudioCaptureEngine::unregister_hotkeys() {
  std::lock_guard<std::recursive_mutex> bind(_hotkey_bind_lock);
  // Stopped before the spec lists it works from are emptied.
  _stop_win32_key_poller();
  _win32_ptt_specs.clear();
  _win32_toggle_specs.clear();
  {
    // Forgets held keys, debounce times and synthetic marks, so nothing from the old bindings
    // suppresses the first event of the new ones.
    std::lock_guard<std::mutex> lock(_hotkey_lock);
    _pressed_keys.clear();
    _hotkey_last_fire.clear();
    _synthetic_keys.clear();
    _synthetic_key_until.clear();
  }
  const KeyboardFacility lib = keyboard_facility();
  if (!lib) {
    _hotkey_hooks.clear();
    return;
  }
  for (const auto& hook : _hotkey_hooks) {
    // A handle belongs to the library that answered it.
    const KeyboardFacility& owner = hook->library ? hook->library : lib;
    // The list mixes handles from add_hotkey and from the press and release calls. All go to
    // unhook first, and remove_hotkey is tried only when that throws.
    try {
      owner->unhook(hook->handle);
    } catch (...) {
      ignoring_failure("a handle refused both ways is skipped; the list is emptied all the same",
                       [&] { owner->remove_hotkey(hook->handle); });
    }
  }
  _hotkey_hooks.clear();
}

// Binds fixed keys plus one push-to-talk key, all or nothing. Callbacks bypass the dispatch queue,
// so there is no debounce, synthetic-key check or poller here.
bool LiveAudioCaptureEngine::register_hotkeys(const std::string& ptt_key, std::function<void()> on_ptt_down,
                                              std::function<void()> on_ptt_up, std::function<void()> on_toggle_loopback,
                                              std::function<void()> on_toggle_overlay,
                                              std::function<void()> on_toggle_lock) {
  unregister_hotkeys();
  const KeyboardFacility lib = keyboard_facility();
  if (!lib) return false;
  std::string ptt = py_lower(py_strip(ptt_key));
  if (ptt.empty()) ptt = "f8";
  // The callbacks run straight on the hook library's thread; an empty one does nothing.
  auto plain = [](std::function<void()> cb) {
    // Calling an empty std::function throws, so the test keeps an unset action harmless while its
    // hook is still installed.
    return [cb = std::move(cb)] {
      if (cb) cb();
    };
  };
  // Same guard for the press and release hooks, whose callbacks are handed an event that is
  // ignored here.
  auto keyed = [](std::function<void()> cb) {
    return [cb = std::move(cb)](const qv::win::KeyboardEvent&) {
      if (cb) cb();
    };
  };
  // Not serialised with another call of this operation; each append is under the lock the
  // health check reads the list with.
  auto keep = [&](Library::Handle h) {
    std::lock_guard<std::recursive_mutex> bind(_hotkey_bind_lock);
    _hotkey_hooks.push_back(std::make_shared<HotkeyHook>(HotkeyHook{lib, h}));
  };
  try {
    // Each handle is stored as soon as it exists. If "f10" throws, "f6" and "f9" are already in
    // the list and the handler below removes them.
    keep(lib->add_hotkey("f6", plain(std::move(on_toggle_loopback))));
    keep(lib->add_hotkey("f9", plain(std::move(on_toggle_overlay))));
    keep(lib->add_hotkey("f10", plain(std::move(on_toggle_lock))));
    keep(lib->on_press_key(ptt, keyed(std::move(on_ptt_down))));
    keep(lib->on_release_key(ptt, keyed(std::move(on_ptt_up))));
  } catch (const std::exception&) {
    unregister_hotkeys();
    return false;
  }
  return true;
}

// Either source is enough for a healthy answer, but the dispatch worker is required first, since
// both sources depend on it to run callbacks.
bool LiveAudioCaptureEngine::are_hotkeys_healthy() {
  std::lock_guard<std::recursive_mutex> bind(_hotkey_bind_lock);
  if (!_hotkey_worker.valid() || !_hotkey_worker.alive()) return false;
  if (_win32_keypoll_active.load() && _win32_poll_thread.valid() && _win32_poll_thread.alive()) return true;
  const KeyboardFacility lib = keyboard_facility();
  if (!lib) return false;
  if (_hotkey_hooks.empty()) return false;
  // For this kind the presence of hooks is taken as enough and the listener is not asked.
  if (lib->kind() == Library::Kind::Replacement) return true;
  const Library::ListenerState st = lib->listener_state();
  // Only a definite negative fails the check. An absent listener, or one that cannot tell whether
  // its thread lives, counts as healthy, while listening known to be false does not.
  if (!st.present) return true;
  if (st.listening.has_value() && !*st.listening) return false;
  if (!st.thread_alive.has_value()) return true;
  return *st.thread_alive;
}

}  // namespace qv::sound_core

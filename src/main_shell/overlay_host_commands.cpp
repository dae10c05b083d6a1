// The overlay's public commands: each decides on its caller's thread what it can from its
// arguments and hands the pane work to the overlay thread as one queued closure.
#include <stdexcept>
#include <string>
#include <utility>

#include "common/tolerated.h"
#include "hud_panes/durations.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/overlay_host_worker.h"

namespace qv::main_shell {

namespace {

const json& empty_settings() {
  static const json kEmpty = json::object();
  return kEmpty;
}

// The result points into the object `cfg` holds, so the caller must keep that pointer alive while
// using it. A null snapshot reads as an empty object, which makes every lookup take its default.
const json& settings_of(const std::shared_ptr<const json>& cfg) { return cfg ? *cfg : empty_settings(); }

// Whole number: a fraction is cut toward zero, text must spell a whole decimal number.
int whole_setting(const json& cfg, const char* key, int absent) {
  // The default covers only a missing key or a config that is no object. A key that is present but
  // cannot be converted throws instead of falling back.
  if (!cfg.is_object() || !cfg.contains(key)) return absent;
  const auto v = py_int(cfg.at(key));
  if (!v) throw std::invalid_argument(std::string(key) + " is no whole number");
  return static_cast<int>(*v);
}

double real_setting(const json& cfg, const char* key, double absent) {
  if (!cfg.is_object() || !cfg.contains(key)) return absent;
  const auto v = py_float(cfg.at(key));
  if (!v) throw std::invalid_argument(std::string(key) + " is no number");
  return *v;
}

// Exact, case-sensitive match. A mode that is not a string matches nothing, so callers that treat
// a missing mode as "panel" must test for that themselves.
bool mode_is(const json& cfg, const char* mode) {
  const json& v = detail::member_or_null(cfg, "overlay_mode");
  return v.is_string() && v.get_ref<const std::string&>() == mode;
}

// The setting is in seconds and the result in milliseconds. The default passes through the same
// clamp as a configured value, so both obey the same limits.
int ghost_ms(const json& cfg) {
  if (!cfg.is_object() || !cfg.contains("overlay_ghost_duration_sec")) {
    return static_cast<int>(hud_panes::clamp_ghost_duration_ms(json(hud_panes::GHOST_DURATION_DEFAULT_SEC)));
  }
  return static_cast<int>(hud_panes::clamp_ghost_duration_ms(cfg.at("overlay_ghost_duration_sec")));
}

struct PanelGeometry {
  int x, y, w, h;
};

// Each field falls back on its own: a config holding only overlay_w = 700 gives {60, 60, 700,
// 340}.
PanelGeometry panel_geometry(const json& cfg) {
  return {whole_setting(cfg, "overlay_x", 60), whole_setting(cfg, "overlay_y", 60), whole_setting(cfg, "overlay_w", 520),
          whole_setting(cfg, "overlay_h", 340)};
}

// A language setting: its text when it is truthy, else `fallback`.
std::string language_setting(const json& cfg, const char* key, const char* fallback) {
  const json& v = detail::member_or_null(cfg, key);
  return py_truthy(v) ? py_text(v) : std::string(fallback);
}

}  // namespace

void OverlayHostWorker::update_from_config(const json& cfg) {
  auto snapshot = std::make_shared<const json>(cfg);
  // Published before the early return below, so a popup or notice opened later reads these
  // settings even when no pane work is queued.
  _cfg.publish(snapshot);
  const bool want_show = detail::flag_or(cfg, "show_overlay", true);
  const bool has_mode = cfg.is_object() && cfg.contains("overlay_mode");
  // With the overlay on, a missing mode or "panel" shows the panel. "hud_banner" hides it but
  // leaves the toast alone.
  const bool show_panel = want_show && (!has_mode || mode_is(cfg, "panel"));
  // Hiding needs no thread that is not running, so none is started just for that.
  if (!want_show && !_thread.get()->alive()) return;
  ensure_started();
  // The closure holds the shared copy, because the caller's `cfg` reference may be gone by the
  // time the overlay thread runs it.
  _call([this, snapshot, want_show, show_panel] {
    if (!_panel) return;
    // Geometry and opacity are both read before the first pane call, so a bad value throws while
    // the panel is still unchanged.
    const PanelGeometry g = panel_geometry(*snapshot);
    const double opacity = real_setting(*snapshot, "overlay_opacity", 0.85);
    _panel->apply_geometry_and_opacity(g.x, g.y, g.w, g.h, opacity);
    _panel->set_click_through(detail::flag_or(*snapshot, "overlay_click_through", false));
    if (show_panel) {
      _panel->deiconify();
      ignoring_failure("a shown panel that cannot be raised is shown all the same", [&] {
        _panel->lift();
        _panel->_enforce_win32_topmost(false);
      });
      return;
    }
    _panel->withdraw();
    // Only switching the overlay off hides the toast; a mode change does not cut short a subtitle
    // on screen.
    if (!want_show && _toast) {
      ignoring_failure("the panel is hidden whatever the toast does", [&] { _toast->withdraw(); });
    }
  });
}

void OverlayHostWorker::push_translation(const std::string& prefix, const std::string& original,
                                         const std::string& translated, std::shared_ptr<const json> cfg,
                                         bool defer_ghost_to_tts) {
  ensure_started();
  _call([this, prefix, original, translated, cfg = std::move(cfg), defer_ghost_to_tts] {
    // The panel receives the line in every mode, even while hidden. Only the toast below depends
    // on the settings.
    if (_panel) _panel->add_message(prefix, original, translated);
    if (defer_ghost_to_tts) return;
    const json& c = settings_of(cfg);
    // A null `cfg` ends here too: it reads as empty, and a missing mode is not "hud_banner".
    if (!detail::flag_or(c, "show_overlay", true) || !mode_is(c, "hud_banner") || !_toast) return;
    const int dur_ms = ghost_ms(c);
    const double op = real_setting(c, "overlay_opacity", 0.85);
    _toast->show_subtitle("[" + prefix + "]", original, translated, dur_ms, op, false);
  });
}

void OverlayHostWorker::show_synced_ghost(const std::string& prefix, const std::string& original,
                                          const std::string& translated, std::shared_ptr<const json> cfg) {
  const json& c = settings_of(cfg);
  // Tested on the caller's thread before ensure_started, so a call in another mode neither starts
  // the overlay thread nor queues anything.
  if (!detail::flag_or(c, "show_overlay", true) || !mode_is(c, "hud_banner")) return;
  ensure_started();
  // `c` is not used past this point. The closure takes over the pointer and looks the settings up
  // again through its own copy.
  _call([this, prefix, original, translated, cfg = std::move(cfg)] {
    if (!_toast) return;
    const double op = real_setting(settings_of(cfg), "overlay_opacity", 0.85);
    _toast->show_synced_subtitle("[" + prefix + "]", original, translated, op);
  });
}

// Does not start the thread, unlike the show commands: without a toast there is nothing to
// release.
void OverlayHostWorker::release_synced_ghost(int hold_ms) {
  _call([this, hold_ms] {
    if (_toast) _toast->release_synced_subtitle(hold_ms);
  });
}

// The settings serve this one test and are not published to `_cfg`. show_overlay is not consulted,
// so a test appears even with the overlay switched off.
void OverlayHostWorker::show_test_overlay(const json& settings) {
  ensure_started();
  auto cfg = std::make_shared<const json>(settings);
  const json& c = *cfg;
  const std::string mode = c.is_object() && c.contains("overlay_mode") ? py_text(c.at("overlay_mode")) : "panel";
  // Read here so that a bad opacity throws to the caller; bad geometry is found only later, inside
  // the queued closure.
  const double op = real_setting(c, "overlay_opacity", 0.85);
  _call([this, cfg = std::move(cfg), mode, op] {
    const json& c = settings_of(cfg);
    // Any other mode goes to the toast, and so does "panel" when no panel exists.
    if (_panel && mode == "panel") {
      const PanelGeometry g = panel_geometry(c);
      _panel->apply_geometry_and_opacity(g.x, g.y, g.w, g.h, op);
      _panel->deiconify();
      _panel->lift();
      _panel->_enforce_win32_topmost(false);
      _panel->add_message("TEST", "Overlay bağlantı testi", "Oyun üstü sabit panel aktif!");
    } else if (_toast) {
      _toast->show_subtitle("[TEST]", "Hayalet Altyazı Testi", "Oyun üstü altyazı aktif!", ghost_ms(c), op, false);
    }
  });
}

// True means the request was queued, not that a menu opened: the same request closes a menu that
// is already open.
bool OverlayHostWorker::open_callout_popup(const std::string& game_profile,
                                           const std::vector<hud_panes::CalloutPair>& callouts,
                                           OverlayHostPort::CalloutSelectCallback on_select) {
  ensure_started();
  if (_root.load() == nullptr || _stop.load()) return false;
  _call([this, game_profile, callouts, on_select = std::move(on_select)] {
    _toggle_popup(game_profile, callouts, on_select);
  });
  return true;
}

void OverlayHostWorker::_toggle_popup(const std::string& game_profile,
                                      const std::vector<hud_panes::CalloutPair>& callouts,
                                      const OverlayHostPort::CalloutSelectCallback& on_select) {
  // Checked again because the root may have gone between queueing and this run.
  OverlayToolkit* root = _root.load();
  if (!root) return;
  if (_callout_popup) {
    try {
      if (_callout_popup->winfo_exists()) {
        _callout_popup->_close();
        // _close may already have run the close callback and cleared the reference; _retire_menu
        // copes with an empty one.
        _retire_menu();
        return;
      }
    } catch (...) {
      // A menu that fails to answer or close is set aside, and control goes on to build a new one.
      _retire_menu();
    }
  }
  const std::shared_ptr<const json> cfg = _cfg.get();
  const std::string app_lang = language_setting(*cfg, "app_language", "tr");
  const std::string target_lang = language_setting(*cfg, "target_lang", "en");
  // The id is drawn before the menu exists because its close callback must carry it. popup_id_
  // takes the value only once the menu is stored.
  const uint64_t id = ++next_popup_id_;
  auto menu = _panes->make_menu(*root, game_profile, callouts, on_select, [this, id] { _clear_ref(id); }, app_lang,
                                target_lang);
  // A stale menu (its window already gone) is replaced here.
  if (_callout_popup) _retire_menu();
  _callout_popup = std::move(menu);
  popup_id_ = id;
}

// If menu 3 reports its closing while menu 4 is current, popup_id_ is 4 and nothing happens.
void OverlayHostWorker::_clear_ref(uint64_t menu_id) {
  // Only the menu that closed clears the reference, never a newer one.
  if (_callout_popup && popup_id_ == menu_id) _retire_menu();
}

void OverlayHostWorker::_retire_menu() {
  // The menu is moved aside, not destroyed, because this can run inside its own close callback,
  // where deleting it would remove the object still executing.
  if (_callout_popup) retired_menus_.push_back(std::move(_callout_popup));
  popup_id_ = 0;
  // A resting thread ticks again to release it, as the running tick would have.
  bool resting = false;
  {
    // Reading and clearing the flag is one step under the lock, so a single caller sees true and
    // resumes the ticks, after the lock is released.
    std::lock_guard lock(_queue_mu);
    std::swap(resting, _resting);
  }
  if (resting) _resume_ticks();
}

// Notices ignore show_overlay and the mode. Opacity comes from the settings published when the
// closure runs, not when the call was made.
void OverlayHostWorker::show_notice(const std::string& title, const std::string& subtitle, const std::string& detail,
                                    int duration_ms) {
  ensure_started();
  _call([this, title, subtitle, detail, duration_ms] {
    const double op = real_setting(*_cfg.get(), "overlay_opacity", 0.85);
    if (_toast) _toast->show_subtitle("[" + title + "]", subtitle, detail, duration_ms, op, true);
    if (_panel) _panel->set_status(title + ": " + detail);
  });
}

// Swaps the settings for later reads without touching a window or starting the thread; null keeps
// the current ones. Use update_from_config to apply them to the panes.
void OverlayHostWorker::replace_config(std::shared_ptr<const json> snapshot) {
  if (snapshot) _cfg.publish(std::move(snapshot));
}

}  // namespace qv::main_shell

// Small page utilities: the two overlay switches (also the overlay hotkeys' actions), the chat
// region picker and its reset to the game's preset, the user's provider keys, the clipboard,
// the overlay preview and the microphone test.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "game_tables/game_profiles.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"
#include "platform/clipboard.h"

namespace qv::main_shell {
namespace {

using detail::flag_or;
using detail::member_or_null;

constexpr double kMicTestSeconds = 2.8;

// The headphone volume of the microphone test: percent to 0.45..1.0; 0.7 when it is no number.
double mic_test_volume(const json& cfg) {
  const json& raw = member_or_null(cfg, "headphone_volume");
  const bool missing = !cfg.is_object() || !cfg.contains("headphone_volume");
  // An absent key counts as 50 percent and gives 0.5, while a key that is present but unreadable
  // as a number gives 0.7, so the two cases are told apart before the conversion.
  const std::optional<double> percent = missing ? std::optional<double>(50.0) : py_float(raw);
  // NaN has to leave here: its comparisons are all false, so the clamp below would hand it on
  // unchanged.
  if (!percent || std::isnan(*percent)) return 0.7;
  // 30 percent gives 0.3 and is raised to 0.45; 80 gives 0.8; 150 is cut to 1.0.
  return std::clamp(*percent / 100.0, 0.45, 1.0);
}

}  // namespace

json DesktopWebViewBridge::toggle_overlay_visibility() {
  // An absent setting reads as shown, so the first toggle on a fresh configuration hides the
  // overlay.
  const bool shown = flag_or(*config_data.get(), "show_overlay", true);
  return save_config(json{{"show_overlay", !shown}});
}

json DesktopWebViewBridge::toggle_overlay_lock() {
  const bool locked = flag_or(*config_data.get(), "overlay_click_through", false);
  return save_config(json{{"overlay_click_through", !locked}});
}

json DesktopWebViewBridge::pick_screen_region() {
  const std::optional<sound_core::ScreenRegion> picked = screen_ocr->pick_screen_region_interactive();
  // Without a picked region the stored one stays as it was.
  if (!picked) return reply_fail_silent();
  const json region = {{"x", picked->x}, {"y", picked->y}, {"w", picked->w}, {"h", picked->h}, {"preset", false}};
  save_config(json{{"capture_region", region}});
  return reply_ok({{"region", region}});
}

json DesktopWebViewBridge::reset_game_capture_region() {
  json preset;
  {
    // Held from the copy to the save, so that a change made by another holder of this lock in
    // between is not overwritten by the older copy.
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    json cfg = *config_data.get();
    const std::string game = detail::selected_game(cfg);
    // Only the selected game's own region is dropped; those of other games stay.
    if (auto per_game = cfg.find("per_game_capture_regions"); per_game != cfg.end() && per_game->is_object()) {
      per_game->erase(game);
    }
    preset = game_tables::resolve_game_preset_chat_region(game);
    cfg["capture_region"] = preset;
    // The new configuration is published before the save, which takes no argument; `cfg` is moved
    // from and must not be read afterwards.
    config_data.store(std::move(cfg));
    _persist_config();
  }
  screen_ocr->reset();
  _push_snapshot();
  return reply_ok({{"region", preset}});
}

json DesktopWebViewBridge::save_api_key(const std::string& provider, const std::string& raw_key) {
  try {
    cred_store->save_api_key(provider, raw_key);
    // Reached only when the store accepted the key; a throw skips it and its text becomes the
    // reply.
    _push_snapshot();
    return reply_ok();
  } catch (const std::exception& e) {
    return reply_fail(e.what());
  }
}

json DesktopWebViewBridge::delete_api_key(const std::string& provider) {
  // Unlike the save above, a failure here is not turned into a reply but reaches the caller.
  cred_store->delete_api_key(provider);
  _push_snapshot();
  return reply_ok();
}

json DesktopWebViewBridge::copy_text(const std::string& text) {
  try {
    win::clipboard_copy(text);
    return reply_ok();
  } catch (...) {
    return reply_fail_silent();
  }
}

json DesktopWebViewBridge::test_overlay_preview() {
  if (!enable_overlay) return reply_fail("Overlay devre dışı.");
  overlay_host->show_test_overlay(*config_data.get());
  return reply_ok();
}

json DesktopWebViewBridge::test_mic_clarity() {
  bool clarity = true;
  double volume = 0.7;
  {
    // Both settings come from one snapshot; the lock is released before the engine is called, so
    // the test does not hold up configuration changes.
    std::lock_guard<std::recursive_mutex> lock(_config_lock);
    const std::shared_ptr<const json> cfg = config_data.get();
    clarity = flag_or(*cfg, "mic_clarity_boost", true);
    volume = mic_test_volume(*cfg);
  }
  // The test hears what a real take would.
  audio_engine->set_mic_clarity_boost(clarity);
  return audio_engine->run_mic_clarity_test(kMicTestSeconds, volume);
}

}  // namespace qv::main_shell

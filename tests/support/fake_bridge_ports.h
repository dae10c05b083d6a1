#pragma once
// Fakes of the bridge's collaborators (capture engine, overlay host, screen reader) that keep a
// shared journal of what they were asked, can fail or block on demand, and a peer that reaches
// the bridge's fields for tests.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main_shell/bridge.h"
#include "support/fake_dpapi.h"

namespace qv::test {

// Calls of all fakes of one bridge, in the order they happened.
class PortJournal {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  // How many entries equal `entry`.
  size_t count(const std::string& entry) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeCaptureEngine : public qv::sound_core::CaptureEnginePort {
 public:
  explicit FakeCaptureEngine(std::shared_ptr<PortJournal> journal) : journal_(std::move(journal)) {}
  void set_mic_clarity_boost(bool enabled) override;
  void configure_voice_behavior(const qv::sound_core::VoiceBehavior& args) override;
  void configure_devices(const qv::json& input_device_index, const qv::json& loopback_device_index) override;
  void shutdown() override;

  std::shared_ptr<qv::relay_kit::AudioRingBuffer> ring_buffer;
  qv::sound_core::CaptureEngineCallbacks callbacks;
  // Runs inside configure_voice_behavior, on the calling thread.
  std::function<void()> on_configure_voice_behavior;
  std::atomic<bool> shutdown_throws{false};

  bool mic_clarity_boost() const;
  qv::sound_core::VoiceBehavior voice_behavior() const;
  std::pair<qv::json, qv::json> devices() const;

  // --- Translation delivery: "engine.begin_tts_playback", "engine.end_tts_playback 0.38",
  // "engine.begin_synthetic_key shift", "engine.end_synthetic_key shift" ---
  void begin_tts_playback() override;
  void end_tts_playback(double tail_guard_sec) override;
  void begin_synthetic_key(const std::string& key_name) override;
  void end_synthetic_key(const std::string& key_name, double tail_guard_sec) override;
  // Marks of these names throw (after being journalled).
  std::set<std::string> begin_key_throws, end_key_throws;
  // Playbacks begun and not yet ended.
  int tts_gate() const;
  // --- end translation delivery ---
  // --- Settings save, start-up, poll loop and hotkeys -------------------------------------------
  // Journal entries: "engine.start_loopback", "engine.stop_loopback", "engine.start_mic_vad",
  // "engine.stop_mic_vad", "engine.register_dynamic_hotkeys", "engine.mark_user_activity".
  bool start_loopback() override;
  void stop_loopback() override;
  bool start_mic_vad() override;
  void stop_mic_vad() override;
  bool loopback_running() override { return loopback_running_flag.load(); }
  bool mic_vad_running() override { return mic_vad_running_flag.load(); }
  bool mic_active() override { return mic_active_flag.load(); }
  // Journal "engine.stop_mic_capture"; closes the take, then runs on_stop_mic_capture, then
  // hands a take scripted with script_take (below) to on_mic_utterance when one was open.
  std::pair<std::string, double> stop_mic_capture() override;
  std::function<void()> on_stop_mic_capture;
  bool win32_keypoll_active() override;
  size_t hotkey_hook_count() override { return hook_count.load(); }
  bool register_dynamic_hotkeys(const std::map<std::string, std::string>& bindings,
                                const qv::sound_core::HotkeyCallbacks& callbacks) override;
  bool are_hotkeys_healthy() override;
  // Runs `work` at once, or gives it to `hand_over_with` when a test set that.
  void after_hotkey_handover(std::function<void()> work) override;
  std::function<void(std::function<void()>)> hand_over_with;
  void mark_user_activity() override;

  // --- Account deletion ---------------------------------------------------------------------
  // stop_loopback journals, then throws std::runtime_error.
  std::atomic<bool> stop_loopback_throws{false};

  std::atomic<bool> loopback_running_flag{false};
  std::atomic<bool> mic_vad_running_flag{false};
  std::atomic<bool> mic_active_flag{false};
  std::atomic<bool> keypoll_active{false};
  std::atomic<bool> keypoll_throws{false};
  std::atomic<bool> configure_devices_throws{false};
  std::atomic<size_t> hook_count{10};
  std::atomic<bool> register_answer{true};
  std::atomic<bool> healthy{true};
  std::atomic<int> register_calls{0};
  std::atomic<int> health_checks{0};
  std::atomic<int> activity_marks{0};
  // The last registration's bindings and callbacks.
  std::map<std::string, std::string> last_bindings() const;
  qv::sound_core::HotkeyCallbacks last_callbacks() const;
  // --- end of the settings save / start-up block ----------------------------------------------

  // --- Microphone takes -------------------------------------------------------------------------
  // Journal entry "engine.start_mic_capture": a start opens the take (mic_active_flag); a stop
  // (above) of an open take hands the take scripted here to on_mic_utterance on the calling
  // thread, as the engine does.
  struct MicCaptureArgs {
    bool auto_stop_on_silence;
    std::optional<double> silence_timeout_sec;
  };
  bool start_mic_capture(bool auto_stop_on_silence, std::optional<double> silence_timeout_sec) override;
  void script_take(std::string wav_bytes, double duration_sec);
  std::vector<MicCaptureArgs> mic_captures() const;
  // --- end of the microphone takes block --------------------------------------------------------
  // --- Page utilities ---------------------------------------------------------------------------
  // Journal entry: "engine.run_mic_clarity_test"; answers mic_test_answer.
  qv::json run_mic_clarity_test(double duration_sec, double headphone_volume) override;
  void set_mic_test_answer(qv::json answer);
  struct MicTestCall {
    double duration_sec;
    double headphone_volume;
    bool clarity_boost;  // the engine's flag when the test began
  };
  std::vector<MicTestCall> mic_test_calls() const;
  // --- end of the page utilities block ----------------------------------------------------------
  // --- Quick callouts -----------------------------------------------------------------------------
  // mark_user_activity raises std::runtime_error("activity mark failed") after recording.
  std::atomic<bool> mark_activity_throws{false};
  // --- end of the quick callouts block -------------------------------------------------------------

 private:
  qv::json mic_test_answer_ = {{"ok", true}};
  std::vector<MicTestCall> mic_test_calls_;
  std::map<std::string, std::string> bindings_;
  qv::sound_core::HotkeyCallbacks callbacks_;
  std::optional<std::pair<std::string, double>> take_;  // microphone takes
  std::vector<MicCaptureArgs> mic_captures_;            // microphone takes
  std::shared_ptr<PortJournal> journal_;
  mutable std::mutex mutex_;
  int tts_gate_ = 0;
  bool mic_clarity_boost_ = false;
  qv::sound_core::VoiceBehavior voice_{-1, -1, -1, -1};
  qv::json input_device_index_ = "unset";
  qv::json loopback_device_index_ = "unset";
};

class FakeOverlayHost : public qv::main_shell::OverlayHostPort {
 public:
  FakeOverlayHost(std::shared_ptr<PortJournal> journal, qv::json initial_config,
                  qv::main_shell::OverlayGeometryCallback on_geometry_change,
                  qv::main_shell::OverlayErrorCallback on_error)
      : initial_config(std::move(initial_config)), on_geometry_change(std::move(on_geometry_change)),
        on_error(std::move(on_error)), journal_(std::move(journal)) {}
  void shutdown() override;

  // --- Translation delivery: "overlay.push_translation SEN|original|translated defer=1",
  // "overlay.show_synced_ghost SEN|original|translated", "overlay.release_synced_ghost 1600";
  // the settings each call got, in call order ---
  void push_translation(const std::string& prefix, const std::string& original, const std::string& translated,
                        std::shared_ptr<const qv::json> cfg, bool defer_ghost_to_tts) override;
  void show_synced_ghost(const std::string& prefix, const std::string& original, const std::string& translated,
                         std::shared_ptr<const qv::json> cfg) override;
  void release_synced_ghost(int hold_ms) override;
  std::vector<std::shared_ptr<const qv::json>> pushed_cfgs() const;
  std::vector<std::shared_ptr<const qv::json>> ghost_cfgs() const;
  // --- end translation delivery ---

  const qv::json initial_config;
  const qv::main_shell::OverlayGeometryCallback on_geometry_change;
  const qv::main_shell::OverlayErrorCallback on_error;

  // --- Settings save and the team-listening notice ----------------------------------------------
  // Journal entries: "overlay.update_from_config", "overlay.show_notice <title>|<subtitle>|<detail>|<ms>".
  void update_from_config(const qv::json& cfg) override;
  void show_notice(const std::string& title, const std::string& subtitle, const std::string& detail,
                   int duration_ms) override;
  // The settings of the last update_from_config (null before any).
  qv::json last_config() const;
  // The daemon name of the thread of each show_notice ("" for other threads).
  std::vector<std::string> notice_threads() const;
  // --- end of the settings save block ------------------------------------------------------------

  // --- Start of live translation: journal entry "overlay.ensure_started" ------------------------
  void ensure_started() override;
  // --- end of the start of live translation block -----------------------------------------------
  // --- Page utilities ---------------------------------------------------------------------------
  // Journal entry: "overlay.show_test_overlay".
  void show_test_overlay(const qv::json& cfg) override;
  // The settings of the last preview (null before any).
  qv::json last_test_config() const;
  std::atomic<bool> show_test_throws{false};
  // --- end of the page utilities block ----------------------------------------------------------
  // --- Quick callouts -----------------------------------------------------------------------------
  // Journal entries: "overlay.replace_config", "overlay.open_callout_popup <game>".
  void replace_config(std::shared_ptr<const qv::json> snapshot) override;
  bool open_callout_popup(const std::string& game_profile, const std::vector<qv::hud_panes::CalloutPair>& callouts,
                          CalloutSelectCallback on_select) override;
  // What open_callout_popup answers.
  std::atomic<bool> popup_answer{true};
  // The settings copy of the last replace_config (null before any).
  std::shared_ptr<const qv::json> replaced_config() const;
  // The pairs and selection callback of the last open_callout_popup.
  std::vector<qv::hud_panes::CalloutPair> popup_pairs() const;
  CalloutSelectCallback popup_on_select() const;
  // --- end of the quick callouts block -------------------------------------------------------------

 private:
  qv::json last_test_config_;
  std::shared_ptr<PortJournal> journal_;
  mutable std::mutex mutex_;
  qv::json last_config_;
  std::vector<std::string> notice_threads_;
  std::vector<std::shared_ptr<const qv::json>> pushed_cfgs_, ghost_cfgs_;  // delivery's calls
  std::shared_ptr<const qv::json> replaced_config_;
  std::vector<qv::hud_panes::CalloutPair> popup_pairs_;
  CalloutSelectCallback popup_on_select_;
};

// ---- screen chat reader ----
// Records its calls ("screen_ocr.reset", "screen_ocr.scan_region") and answers each scan with
// the next scripted list of lines (none left: no lines).
class FakeScreenReader : public qv::main_shell::ScreenReaderPort {
 public:
  struct Scan {
    qv::json region;
    bool force_all;
    int64_t max_lines;
  };
  explicit FakeScreenReader(std::shared_ptr<PortJournal> journal) : journal_(std::move(journal)) {}
  void reset() override;
  std::vector<std::string> scan_region(const qv::json& region, bool force_all, int64_t max_lines) override;

  void script(std::vector<std::vector<std::string>> answers);
  std::vector<Scan> scans() const;
  int resets() const;
  // Runs inside every scan, before its answer is taken (a test may block or throw here).
  std::function<void()> on_scan;

  // --- Page utilities ---------------------------------------------------------------------------
  // Journal entry: "screen_ocr.pick"; answers what set_pick_answer gave (nothing by default).
  std::optional<qv::sound_core::ScreenRegion> pick_screen_region_interactive() override;
  void set_pick_answer(std::optional<qv::sound_core::ScreenRegion> answer);
  // --- end of the page utilities block ----------------------------------------------------------

 private:
  std::optional<qv::sound_core::ScreenRegion> pick_answer_;
  std::shared_ptr<PortJournal> journal_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> answers_;
  std::vector<Scan> scans_;
  int resets_ = 0;
};
// ---- end screen chat reader ----

// Ports that build the fakes above and keep them for the test.
struct FakeBridgePorts {
  std::shared_ptr<PortJournal> journal = std::make_shared<PortJournal>();
  std::shared_ptr<FakeCaptureEngine> engine;
  std::shared_ptr<FakeOverlayHost> overlay;
  std::shared_ptr<FakeScreenReader> screen;

  // Ports for BridgeOptions::ports; this object must outlive the bridge's construction.
  qv::main_shell::BridgePorts ports();
};

// One bridge test's private folder. Construction points LOCALAPPDATA, XDG_CONFIG_HOME and
// HOME into it (so make it before any thread starts) and puts DPAPI over an in-memory key;
// destruction waits for a device scan the bridge started (it outlives the bridge's shutdown),
// then restores them and removes the folder.
class BridgeTestHome {
 public:
  BridgeTestHome();
  ~BridgeTestHome();
  BridgeTestHome(const BridgeTestHome&) = delete;
  BridgeTestHome& operator=(const BridgeTestHome&) = delete;

  const std::string& root() const { return root_; }
  // root/data: the data directory the options below name (not created).
  std::string data_dir() const { return root_ + "/data"; }
  // The data directory above, a server address where nothing listens, and the fake ports.
  qv::main_shell::BridgeOptions options();
  std::shared_ptr<qv::main_shell::DesktopWebViewBridge> make();
  std::shared_ptr<qv::main_shell::DesktopWebViewBridge> make(qv::main_shell::BridgeOptions options);

  FakeBridgePorts fakes;

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  ScopedFakeDpapi dpapi_;
};

std::string read_file_bytes(const std::string& path);
// The bridge's recent runtime-log lines without their "[HH:MM:SS] " stamp.
std::vector<std::string> log_texts(const qv::main_shell::DesktopWebViewBridge& bridge);
void write_file_bytes(const std::string& path, const std::string& bytes);

// --- Quick callouts -----------------------------------------------------------------------------
// Stores one settings key in memory, as a settings change would (under the settings lock).
void set_config_key(qv::main_shell::DesktopWebViewBridge& bridge, const std::string& key, const qv::json& value);
// --- end of the quick callouts block -------------------------------------------------------------

// The bridge's fields, for tests: BridgeTestPeer::session_token(bridge) and so on.
struct BridgeTestPeer {
  using B = qv::main_shell::DesktopWebViewBridge;
  static auto& device_storage_dir(B& b) { return b.device_storage_dir; }
  static auto& config_path(B& b) { return b.config_path; }
  static auto& diagnostics_dir(B& b) { return b.diagnostics_dir; }
  static auto& config_data(B& b) { return b.config_data; }
  static auto& _config_file_unusable(B& b) { return b._config_file_unusable; }
  static auto& api_bridge(B& b) { return b.api_bridge; }
  static auto& cred_store(B& b) { return b.cred_store; }
  static auto& byok_client(B& b) { return b.byok_client; }
  static auto& _primary_device_identity(B& b) { return b._primary_device_identity; }
  static auto& device_identity(B& b) { return b.device_identity; }
  static auto& ring_buffer(B& b) { return b.ring_buffer; }
  static auto& worker_queue(B& b) { return b.worker_queue; }
  static auto& audio_engine(B& b) { return b.audio_engine; }
  static auto& overlay_host(B& b) { return b.overlay_host; }
  static auto& screen_ocr(B& b) { return b.screen_ocr; }
  static auto& enable_audio_hardware(B& b) { return b.enable_audio_hardware; }
  static auto& enable_hotkeys(B& b) { return b.enable_hotkeys; }
  static auto& enable_overlay(B& b) { return b.enable_overlay; }
  static auto& _window(B& b) { return b._window; }
  static auto& _closed(B& b) { return b._closed; }
  static auto& _ui_initialized(B& b) { return b._ui_initialized; }
  static auto& session_token(B& b) { return b.session_token; }
  static auto& refresh_token(B& b) { return b.refresh_token; }
  static auto& remember_me(B& b) { return b.remember_me; }
  static auto& guest_browsing(B& b) { return b.guest_browsing; }
  static auto& _active_user_id(B& b) { return b._active_user_id; }
  static auto& user_email(B& b) { return b.user_email; }
  static auto& user_nickname(B& b) { return b.user_nickname; }
  static auto& referral_code(B& b) { return b.referral_code; }
  static auto& device_status(B& b) { return b.device_status; }
  static auto& _enrolled_active(B& b) { return b._enrolled_active; }
  static auto& quota_remaining_minutes(B& b) { return b.quota_remaining_minutes; }
  static auto& quota_limit_minutes(B& b) { return b.quota_limit_minutes; }
  static auto& online(B& b) { return b.online; }
  static auto& must_upgrade(B& b) { return b.must_upgrade; }
  static auto& outdated(B& b) { return b.outdated; }
  static auto& version_warning(B& b) { return b.version_warning; }
  static auto& download_url(B& b) { return b.download_url; }
  static auto& discord_invite_url(B& b) { return b.discord_invite_url; }
  static auto& upgrade_url(B& b) { return b.upgrade_url; }
  static auto& announcements(B& b) { return b.announcements; }
  static auto& feature_kill_switches(B& b) { return b.feature_kill_switches; }
  static auto& active_terms_version(B& b) { return b.active_terms_version; }
  static auto& terms_summary(B& b) { return b.terms_summary; }
  static auto& terms_policy_sha256(B& b) { return b.terms_policy_sha256; }
  static auto& privacy_policy_sha256(B& b) { return b.privacy_policy_sha256; }
  static auto& requires_terms_acceptance(B& b) { return b.requires_terms_acceptance; }
  static auto& voice_consent_accepted(B& b) { return b.voice_consent_accepted; }
  static auto& advanced_suite_unlocked(B& b) { return b.advanced_suite_unlocked; }
  static auto& age_18_confirmed(B& b) { return b.age_18_confirmed; }
  static auto& unfiltered_profanity_enabled(B& b) { return b.unfiltered_profanity_enabled; }
  static auto& running(B& b) { return b.running; }
  static auto& _ptt_chat_only(B& b) { return b._ptt_chat_only; }
  static auto& _snippet_active(B& b) { return b._snippet_active; }
  static auto& _advanced_states(B& b) { return b._advanced_states; }
  static auto& _recent_tts_texts(B& b) { return b._recent_tts_texts; }
  static auto& _recent_tts_lock(B& b) { return b._recent_tts_lock; }
  static auto& _recent_own_sent(B& b) { return b._recent_own_sent; }
  static auto& _recent_own_lock(B& b) { return b._recent_own_lock; }
  static auto& _callout_tr_cache(B& b) { return b._callout_tr_cache; }
  static auto& _callout_tr_cache_lock(B& b) { return b._callout_tr_cache_lock; }
  static auto& _audio_devices_cache(B& b) { return b._audio_devices_cache; }
  static auto& _last_fg_sig(B& b) { return b._last_fg_sig; }
  static auto& _recent_events(B& b) { return b._recent_events; }
  static auto& _recent_events_lock(B& b) { return b._recent_events_lock; }
  static auto& _log_file_lock(B& b) { return b._log_file_lock; }
  static auto& _js_mutex(B& b) { return b._js_mutex; }
  static auto& _js_cond(B& b) { return b._js_cond; }
  static auto& _js_eval_lock(B& b) { return b._js_eval_lock; }
  static auto& _js_events(B& b) { return b._js_events; }
  static auto& _js_snapshot_pending(B& b) { return b._js_snapshot_pending; }
  static auto& _js_mic_pending(B& b) { return b._js_mic_pending; }
  static auto& _js_thread(B& b) { return b._js_thread; }
  static auto& _poll_thread(B& b) { return b._poll_thread; }
  static auto& _ocr_thread(B& b) { return b._ocr_thread; }
  static auto& _ui_init_lock(B& b) { return b._ui_init_lock; }
  static auto& _audio_refresh_lock(B& b) { return b._audio_refresh_lock; }
  static auto& _auth_refresh_lock(B& b) { return b._auth_refresh_lock; }
  static auto& _auto_chat_lock(B& b) { return b._auto_chat_lock; }
  static auto& _ocr_lock(B& b) { return b._ocr_lock; }
  static auto& _config_lock(B& b) { return b._config_lock; }
  static auto& _last_tts_err_toast_mono(B& b) { return b._last_tts_err_toast_mono; }
};

}  // namespace qv::test

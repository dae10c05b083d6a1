#pragma once
// The UI bridge: the one object through which the page acts on the client, and the hub every
// other part of main_shell is wired to. This header declares all of its state; the operations
// live in bridge_*.cpp by concern (construction, settings, logs, QA events, ...).
//
// Thread-safety contract (docs/ARCHITECTURE.md, "The bridge's state"):
// - set once by construction, read freely afterwards: paths, switches, collaborators
//   (const shared_ptr), _primary_device_identity;
// - std::atomic: life-cycle, account, server, consent and run flags, the quotas, the toast time;
// - texts, lists and maps replaced whole: qv::Published<T> snapshots;
// - config_data and _advanced_states: Published snapshots changed only under _config_lock
//   (copy, change, publish); a reader takes one snapshot per operation;
// - everything else sits behind the mutex named beside it;
// - threads the bridge starts hold it by shared_ptr; callbacks handed to collaborators hold a
//   weak reference, set by create().
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/daemon.h"
#include "common/published.h"
#include "common/similarity.h"
#include "common/py_value.h"
#include "game_tables/game_profiles.h"  // quick callouts
#include "hardware_identity/device_identity.h"
#include "main_shell/bridge_ports.h"
#include "main_shell/callouts.h"  // quick callouts
#include "main_shell/qa_trail.h"
#include "own_keys/credential_store.h"
#include "own_keys/direct_client.h"
#include "relay_kit/api_bridge.h"
#include "relay_kit/ring_buffer.h"
#include "relay_kit/worker_queue.h"
#include "sound_core/tts_playback.h"
#include "webview_host/window.h"

namespace qv::test {
struct BridgeTestPeer;
}

namespace qv::main_shell {

// What the entry needs of the bridge; the recording tests put their own in its place.
class PageBridge {
 public:
  virtual ~PageBridge() = default;
  virtual webview_host::ApiTable js_api() = 0;
  virtual void attach_window(std::shared_ptr<webview_host::ScriptSink> window) = 0;
  virtual void shutdown() = 0;
};

struct BridgeOptions {
  std::string server_url;
  std::optional<std::string> config_path;
  std::optional<std::string> device_storage_dir;
  std::shared_ptr<own_keys::WindowsCredentialStore> cred_store;
  bool enable_audio_hardware = true;
  bool enable_hotkeys = true;
  bool enable_overlay = true;
  // Tests only: collaborators to use instead of the defaults (empty factories keep theirs).
  BridgePorts ports;
};

using DeviceIdentityPtr = std::shared_ptr<const hardware_identity::ClientDeviceIdentity>;
using PageScript = std::string;
// One text an echo guard remembers: monotonic seconds, and the normalised text indexed for the
// similarity ratio (it is always the second text of a comparison).
struct EchoGuardEntry {
  double mono = 0.0;
  SimilarityTarget text;
};
// (exe, title, is_game) of the last foreground window the poll loop saw.
using ForegroundSignature = std::tuple<std::string, std::string, bool>;

// The built-in server address (a build setting).
const std::string& DEFAULT_SERVER_URL();

// --- Voice translation pipeline ---------------------------------------------------------------
// {"ok": true}, {"ok": true, "skipped": reason} or, from a job that handled a failure, {"ok": false}.
using PipelineResult = json;
// The keyword arguments of _execute_ai_job.
struct PipelineJobInput {
  std::optional<std::string> audio_bytes;
  std::optional<std::string> text;
  bool chat_only = false;
};

// --- Account: what one session refresh came to --------------------------------------------------
// refused: the server turned the refresh token down; unavailable: no server answer (the session
// is kept).
enum class RefreshOutcome { refreshed, refused, unavailable };

class DesktopWebViewBridge : public PageBridge, public std::enable_shared_from_this<DesktopWebViewBridge> {
 public:
  // Construction in its fixed order; fails with the error of the first step that fails.
  static std::shared_ptr<DesktopWebViewBridge> create(BridgeOptions options);
  ~DesktopWebViewBridge() override;
  DesktopWebViewBridge(const DesktopWebViewBridge&) = delete;
  DesktopWebViewBridge& operator=(const DesktopWebViewBridge&) = delete;

  webview_host::ApiTable js_api() override;
  // Stores the window (also an absent one) and hooks its loaded event; a window that refuses
  // the handler stays stored, unhooked. Not page-callable.
  void attach_window(std::shared_ptr<webview_host::ScriptSink> window) override;
  // Runs once: closed flag, window detached, script thread given 0.8 s (an evaluation in flight
  // included), then the capture engine, the work queue (2.0 s) and the overlay host. Every step
  // runs; the first error is rethrown after the last.
  void shutdown() override;

  // Settings (bridge_config.cpp).
  json _load_config();
  // Writes config_data (cleaned) to the settings file; config_data becomes the cleaned copy.
  void _persist_config();
  static void _sanitize_voice_behavior_config(json& data);
  void _apply_audio_behavior_config();

  // Runtime log (bridge_log.cpp) and QA event log (bridge_qa.cpp). Neither ever fails
  // because of a file.
  void _log_event(std::string_view text);
  void _emit_qa_telemetry(std::string_view event, const json& data = nullptr);
  std::vector<std::string> _recent_events_copy() const;

  // Capture-engine callbacks; the pipeline gives them their work.
  void _on_mic_utterance(const std::string& wav_bytes, double duration_sec);
  void _on_loopback_utterance(const std::string& wav_bytes, double duration_sec);
  void _on_audio_status(const std::string& msg);
  void _on_loopback_auto_paused(const std::string& reason);
  void _on_mic_level(double level, bool active);
  void _on_mic_vad_auto_paused(const std::string& reason);
  void _on_hotkey_event(const std::string& action, const std::string& key, const std::string& source);
  void _on_mic_rejected(double duration_sec, double rms, const std::string& reason);
  // Overlay panel moved or resized (on the overlay thread): values as py_int takes them;
  // never fails (bridge_geometry.cpp).
  void _on_overlay_geometry_change(const json& x, const json& y, const json& w, const json& h);

  // Script channel (bridge_channel.cpp): any thread; never waits for the page or raises for a
  // failed evaluation.
  void _eval_js(const PageScript& js_code);
  void _ensure_js_worker();
  void _js_dispatch_loop();

  // State snapshot (bridge_snapshot.cpp); CredentialStoreError propagates, nothing is queued then.
  json _snapshot();
  void _push_snapshot();

  // Server feature switches (bridge_switches.cpp).
  static std::set<std::string> _game_profile_aliases(const json& game_profile);
  // Without an argument: the selected game (the setting game_profile).
  std::set<std::string> _killed_features_for_game(const std::optional<json>& game_profile = std::nullopt);
  // The features turned off now, ascending. Persists only on a change; a save error propagates.
  std::vector<std::string> _enforce_feature_kill_switches();

  // Audio devices and the voice-consent gate (bridge_devices.cpp).
  json refresh_audio_devices();
  bool _require_voice_consent_or_prompt();

  // --- Translation delivery (delivery_*.cpp) ---------------------------------------------------
  // Fans one finished line out: own-chat record, clipboard, game-chat typing, speech with its
  // synced subtitle, overlay, page feed, QA event. Waits for no output; a failing step other than
  // the clipboard ends the delivery there and reaches the caller.
  void _deliver_translation(const std::string& prefix, const std::string& original, const std::string& translated,
                            const std::string& source_tag, bool chat_only = false, const json& stt_meta = nullptr);
  // Every speech failure is logged; a warning toast at most once per 5.0 s.
  void _on_tts_error(const std::string& err);
  // The user's own OpenAI key (engine "byok_direct"), else the server while signed in, else empty.
  // Credential-store and adapter errors propagate.
  sound_core::TtsSynthesizer _build_commercial_tts_synthesizer();
  // Echo guards (delivery_echo_guards.cpp).
  void _record_recent_tts(std::string_view text);
  bool _is_recent_tts_echo(std::string_view transcript, double ttl_sec = 12.0);
  void _record_own_sent(std::string_view text);
  bool _is_recent_own_sent(std::string_view candidate, double ttl_sec = 25.0);
  // Types the text into the game chat on a "qv-auto-chat" thread and returns at once.
  void _send_auto_chat_async(const std::string& text, const std::optional<std::string>& channel = std::nullopt);
  // Whether the foreground window belongs to this process; never raises.
  static bool _is_own_process_foreground();
  // The start and end callbacks' work for one speech job (on the playback worker): echo gate,
  // QA event and, when `synced_ghost`, the held subtitle with the settings of the delivery.
  void _tts_playback_started(const std::string& prefix, const std::string& preset, const std::string& original,
                             const std::string& translated, const std::shared_ptr<const json>& cfg_snapshot,
                             bool synced_ghost);
  void _tts_playback_ended(const std::string& prefix, const std::string& preset, bool synced_ghost);
  // --- Voice translation pipeline (pipeline_*.cpp) ------------------------------------------
  // One utterance or text line through the slang lookup, the own key or the server, the filters
  // and delivery. `text` and `audio_bytes` absent differ from empty. Catches nothing.
  PipelineResult _run_ai_pipeline(const std::string& prefix, const std::optional<std::string>& text = std::nullopt,
                                  const std::optional<std::string>& audio_bytes = std::nullopt,
                                  bool chat_only = false);
  // A translation job: the run, with the server's and the key store's refusals turned into
  // state, at most one retry and one error toast ({"ok": false}); other failures propagate.
  PipelineResult _execute_ai_job(const std::string& prefix, const PipelineJobInput& input);
  PipelineResult _run_audio_ai_job(const std::string& prefix, const std::string& audio_bytes, bool chat_only = false);
  // An update (426) or terms (428) requirement of the server: the flag, then a snapshot.
  void _note_server_requirement(const relay_kit::ApiClientError& exc);
  // (should_retry, message): 429 queues the quota notice; 401 refreshes the session once.
  std::pair<bool, std::string> _recover_from_api_error(const relay_kit::ApiClientError& exc);
  // The work queue's error callback for pipeline jobs: a log line and a warning toast, both
  // with secrets masked.
  void _on_worker_error(const std::string& err);
  // Page-callable: the page's typed line as the player's own. Never raises for the run's errors.
  json translate_text(const std::optional<std::string>& text);


  // --- Settings save, page-loaded start-up, poll loop, hotkeys ---------------------------------
  // The page's settings change (bridge_save.cpp): merge, normalise, write, then bring the
  // running client up to date. Errors propagate (keys already merged stay in memory).
  json save_config(const json& patch);
  // Page-loaded start-up (bridge_startup.cpp): each loaded event runs on_ui_ready on a thread
  // of its own; the first call starts the client's background work, later ones only resend.
  void _on_window_loaded();
  json on_ui_ready();
  // The poll thread's body (bridge_poll.cpp): foreground checks every 2 s, upkeep every 20 s.
  void _background_poll_loop();
  // Hotkeys (bridge_hotkeys.cpp).
  bool _register_hotkeys_from_config();
  void _ensure_hotkeys_healthy();
  void _toggle_loopback_hotkey();
  // The ten actions, each holding the bridge weakly.
  HotkeyCallbacks _hotkey_callbacks();

  // --- Microphone triggers and screen reading (triggers_*.cpp, screen_read_*.cpp) --------------
  // A voice or chat key press: the sign-in, update and consent gate, then by the activation
  // mode a push-to-talk take, a toggle take, or hands-free listening. Engine errors propagate.
  json _handle_mic_trigger_down(bool chat_only);
  // A key release: closes the take in push-to-talk mode only; no gate.
  void _handle_mic_trigger_up();
  // One read of the marked chat region on the calling thread: the scan (under _ocr_lock alone),
  // the filters, and one translation job per remaining line. Answers the lines handed on; an
  // error the job lets through ends the read at that line.
  std::vector<std::string> _execute_screen_read(bool force_all = true);

  // --- Page methods (account_*, utilities_*, callouts_*, window_control.cpp) --------------------
  // Account, sessions and server sync.
  json refresh_all();
  json refresh_quota_now();
  json enter_guest_preview();
  json login(const std::string& email, const std::string& password, bool remember_me = true);
  json start_google_login(bool remember_me = true);
  json logout();
  void _restore_remembered_session(const std::string& ref_tok);
  // --- Account: session, sync and sign-in (account_*.cpp) ---------------------------------------
  // One refresh under _auth_refresh_lock; the bool form is true only for refreshed.
  RefreshOutcome _refresh_access_token_outcome();
  bool _try_refresh_access_token();
  void _clear_local_session_state(bool notify_ui = false);
  void _post_auth_sync();
  // The account's state from the server and the device enrolment; errors as the callers expect.
  void _sync_authed_profile();
  // One browser sign-in flow's poll thread body.
  void _poll(const std::string& flow_id, const std::string& flow_verifier, bool remember);
  // Registration, account management, consents and support tickets ("register" to the page).
  json register_account(const std::string& email, const std::string& password, const std::string& nickname = "",
                        const std::string& referral_code = "", bool accept_terms = false,
                        bool acknowledge_privacy = false, bool confirm_adult_18 = false,
                        bool marketing_email_opt_in = false);
  json verify_email(const std::string& token);
  json resend_verification(const std::string& email);
  json request_password_reset(const std::string& email);
  json confirm_password_reset(const std::string& token, const std::string& new_password);
  json change_password(const std::string& current_password, const std::string& new_password);
  json request_account_deletion();
  json confirm_account_deletion(const std::string& confirm_phrase, bool cancel_subscription_confirmed = false);
  json accept_latest_terms();
  json accept_voice_consent();
  json get_referral_summary();
  json unlock_advanced_suite(const json& first_feature_id = nullptr);
  json record_advanced_toggle(const std::string& feature_id, bool enabled);
  json set_unfiltered_profanity_mode(bool enabled, const std::string& mode_when_off = "mask");
  json create_support_ticket(const std::string& category, const std::string& subject, const std::string& message);
  json list_support_tickets();
  json reply_support_ticket(const std::string& ticket_id, const std::string& message);
  // Triggers, the run toggle and the screen-reading loop.
  json toggle_running();
  json ptt_down();
  void ptt_up();
  json ptt_chat_down();
  void ptt_chat_up();
  json trigger_listen_snippet();
  json trigger_screen_read_now(bool force_all = true);
  void _screen_read_auto_loop();
  void _on_screen_read_hotkey();
  // Quick callouts and target-language cycling.
  json get_quick_callouts();
  json add_custom_callout(const std::string& label, const std::string& text);
  json delete_custom_callout(const json& index);
  json open_callout_picker();
  json cycle_target_language();
  json send_quick_callout(const std::string& label, const std::string& translated_text);
  void _on_callout_hotkey();
  // Utilities, links, diagnostics and window control.
  json toggle_overlay_visibility();
  json toggle_overlay_lock();
  json pick_screen_region();
  json reset_game_capture_region();
  json copy_text(const std::string& text);
  json save_api_key(const std::string& provider, const std::string& raw_key);
  json delete_api_key(const std::string& provider);
  json export_diagnostics();
  json open_server_path(const std::string& path);
  json open_discord_url();
  json open_download_url();
  json open_vbcable_url();
  json open_windows_language_settings();
  json test_overlay_preview();
  json test_mic_clarity();
  void window_minimize();
  json window_force_close();
  json window_close();
  // --- Account: signed consents (account_consents.cpp) -------------------------------------------
  // One consent record through the server client, signed with the identity in use; a 401 gets
  // one enrolment and one resend. Answers the server's reply; raises the server client's errors
  // (the first 401 when the retry does not get through). Changes no flag.
  json _record_signed_consent(const std::string& feature_key, const std::string& action,
                              const std::string& policy_version,
                              const std::optional<std::string>& policy_text_sha256 = std::nullopt,
                              const std::optional<std::string>& consent_ui_context = std::nullopt);

  // --- Quick callouts (callouts_*.cpp) ---------------------------------------------------------
  // get_quick_callouts over another profile table (tests); the page's one reads GAME_PROFILES.
  json get_quick_callouts(const game_tables::GameProfiles& profiles);
  // The stored user callouts that are usable, trimmed and cut; the settings are not changed.
  std::vector<CustomCallout> _sanitized_custom_callouts();
  // (text to send, source tag): English target, cache, common table, one request, else English.
  // Never raises for a provider's or the server's failure.
  std::pair<std::string, std::string> _resolve_callout_for_target_lang(const std::string& en_text,
                                                                       const std::string& tgt_lang);

 private:
  friend struct ::qv::test::BridgeTestPeer;
  struct Wiring;
  explicit DesktopWebViewBridge(Wiring&& wiring);
  static Wiring _wire(BridgeOptions options);
  // The file step of the runtime log: trim past the limit, then append one line.
  void _append_runtime_log_line(const std::string& line);
  // Live translation and every capture stopped, then the work queue emptied; each step's
  // failure is ignored.
  void _stop_live_work();
  // Stores a sign-in's tokens and the remembered session under _auth_refresh_lock; a failure
  // puts the previous tokens and remember_me back and propagates.
  void _store_signed_in_session(const json& reply, bool remember);

  // --- Paths and settings -----------------------------------------------------------------
  const std::string device_storage_dir;
  const std::string config_path;
  const std::string diagnostics_dir;
  Published<json> config_data;  // changed only under _config_lock
  // A settings file was there but held no object: the first save keeps it as "<path>.bad".
  bool _config_file_unusable = false;  // under _config_lock

  // --- Collaborators (never replaced) ---------------------------------------------------------
  const std::shared_ptr<relay_kit::ClientApiBridge> api_bridge;
  const std::shared_ptr<own_keys::WindowsCredentialStore> cred_store;
  const std::shared_ptr<own_keys::ByokDirectClient> byok_client;
  const DeviceIdentityPtr _primary_device_identity;
  Published<DeviceIdentityPtr> device_identity;
  const std::shared_ptr<relay_kit::AudioRingBuffer> ring_buffer;
  const std::shared_ptr<relay_kit::CancellableWorkerQueue> worker_queue;
  const std::shared_ptr<CaptureEnginePort> audio_engine;
  const std::shared_ptr<OverlayHostPort> overlay_host;
  const std::shared_ptr<ScreenReaderPort> screen_ocr;

  // --- Switches ------------------------------------------------------------------------------
  const bool enable_audio_hardware;
  const bool enable_hotkeys;
  const bool enable_overlay;

  // --- Window and life cycle -----------------------------------------------------------------
  Published<std::shared_ptr<webview_host::ScriptSink>> _window;
  std::atomic<bool> _closed{false};
  std::atomic<bool> _ui_initialized{false};

  // --- Session and account -------------------------------------------------------------------
  Published<std::string> session_token;
  Published<std::string> refresh_token;
  std::atomic<bool> remember_me{false};
  std::atomic<bool> guest_browsing{false};
  Published<std::string> _active_user_id;
  Published<std::string> user_email;
  Published<std::string> user_nickname;
  Published<std::string> referral_code;
  Published<std::string> device_status{std::string("\u2014")};
  // "<uid>\n<device_id>" of the last enrolment answered "ACTIVE"; empty when tokens change.
  Published<std::string> _enrolled_active;

  // --- Usage ---------------------------------------------------------------------------------
  std::atomic<double> quota_remaining_minutes{0.0};
  std::atomic<double> quota_limit_minutes{0.0};

  // --- Server state, version and links --------------------------------------------------------
  std::atomic<bool> online{true};
  std::atomic<bool> must_upgrade{false};
  std::atomic<bool> outdated{false};
  Published<std::string> version_warning;
  Published<std::string> download_url;
  Published<std::string> discord_invite_url;
  Published<std::string> upgrade_url;
  Published<json> announcements{json::array()};
  Published<json> feature_kill_switches{json::object()};

  // --- Terms and consents --------------------------------------------------------------------
  Published<std::string> active_terms_version{std::string("v2.5")};
  Published<std::string> terms_summary{std::string("İlk kullanım koşulları ve KVKK aydınlatma metni.")};
  Published<std::string> terms_policy_sha256;
  Published<std::string> privacy_policy_sha256;
  std::atomic<bool> requires_terms_acceptance{false};
  std::atomic<bool> voice_consent_accepted{false};
  std::atomic<bool> advanced_suite_unlocked{false};
  std::atomic<bool> age_18_confirmed{false};
  std::atomic<bool> unfiltered_profanity_enabled{false};

  // --- Run state -----------------------------------------------------------------------------
  std::atomic<bool> running{false};
  std::atomic<bool> _ptt_chat_only{false};  // read-and-clear with exchange(false)
  std::atomic<bool> _snippet_active{false};
  // The number of the latest listen snippet that started its own timer: an older timer leaves
  // the snippet that followed it alone.
  std::atomic<uint64_t> _snippet_timer_seq{0};

  // --- Advanced features: exactly auto_chat, auto_ptt, screen_read, voice_troll -----------------
  Published<json> _advanced_states;  // changed only under _config_lock

  // --- Echo guards ---------------------------------------------------------------------------
  std::vector<EchoGuardEntry> _recent_tts_texts;  // under _recent_tts_lock
  std::mutex _recent_tts_lock;
  std::vector<EchoGuardEntry> _recent_own_sent;  // under _recent_own_lock
  std::mutex _recent_own_lock;

  // --- Caches and memory ---------------------------------------------------------------------
  // (English callout text, target language) -> translation.
  std::map<std::pair<std::string, std::string>, std::string> _callout_tr_cache;  // under _callout_tr_cache_lock
  std::mutex _callout_tr_cache_lock;
  Published<std::optional<json>> _audio_devices_cache;
  std::optional<ForegroundSignature> _last_fg_sig;  // the poll loop's own
  std::deque<std::string> _recent_events;           // under _recent_events_lock; readers copy
  mutable std::mutex _recent_events_lock;
  std::mutex _log_file_lock;  // the runtime log's file step (trim and append) as one

  // --- Script channel ------------------------------------------------------------------------
  std::mutex _js_mutex;  // the mutex of _js_cond; guards the queue fields and _js_thread
  std::condition_variable _js_cond;
  std::mutex _js_eval_lock;
  std::deque<PageScript> _js_events;  // capacity 64, the oldest dropped when full
  std::optional<PageScript> _js_snapshot_pending;
  std::optional<PageScript> _js_mic_pending;
  DaemonHandle _js_thread;

  // --- Threads (under _ui_init_lock) -----------------------------------------------------------
  DaemonHandle _poll_thread;
  DaemonHandle _ocr_thread;

  // --- Locks ---------------------------------------------------------------------------------
  std::mutex _ui_init_lock;
  std::mutex _audio_refresh_lock;
  std::mutex _auth_refresh_lock;
  std::mutex _auto_chat_lock;
  std::mutex _ocr_lock;
  std::recursive_mutex _config_lock;
  const std::shared_ptr<QaTrail> _qa_trail = std::make_shared<QaTrail>();

  // --- Delivery ------------------------------------------------------------------------------
  std::atomic<double> _last_tts_err_toast_mono{0.0};
};

}  // namespace qv::main_shell

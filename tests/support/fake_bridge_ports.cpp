/*
 * Replaces the bridge's engine, overlay and screen reader with fakes that note their calls in one
 * shared journal, so a test can check the order of calls across all three. Arguments and scripted
 * answers sit behind each fake's own mutex, and the getters return copies. FakeBridgePorts
 * supplies the factories the bridge calls to make the fakes. BridgeTestHome wraps them with a
 * temporary home folder and redirected environment variables, then waits for background work
 * before deleting the folder. The remaining helpers handle files, log lines and single config
 * keys.
 */
#include "support/fake_bridge_ports.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/daemon.h"

namespace qv::test {

void PortJournal::add(std::string entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> PortJournal::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

size_t PortJournal::count(const std::string& entry) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compares whole entries, so a call journaled with its arguments is found only by the full text.
  return static_cast<size_t>(std::count(entries_.begin(), entries_.end(), entry));
}

// The value is stored before the entry is added, so a test that waits for the entry then reads the
// new value. The lock is released first and is not held while the journal's own mutex is taken.
void FakeCaptureEngine::set_mic_clarity_boost(bool enabled) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mic_clarity_boost_ = enabled;
  }
  journal_->add("engine.mic_clarity_boost");
}

void FakeCaptureEngine::configure_voice_behavior(const qv::sound_core::VoiceBehavior& args) {
  // Runs before the lock and before the new values are stored: the hook can block the caller or
  // call getters here, and still sees the old behavior.
  if (on_configure_voice_behavior) on_configure_voice_behavior();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    voice_ = args;
  }
  journal_->add("engine.configure_voice_behavior");
}

void FakeCaptureEngine::configure_devices(const qv::json& input_device_index, const qv::json& loopback_device_index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    input_device_index_ = input_device_index;
    loopback_device_index_ = loopback_device_index;
  }
  journal_->add("engine.configure_devices");
  // Thrown last, so a failing call has still stored both indexes and left its entry.
  if (configure_devices_throws.load()) throw std::runtime_error("configure_devices failed");
}

void FakeCaptureEngine::shutdown() {
  // Journaled before the scripted failure, so a test can prove the shutdown was attempted.
  journal_->add("engine.shutdown");
  if (shutdown_throws.load()) throw std::runtime_error("engine shutdown failed");
}

bool FakeCaptureEngine::mic_clarity_boost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mic_clarity_boost_;
}

qv::sound_core::VoiceBehavior FakeCaptureEngine::voice_behavior() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return voice_;
}

std::pair<qv::json, qv::json> FakeCaptureEngine::devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {input_device_index_, loopback_device_index_};
}

bool FakeCaptureEngine::start_loopback() {
  journal_->add("engine.start_loopback");
  // Set after the entry, so seeing "engine.start_loopback" in the journal from another thread does
  // not yet prove the flag is up.
  loopback_running_flag.store(true);
  return true;
}

void FakeCaptureEngine::stop_loopback() {
  journal_->add("engine.stop_loopback");
  // The flag drops even when the scripted failure follows, so loopback reads as stopped after the
  // exception.
  loopback_running_flag.store(false);
  if (stop_loopback_throws.load()) throw std::runtime_error("loopback stop failed");
}

bool FakeCaptureEngine::start_mic_vad() {
  journal_->add("engine.start_mic_vad");
  mic_vad_running_flag.store(true);
  return true;
}

void FakeCaptureEngine::stop_mic_vad() {
  journal_->add("engine.stop_mic_vad");
  mic_vad_running_flag.store(false);
}

std::pair<std::string, double> FakeCaptureEngine::stop_mic_capture() {
  journal_->add("engine.stop_mic_capture");
  // The exchange lets just one of several concurrent stops see the capture as open, so a take is
  // handed out once.
  const bool was_open = mic_active_flag.exchange(false);
  // Runs after the capture is marked closed but before the take is picked up, so the hook can
  // still provide one through script_take().
  if (on_stop_mic_capture) on_stop_mic_capture();
  std::optional<std::pair<std::string, double>> take;
  if (was_open) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties take_. After script_take("abc", 1.5) the first stop of an open capture
    // answers ("abc", 1.5); a later capture answers ("", 0.0) unless a new take is scripted.
    take.swap(take_);
  }
  // Without a take the utterance callback is not called. A stop while no capture is open leaves
  // the scripted take in place for the next one.
  if (!take) return {"", 0.0};
  // Called on the stopping thread with the lock released, so the callback may call back into this
  // engine.
  if (callbacks.on_mic_utterance) callbacks.on_mic_utterance(take->first, take->second);
  return *take;
}

bool FakeCaptureEngine::win32_keypoll_active() {
  // This query leaves no journal entry, so polling it does not disturb a test's expected sequence.
  if (keypoll_throws.load()) throw std::runtime_error("key poller state unreadable");
  return keypoll_active.load();
}

bool FakeCaptureEngine::register_dynamic_hotkeys(const std::map<std::string, std::string>& bindings,
                                                 const qv::sound_core::HotkeyCallbacks& callbacks) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bindings_ = bindings;
    callbacks_ = callbacks;
  }
  // Counted whatever the scripted answer is, so repeated registrations can be tallied even when
  // register_answer is false.
  register_calls.fetch_add(1);
  journal_->add("engine.register_dynamic_hotkeys");
  return register_answer.load();
}

void FakeCaptureEngine::after_hotkey_handover(std::function<void()> work) {
  // With hand_over_with set, the test decides when the work runs, or whether it runs at all, and
  // also receives an empty function. Otherwise the work runs at once on the calling thread, and an
  // empty one is skipped.
  if (hand_over_with) {
    hand_over_with(std::move(work));
  } else if (work) {
    work();
  }
}

bool FakeCaptureEngine::are_hotkeys_healthy() {
  // Health checks are only counted, not journaled.
  health_checks.fetch_add(1);
  return healthy.load();
}

void FakeCaptureEngine::mark_user_activity() {
  activity_marks.fetch_add(1);
  journal_->add("engine.mark_user_activity");
  if (mark_activity_throws.load()) throw std::runtime_error("activity mark failed");
}

std::map<std::string, std::string> FakeCaptureEngine::last_bindings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bindings_;
}

qv::sound_core::HotkeyCallbacks FakeCaptureEngine::last_callbacks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_;
}

// --- Microphone takes ---
bool FakeCaptureEngine::start_mic_capture(bool auto_stop_on_silence, std::optional<double> silence_timeout_sec) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One record per start, in call order, made even if a capture is already open.
    mic_captures_.push_back({auto_stop_on_silence, silence_timeout_sec});
  }
  journal_->add("engine.start_mic_capture");
  mic_active_flag.store(true);
  return true;
}


void FakeCaptureEngine::script_take(std::string wav_bytes, double duration_sec) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Holds a single take; scripting a second one before a stop replaces the first.
  take_ = std::make_pair(std::move(wav_bytes), duration_sec);
}

std::vector<FakeCaptureEngine::MicCaptureArgs> FakeCaptureEngine::mic_captures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mic_captures_;
}
// --- end microphone takes ---

void FakeOverlayHost::ensure_started() { journal_->add("overlay.ensure_started"); }
qv::json FakeCaptureEngine::run_mic_clarity_test(double duration_sec, double headphone_volume) {
  qv::json answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The boost setting is captured with the arguments, showing which value was in force when the
    // test ran and not what it was changed to later.
    mic_test_calls_.push_back({duration_sec, headphone_volume, mic_clarity_boost_});
    answer = mic_test_answer_;
  }
  journal_->add("engine.run_mic_clarity_test");
  return answer;
}

void FakeCaptureEngine::set_mic_test_answer(qv::json answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  mic_test_answer_ = std::move(answer);
}

std::vector<FakeCaptureEngine::MicTestCall> FakeCaptureEngine::mic_test_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mic_test_calls_;
}

void FakeOverlayHost::shutdown() { journal_->add("overlay.shutdown"); }

// --- Translation delivery ---
void FakeCaptureEngine::begin_tts_playback() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A counter and not a flag, so overlapping playbacks nest: two begins and one end leave the
    // gate at 1.
    ++tts_gate_;
  }
  journal_->add("engine.begin_tts_playback");
}

void FakeCaptureEngine::end_tts_playback(double tail_guard_sec) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An end without a begin stays at 0, so it cannot cancel out a later begin. The entry is
    // written either way.
    if (tts_gate_ > 0) --tts_gate_;
  }
  journal_->add("engine.end_tts_playback " + qv::py_float_repr(tail_guard_sec));
}

void FakeCaptureEngine::begin_synthetic_key(const std::string& key_name) {
  journal_->add("engine.begin_synthetic_key " + key_name);
  // Failure is chosen per key name, so one key of a combination can fail while the others succeed;
  // the entry is there in both cases.
  if (begin_key_throws.count(key_name)) throw std::runtime_error("begin_synthetic_key failed");
}

void FakeCaptureEngine::end_synthetic_key(const std::string& key_name, double tail_guard_sec) {
  // A guard of exactly 0.12 is left out of the entry to keep the usual text short. Key "t" gives
  // "engine.end_synthetic_key t", while a guard of 0.5 appends " 0.5".
  journal_->add("engine.end_synthetic_key " + key_name + (tail_guard_sec == 0.12 ? "" : " " + qv::py_float_repr(tail_guard_sec)));
  if (end_key_throws.count(key_name)) throw std::runtime_error("end_synthetic_key failed");
}

int FakeCaptureEngine::tts_gate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tts_gate_;
}

void FakeOverlayHost::push_translation(const std::string& prefix, const std::string& original,
                                       const std::string& translated, std::shared_ptr<const qv::json> cfg,
                                       bool defer_ghost_to_tts) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the shared pointer itself, so a test can check which snapshot was passed as well as
    // its content. The text arguments go only into the journal.
    pushed_cfgs_.push_back(std::move(cfg));
  }
  // For prefix "A", original "hi", translation "hola" and a deferred ghost, the entry reads
  // "overlay.push_translation A|hi|hola defer=1".
  journal_->add("overlay.push_translation " + prefix + "|" + original + "|" + translated +
                " defer=" + (defer_ghost_to_tts ? "1" : "0"));
}

void FakeOverlayHost::show_synced_ghost(const std::string& prefix, const std::string& original,
                                        const std::string& translated, std::shared_ptr<const qv::json> cfg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ghost_cfgs_.push_back(std::move(cfg));
  }
  journal_->add("overlay.show_synced_ghost " + prefix + "|" + original + "|" + translated);
}

void FakeOverlayHost::release_synced_ghost(int hold_ms) {
  journal_->add("overlay.release_synced_ghost " + std::to_string(hold_ms));
}

std::vector<std::shared_ptr<const qv::json>> FakeOverlayHost::pushed_cfgs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pushed_cfgs_;
}

std::vector<std::shared_ptr<const qv::json>> FakeOverlayHost::ghost_cfgs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ghost_cfgs_;
}
// --- end translation delivery ---
void FakeOverlayHost::update_from_config(const qv::json& cfg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_config_ = cfg;
  }
  journal_->add("overlay.update_from_config");
}

void FakeOverlayHost::show_notice(const std::string& title, const std::string& subtitle, const std::string& detail,
                                  int duration_ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Records the calling thread's daemon name, so a test can check which thread raised the
    // notice. The list gains one item per notice, in step with the calls.
    notice_threads_.push_back(qv::current_daemon_name());
  }
  journal_->add("overlay.show_notice " + title + "|" + subtitle + "|" + detail + "|" + std::to_string(duration_ms));
}

std::vector<std::string> FakeOverlayHost::notice_threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notice_threads_;
}

qv::json FakeOverlayHost::last_config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_config_;
}

void FakeOverlayHost::show_test_overlay(const qv::json& cfg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_test_config_ = cfg;
  }
  journal_->add("overlay.show_test_overlay");
  // The config is already stored, so last_test_config() shows what the failed preview was given.
  if (show_test_throws.load()) throw std::runtime_error("overlay preview failed");
}

qv::json FakeOverlayHost::last_test_config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_test_config_;
}


// --- Quick callouts ---------------------------------------------------------------------------------
void FakeOverlayHost::replace_config(std::shared_ptr<const qv::json> snapshot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    replaced_config_ = std::move(snapshot);
  }
  journal_->add("overlay.replace_config");
}

bool FakeOverlayHost::open_callout_popup(const std::string& game_profile,
                                         const std::vector<qv::hud_panes::CalloutPair>& callouts,
                                         CalloutSelectCallback on_select) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    popup_pairs_ = callouts;
    // Stored even when popup_answer makes the call report false. A test takes it from
    // popup_on_select() and calls it to act as the user's choice; a second popup replaces it.
    popup_on_select_ = std::move(on_select);
  }
  journal_->add("overlay.open_callout_popup " + game_profile);
  return popup_answer.load();
}

std::shared_ptr<const qv::json> FakeOverlayHost::replaced_config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replaced_config_;
}

std::vector<qv::hud_panes::CalloutPair> FakeOverlayHost::popup_pairs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return popup_pairs_;
}

qv::main_shell::OverlayHostPort::CalloutSelectCallback FakeOverlayHost::popup_on_select() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return popup_on_select_;
}
// --- end of the quick callouts block -----------------------------------------------------------------

// ---- screen chat reader ----
void FakeScreenReader::reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++resets_;
  }
  journal_->add("screen_ocr.reset");
}

std::vector<std::string> FakeScreenReader::scan_region(const qv::json& region, bool force_all, int64_t max_lines) {
  // Called before the lock is taken, so the hook may block or use script() to supply the answer
  // for this very scan.
  if (on_scan) on_scan();
  std::vector<std::string> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scans_.push_back({region, force_all, max_lines});
    // Answers are used up front to back: after scripting {"a"} and {"b"}, three scans give "a",
    // "b" and then no lines. The arguments are recorded in each case.
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.erase(answers_.begin());
    }
  }
  journal_->add("screen_ocr.scan_region");
  return answer;
}

void FakeScreenReader::script(std::vector<std::vector<std::string>> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces unused answers from an earlier script instead of adding to them.
  answers_ = std::move(answers);
}

std::vector<FakeScreenReader::Scan> FakeScreenReader::scans() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scans_;
}

int FakeScreenReader::resets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}
// ---- end screen chat reader ----

std::optional<qv::sound_core::ScreenRegion> FakeScreenReader::pick_screen_region_interactive() {
  journal_->add("screen_ocr.pick");
  std::lock_guard<std::mutex> lock(mutex_);
  // The answer is not used up, so repeated picks give the same region until set_pick_answer()
  // changes it.
  return pick_answer_;
}

void FakeScreenReader::set_pick_answer(std::optional<qv::sound_core::ScreenRegion> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  pick_answer_ = answer;
}

qv::main_shell::BridgePorts FakeBridgePorts::ports() {
  qv::main_shell::BridgePorts p;
  // The factories capture this, so the FakeBridgePorts object must outlive the returned ports and
  // stay at the same address.
  p.make_audio_engine = [this](std::shared_ptr<qv::relay_kit::AudioRingBuffer> ring,
                               qv::sound_core::CaptureEngineCallbacks callbacks) {
    journal->add("engine.create");
    // Each creation replaces the engine member, so the test sees the newest one, while the shared
    // journal keeps the entries of earlier engines.
    engine = std::make_shared<FakeCaptureEngine>(journal);
    engine->ring_buffer = std::move(ring);
    engine->callbacks = std::move(callbacks);
    return engine;
  };
  p.make_overlay_host = [this](const qv::json& cfg, qv::main_shell::OverlayGeometryCallback geometry,
                               qv::main_shell::OverlayErrorCallback error) {
    journal->add("overlay.create");
    overlay = std::make_shared<FakeOverlayHost>(journal, cfg, std::move(geometry), std::move(error));
    return overlay;
  };
  p.make_screen_ocr = [this] {
    journal->add("screen_ocr.create");
    screen = std::make_shared<FakeScreenReader>(journal);
    return screen;
  };
  return p;
}

BridgeTestHome::BridgeTestHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-bridge-XXXXXX").string();
  // mkdtemp writes the unique name over the X characters in place, which is why it gets the
  // string's own buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* name : {"LOCALAPPDATA", "XDG_CONFIG_HOME", "HOME"}) {
    const char* old = std::getenv(name);
    // An absent variable is saved as nullopt, distinct from an empty one, so the destructor can
    // unset it again instead of leaving it empty.
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  // The environment belongs to the whole process, so two of these homes alive at once would share
  // the later one's folders.
  setenv("LOCALAPPDATA", (root_ + "/localappdata").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  setenv("HOME", (root_ + "/home").c_str(), 1);
}

BridgeTestHome::~BridgeTestHome() {
  // A device refresh still running would outlive this folder.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto names = running_daemon_names();
    if (std::find(names.begin(), names.end(), "qv-dev-refresh") == names.end()) break;
    // Gives up after 60 seconds so that a stuck refresh cannot hang the test run; the clean-up
    // then goes ahead regardless.
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  // The error_code overload reports failures without throwing filesystem errors, which would end
  // the process if they left a destructor.
  std::filesystem::remove_all(root_, ec);
}

qv::main_shell::BridgeOptions BridgeTestHome::options() {
  qv::main_shell::BridgeOptions o;
  o.device_storage_dir = data_dir();
  // Nothing listens there: a bridge test never reaches the real server by accident.
  o.server_url = "http://127.0.0.1:9";
  // The ports refer to this home's fakes, so the home has to outlive a bridge made from these
  // options.
  o.ports = fakes.ports();
  return o;
}

std::shared_ptr<qv::main_shell::DesktopWebViewBridge> BridgeTestHome::make() { return make(options()); }

std::shared_ptr<qv::main_shell::DesktopWebViewBridge> BridgeTestHome::make(qv::main_shell::BridgeOptions o) {
  return qv::main_shell::DesktopWebViewBridge::create(std::move(o));
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Throws for a file that cannot be opened, so that case is not mistaken for an empty file, which
  // answers "".
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> log_texts(const qv::main_shell::DesktopWebViewBridge& bridge) {
  std::vector<std::string> out;
  // Drops the first 11 characters, so a 15-character line keeps its last 4. A line of 11 or fewer
  // becomes "" and is not skipped, which keeps positions in step with the events.
  for (const std::string& line : bridge._recent_events_copy()) out.push_back(line.size() > 11 ? line.substr(11) : "");
  return out;
}

void write_file_bytes(const std::string& path, const std::string& bytes) {
  // Creates the missing parent folders first, since opening an output stream does not.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// --- Quick callouts ---------------------------------------------------------------------------------
void set_config_key(qv::main_shell::DesktopWebViewBridge& bridge, const std::string& key, const qv::json& value) {
  // Held from reading to storing, so a change made by another thread under the same lock cannot be
  // lost in between.
  std::lock_guard<std::recursive_mutex> lock(BridgeTestPeer::_config_lock(bridge));
  // Edits a full copy and stores it as a whole, leaving the other keys as they were.
  qv::json cfg = *BridgeTestPeer::config_data(bridge).get();
  cfg[key] = value;
  BridgeTestPeer::config_data(bridge).store(std::move(cfg));
}
// --- end of the quick callouts block -----------------------------------------------------------------

}  // namespace qv::test

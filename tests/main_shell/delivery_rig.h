/*
 * Swaps the bridge's outside world for recorders and gives tests one object to set up and
 * question. The rig installs its overrides first, then builds the bridge, attaches the page window
 * and notes how long the port journal already is. A test then patches settings, delivers lines and
 * reads back jobs, port calls, guard entries and events. Deliveries may leave typing threads
 * running, so recorders are locked and the rig waits for those threads before its members go. The
 * order of those members is part of the design.
 */
#pragma once
// A bridge wired for delivery tests: fake ports, in-memory provider keys, a recording clipboard,
// page window and SendInput, a fake user32 and hook library, the speech jobs recorded instead of
// played, and the QA trail in the test's folder. Make it first in a test (it sets environment
// variables before any thread starts).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/daemon.h"
#include "common/utf8.h"
#include "main_shell/bridge.h"
#include "main_shell/delivery_speech.h"
#include "platform/clipboard.h"
#include "platform/credman.h"
#include "platform/user32.h"
#include "sound_core/capture_engine.h"
#include "sound_core/input_facility.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_credman.h"
#include "support/fake_keyboard.h"
#include "support/fake_user32.h"
#include "support/recording_page_window.h"

namespace qv::test {

// Typing threads copy from outside the test's thread, so both calls take the lock.
class RecordingClipboard : public qv::win::Clipboard {
 public:
  void copy(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Thrown before the text is stored, so a refused copy leaves no trace in the list.
    if (fail) throw qv::win::ClipboardError("clipboard refused");
    texts_.push_back(text);
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, which stays valid while other threads go on copying.
    return texts_;
  }
  bool fail = false;  // set before deliveries start

 private:
  mutable std::mutex mu_;
  std::vector<std::string> texts_;
};

// The end of the scope removes the variable; it does not bring back a value set earlier. Copying
// is off because two owners would both remove it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
};

// Polls every 2 ms against the steady clock, so a fake clock in the test cannot stretch or freeze
// the wait.
inline bool wait_for(const std::function<bool()>& pred, double seconds = 3.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look after the deadline catches a change made during the final sleep, and means that
  // even a wait of zero seconds checks once.
  return pred();
}

// The bridge's engine port with a real capture engine's echo gate and key marks (the marks also
// recorded); everything else is the fake's.
class RealEnginePort : public FakeCaptureEngine {
 public:
  explicit RealEnginePort(std::shared_ptr<qv::sound_core::LiveAudioCaptureEngine> e)
      : FakeCaptureEngine(std::make_shared<PortJournal>()), engine_(std::move(e)) {}
  void begin_tts_playback() override { engine_->begin_tts_playback(); }
  void end_tts_playback(double tail) override { engine_->end_tts_playback(tail); }
  void begin_synthetic_key(const std::string& key) override {
    // The lock covers only the list and is released before the engine is called, so the engine
    // never runs under it.
    add("begin " + key);
    engine_->begin_synthetic_key(key);
  }
  void end_synthetic_key(const std::string& key, double tail) override {
    add("end " + key);
    engine_->end_synthetic_key(key, tail);
  }
  std::vector<std::string> marks() {
    std::lock_guard<std::mutex> lock(mu_);
    return marks_;
  }

 private:
  void add(std::string m) {
    std::lock_guard<std::mutex> lock(mu_);
    marks_.push_back(std::move(m));
  }
  std::shared_ptr<qv::sound_core::LiveAudioCaptureEngine> engine_;
  std::mutex mu_;
  std::vector<std::string> marks_;
};

// Callbacks capture the address of the rig, so it has to stay where it was built.
struct DeliveryRig {
  using B = qv::main_shell::DesktopWebViewBridge;
  using P = BridgeTestPeer;
  using EchoGuardEntry_t = qv::main_shell::EchoGuardEntry;

  // `record_jobs` false: speech goes to the real playback queue; `fake_desktop` false: the real
  // clipboard, window layer, SendInput and hook library.
  explicit DeliveryRig(bool record_jobs = true,
                       const std::function<void(qv::main_shell::BridgeOptions&)>& tweak = nullptr,
                       bool fake_desktop = true) {
    // Filled before the bridge exists, so nothing it does while being built can reach the real
    // desktop.
    if (fake_desktop) {
      clipboard_override.emplace(clipboard);
      user32_override.emplace(user32);
      keys_override.emplace(keys);
      hooks_override.emplace(hooks);
    }
    if (record_jobs) {
      // Jobs may be queued from other threads, hence the lock; jobs() takes the same one.
      speech = std::make_unique<qv::main_shell::ScopedSpeechQueueOverride>([this](qv::sound_core::TtsPlaybackJob job) {
        std::lock_guard<std::mutex> lock(jobs_mu);
        jobs_.push_back(std::move(job));
      });
    }
    qv::main_shell::BridgeOptions options = home.options();
    // Runs on the finished defaults just before the bridge is made, so a test can change an option
    // such as enable_overlay.
    if (tweak) tweak(options);
    b = home.make(std::move(options));
    b->attach_window(window);
    // Taken last, so port calls made during construction and window attachment stay out of
    // journal().
    mark = home.fakes.journal->entries().size();
  }

  // Merges `patch` into the settings; the advanced toggles and kill switches beside them.
  void settings(const qv::json& patch) {
    // Works on a copy and stores it as a whole. Two patches made at once could lose one, so call
    // this from one thread at a time.
    qv::json cfg = *P::config_data(*b).get();
    for (const auto& [k, v] : patch.items()) cfg[k] = v;
    P::config_data(*b).store(std::move(cfg));
  }
  void advanced(const qv::json& patch) {
    qv::json states = *P::_advanced_states(*b).get();
    for (const auto& [k, v] : patch.items()) states[k] = v;
    P::_advanced_states(*b).store(std::move(states));
  }
  // Replaces the whole rule set, unlike the two merging calls above.
  void kill(const qv::json& rules) { P::feature_kill_switches(*b).store(rules); }
  void sign_in(const std::string& token = "session-token-1") { P::session_token(*b).store(token); }
  // Goes through the bridge's own store, which the credential override below keeps in memory.
  void store_key(const std::string& provider, const std::string& key) { P::cred_store(*b)->save_api_key(provider, key); }

  std::vector<qv::sound_core::TtsPlaybackJob> jobs() {
    std::lock_guard<std::mutex> lock(jobs_mu);
    return jobs_;
  }
  // Port calls since the bridge was made.
  std::vector<std::string> journal() const {
    const auto all = home.fakes.journal->entries();
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }
  std::vector<std::string> journal_with(const std::string& head) const {
    std::vector<std::string> out;
    for (const auto& e : journal()) {
      if (e.rfind(head, 0) == 0) out.push_back(e);
    }
    return out;
  }
  // An empty event name returns the whole trail. A trail that cannot be read, for example because
  // nothing was written yet, gives an empty list.
  std::vector<qv::json> qa_events(const std::string& event = "") const {
    std::vector<qv::json> out;
    std::string text;
    try {
      text = read_file_bytes(qa_path);
    } catch (...) {
      return out;
    }
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      // Without a final newline, end is npos and the length still reaches past the rest of the
      // text, so the last record is parsed too.
      qv::json rec = qv::json::parse(text.substr(start, end - start));
      if (event.empty() || rec["event"] == event) out.push_back(rec);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  // The guards hold code points, turned into UTF-8 here for comparison. The lock has to be the one
  // that belongs to the list passed in.
  std::vector<std::string> normalized(std::vector<EchoGuardEntry_t>& entries, std::mutex& mu) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(qv::utf32_to_utf8(e.text.text()));
    return out;
  }
  std::vector<std::string> tts_records() { return normalized(P::_recent_tts_texts(*b), P::_recent_tts_lock(*b)); }
  std::vector<std::string> own_records() { return normalized(P::_recent_own_sent(*b), P::_recent_own_lock(*b)); }

  // Typing threads use the fakes below: they must be done before those go.
  ~DeliveryRig() { wait_typing_done(); }
  // Looks for the typing thread by its name, so this must change together with the name the bridge
  // gives it.
  static bool typing_done() {
    for (const auto& name : qv::running_daemon_names()) {
      if (name == "qv-auto-chat") return false;
    }
    return true;
  }
  // A thread still running after 10 s fails the test, but the rig is torn down all the same.
  static void wait_typing_done() { EXPECT_TRUE(wait_for(typing_done, 10.0)); }

  // Members are destroyed from the bottom up: the bridge goes first, then each override before the
  // fake it points to, and the home last. A new fake belongs above its override, and both above
  // the bridge.
  BridgeTestHome home;
  const std::string qa_path = home.root() + "/qa.jsonl";
  // Set while the members are built, so the path is in place before the constructor makes the
  // bridge.
  ScopedEnv qa_env{"QV_QA_LOG_FILE", qa_path};
  FakeCredentialFacility creds;
  qv::win::ScopedCredentialOverride creds_override{creds};
  RecordingClipboard clipboard;
  // Stays empty when fake_desktop is false, which leaves the real facility in use.
  std::optional<qv::win::ScopedClipboardOverride> clipboard_override;
  FakeUser32 user32;
  std::optional<qv::win::ScopedUser32Override> user32_override;
  FakeKeyboardInput keys;
  std::optional<qv::win::ScopedKeyboardInputOverride> keys_override;
  std::shared_ptr<FakeKeyboardHookLibrary> hooks = std::make_shared<FakeKeyboardHookLibrary>();
  std::optional<qv::sound_core::ScopedKeyboardFacility> hooks_override;
  std::shared_ptr<RecordingPageWindow> window = std::make_shared<RecordingPageWindow>();
  std::mutex jobs_mu;
  std::vector<qv::sound_core::TtsPlaybackJob> jobs_;
  // Declared after the job list and its mutex, so the override is gone before they are.
  std::unique_ptr<qv::main_shell::ScopedSpeechQueueOverride> speech;
  std::shared_ptr<B> b;
  size_t mark = 0;
};

}  // namespace qv::test

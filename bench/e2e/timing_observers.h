#pragma once
// Observers for the whole-client benchmark: each wraps one seam the client already has (the key
// hook library, the HTTP transport, the speech output, the microphone backend, the loopback
// binding), notes when a call passes it on a shared wall clock and forwards it unchanged.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/http.h"
#include "platform/keyboard_hook.h"
#include "sound_core/audio_devices.h"
#include "sound_core/tts_output.h"

namespace qv::bench_e2e {

// Seconds since the epoch, the clock the QA log's ts_epoch uses.
double wall_now();

// Named moments, in the order they were noted, from any thread.
class Marks {
 public:
  void mark(const std::string& what);
  void mark_at(const std::string& what, double t);
  std::vector<double> times(const std::string& what) const;
  size_t count(const std::string& what) const;
  std::optional<double> first_after(const std::string& what, double t) const;
  std::optional<double> last_before(const std::string& what, double t) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<double>> marks_;
};

Marks& marks();

// Hooks note "hook_down:<key>" / "hook_up:<key>" / "hotkey:<expr>" on entry, then run.
class TimedKeyboardLibrary : public qv::win::KeyboardHookLibrary {
 public:
  explicit TimedKeyboardLibrary(std::shared_ptr<qv::win::KeyboardHookLibrary> inner) : inner_(std::move(inner)) {}
  Kind kind() const override { return inner_->kind(); }
  Handle on_press_key(const std::string& name, KeyCallback cb, bool suppress) override;
  Handle on_release_key(const std::string& name, KeyCallback cb, bool suppress) override;
  Handle add_hotkey(const std::string& expr, std::function<void()> cb, bool suppress) override;
  void unhook(Handle h) override { inner_->unhook(h); }
  void remove_hotkey(Handle h) override { inner_->remove_hotkey(h); }
  std::optional<std::vector<int>> key_to_scan_codes(const std::string& name) override {
    return inner_->key_to_scan_codes(name);
  }
  void press(const std::string& name) override { inner_->press(name); }
  void release(const std::string& name) override { inner_->release(name); }
  void send(const std::string& combo) override { inner_->send(combo); }
  void write(const std::string& text) override { inner_->write(text); }
  ListenerState listener_state() override { return inner_->listener_state(); }

 private:
  std::shared_ptr<qv::win::KeyboardHookLibrary> inner_;
};

// "send:<route>" when a request to /api/v2/<route> leaves, "recv:<route>" when its reply is in.
class TimedTransport : public qv::http::Transport {
 public:
  explicit TimedTransport(qv::http::Transport& inner) : inner_(inner) {}
  qv::http::Response send(const qv::http::Request& req) override;

 private:
  qv::http::Transport& inner_;
};

// "first_write:<device>" when a speech stream is handed its first frames (-1: the default device).
class TimedAudioOutput : public qv::sound_core::AudioOutput {
 public:
  explicit TimedAudioOutput(qv::sound_core::AudioOutput& inner) : inner_(inner) {}
  std::unique_ptr<qv::sound_core::OutputStream> open_output(std::optional<int> device, int sample_rate,
                                                            int channels) override;
  std::optional<double> default_output_rate(std::optional<int> device) override {
    return inner_.default_output_rate(device);
  }

 private:
  qv::sound_core::AudioOutput& inner_;
};

// "mic_stop" when a microphone stream is asked to stop, "mic_closed" once it is closed.
class TimedAudioBackend : public qv::sound_core::AudioBackend {
 public:
  explicit TimedAudioBackend(qv::sound_core::AudioBackend& inner) : inner_(inner) {}
  std::vector<qv::sound_core::AudioDeviceInfo> devices() override { return inner_.devices(); }
  std::optional<qv::sound_core::AudioDeviceInfo> default_input() override { return inner_.default_input(); }
  qv::sound_core::AudioDeviceInfo input_info(std::optional<int> device) override { return inner_.input_info(device); }
  std::unique_ptr<qv::sound_core::AudioInputStream> open_input(std::optional<int> device, int sample_rate,
                                                               qv::sound_core::RawInputCallback callback) override;

 private:
  qv::sound_core::AudioBackend& inner_;
};

// "loop_chunk" as each loopback chunk reaches the engine's callback.
class TimedLoopbackBinding : public qv::sound_core::LoopbackBinding {
 public:
  explicit TimedLoopbackBinding(qv::sound_core::LoopbackBinding& inner) : inner_(inner) {}
  std::unique_ptr<qv::sound_core::LoopbackInstance> create_instance() override;

 private:
  qv::sound_core::LoopbackBinding& inner_;
};

// p in [0, 1] of the values (nearest rank); 0 for none.
double percentile(std::vector<double> v, double p);

}  // namespace qv::bench_e2e

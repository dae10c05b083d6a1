// Finished utterances from the capture engine become translation jobs on the work queue: the
// player's own as "SEN" (with the chat flag of its take), teammates' as "TAKIM" after the QA
// record, the optional QA clip, the speech-band gate and the caption switch. Nothing here
// translates: the engine's thread is held only for this bookkeeping.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "common/clock.h"
#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/foreground_window.h"
#include "sound_core/speech_detect.h"

namespace qv::main_shell {

using detail::flag_or;
using detail::member_or_null;
using detail::value_text;

namespace {

constexpr size_t kQaClipCap = 400;

// "HHMMSS_mmm_<seconds with two decimals>s.wav" at local time `wall`.
std::string qa_clip_name(double wall, double duration_sec) {
  double whole = std::floor(wall);
  long long micros = std::llround((wall - whole) * 1e6);
  if (micros >= 1000000) {
    whole += 1;
    micros -= 1000000;
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, "_%03lld_%.2fs.wav", micros / 1000, duration_sec);
  return detail::format_wall_time(whole, false, "%H%M%S") + tail;
}

// Writes the clip into the folder QV_QA_SAVE_AUDIO_DIR names while it holds fewer than 400 WAV
// files; answers the file's name, or nothing (unset, empty clip, full folder, any file error).
std::optional<std::string> save_qa_clip(const std::string& wav_bytes, double duration_sec) {
  const char* env = std::getenv("QV_QA_SAVE_AUDIO_DIR");
  const std::string dir_text = py_strip(env ? env : "");
  if (dir_text.empty() || wav_bytes.empty()) return std::nullopt;
  namespace fs = std::filesystem;
  try {
    const fs::path dir(dir_text);
    fs::create_directories(dir);
    size_t wav_files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      const std::string name = py_lower(entry.path().filename().string());
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".wav") == 0) ++wav_files;
    }
    if (wav_files >= kQaClipCap) return std::nullopt;
    const std::string name = qa_clip_name(wall_time_now(), duration_sec);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(wav_bytes.data(), static_cast<std::streamsize>(wav_bytes.size()));
    out.close();
    if (!out) return std::nullopt;
    return name;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void DesktopWebViewBridge::_on_mic_utterance(const std::string& wav_bytes, double duration_sec) {
  // The flag belongs to this one utterance, whatever mode produced it.
  const bool chat_only = _ptt_chat_only.exchange(false);
  _emit_qa_telemetry("mic_utterance", {{"dur_sec", py_round(duration_sec, 2)}, {"chat_only", chat_only}});
  const auto audio = std::make_shared<const std::string>(wav_bytes);
  const std::shared_ptr<DesktopWebViewBridge> self = shared_from_this();
  worker_queue->submit([self, audio, chat_only] { self->_run_audio_ai_job("SEN", *audio, chat_only); },
                       [self](const std::string& err) { self->_on_worker_error(err); });
}

void DesktopWebViewBridge::_on_loopback_utterance(const std::string& wav_bytes, double duration_sec) {
  const std::optional<std::string> clip = save_qa_clip(wav_bytes, duration_sec);
  const std::shared_ptr<const json> cfg = config_data.get();
  const ForegroundWindowInfo fg = get_foreground_window_info(value_text(member_or_null(*cfg, "game_profile")));
  // One spectrum per clip, for the QA record and the gate alike.
  const std::optional<sound_core::SpeechBandMetrics> band = sound_core::compute_wav_speech_band_metrics(wav_bytes);

  json data = {{"dur_sec", py_round(duration_sec, 2)}, {"fg_exe", fg.exe}, {"is_game", fg.is_game}};
  if (band) {
    data["rms"] = band->rms;
    data["sp_ratio"] = band->sp_ratio;
    data["low_ratio"] = band->low_ratio;
  }
  if (clip) data["clip"] = *clip;
  _emit_qa_telemetry("loopback_utterance", data);

  if (band && band->sp_ratio < sound_core::LOOPBACK_SPEECH_BAND_MIN_RATIO) {
    _emit_qa_telemetry("loopback_noise_rejected", data);
    return;
  }
  if (!flag_or(*cfg, "live_voice_caption_enabled", true) && !_snippet_active.load()) return;

  const auto audio = std::make_shared<const std::string>(wav_bytes);
  const std::shared_ptr<DesktopWebViewBridge> self = shared_from_this();
  worker_queue->submit([self, audio] { self->_run_audio_ai_job("TAKIM", *audio, false); },
                       [self](const std::string& err) { self->_on_worker_error(err); });
}

}  // namespace qv::main_shell

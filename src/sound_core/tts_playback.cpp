/*
 * Turns one line of text into sound on up to two outputs. The enqueueing call trims the text and
 * puts the job in shared ownership; the queue's worker then runs `_worker`, which gets the speech
 * bytes, decodes them, applies the preset once and starts a thread per output over the same
 * finished buffer. Each thread scales its own copy, holds the key if it has one and opens its own
 * stream. The worker waits for those threads before the end callback, and failures along the way
 * become texts for `on_error`.
 */
#include "sound_core/tts_playback.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/daemon.h"
#include "common/tolerated.h"
#include "common/unicode.h"
#include "sound_core/facilities.h"
#include "sound_core/tts_output.h"
#include "sound_core/voice_effects.h"
#include "voice_vendor/voice_choice.h"

namespace qv::sound_core {
namespace {

// The floor means a volume never mutes here: 0.02 plays at 0.05. Leaving an output silent is
// decided in `_worker`, which starts no thread for a volume of 0.01 or less.
constexpr double kMinGain = 0.05;
constexpr double kMaxGain = 1.5;
constexpr double kKeyLeadSec = 0.08;
constexpr double kKeyTailSec = 0.18;
// Applies to each thread in turn, so two outputs that hang can hold the serial worker for about 60
// s.
constexpr double kPlaybackWaitSec = 30.0;

// Decoding needs libsndfile and output needs PortAudio, so both are checked before a job is queued
// and no speech is synthesized that could not be heard.
bool playback_facilities_present() {
  const FacilityHandles& h = facility_handles();
  return h.portaudio.has_value() && h.sndfile.has_value();
}

// One attempt: its own stream, opened, started, written whole, drained and closed.
void play_once(AudioOutput& out, std::optional<int> device, int rate, const SampleBuffer& audio) {
  std::unique_ptr<OutputStream> stream = out.open_output(device, rate, static_cast<int>(audio.channels()));
  stream->start();
  // The length is in frames, not floats: 1000 stereo frames are 2000 values. If a step throws, the
  // later ones are skipped and the unique_ptr destroys the stream.
  stream->write_all(audio.data().data(), audio.frames());
  stream->stop();
  stream->close();
}

// The speech bytes in a file of their own that only this user can read, removed when the job
// ends. The suffix names the format for the decoder; a format that is not a plain short word
// could point the name elsewhere, so it falls back to ".mp3".
class SpeechTempFile {
 public:
  SpeechTempFile(const std::string& bytes, const std::string& media_format) {
    const bool plain = !media_format.empty() && media_format.size() <= 8 &&
                       std::all_of(media_format.begin(), media_format.end(), [](unsigned char ch) {
                         return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
                       });
    const std::string suffix = "." + (plain ? media_format : std::string("mp3"));
    std::string name = (std::filesystem::temp_directory_path() / "qv_tts_XXXXXX").string() + suffix;
    // mkstemps replaces the six X's in place, so it needs a writable buffer, and it needs the
    // suffix length to find them: 4 for ".mp3".
    const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "temporary speech file");
    path_ = name;
    size_t done = 0;
    // write may accept only part of the bytes, so `done` moves on by what was taken; an
    // interrupted call is simply repeated.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "temporary speech file");
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  ~SpeechTempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());  // a file that is already gone is fine
  }
  // A copy would unlink the same path while the other object still relies on the file.
  SpeechTempFile(const SpeechTempFile&) = delete;
  SpeechTempFile& operator=(const SpeechTempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void report(const TtsErrorCallback& on_error, const std::string& text) {
  if (!on_error) return;
  ignoring_failure("a failing error report never fails the playback", [&] { on_error(text); });
}

// An exception with an empty message is reported by its type name, so the user never gets a blank
// text.
std::string job_error_text(const std::exception& e) {
  const std::string message = e.what();
  return message.empty() ? tts_error_type_name(e) : message;
}

}  // namespace

void _play_on_output_stream(const SampleBuffer& samples, int samplerate, double volume, std::optional<int> device_index,
                            const std::optional<std::string>& auto_ptt_key, const TtsErrorCallback& on_error,
                            const TtsKeyCallback& on_synthetic_key_start, const TtsKeyCallback& on_synthetic_key_end) {
  if (!facility_handles().portaudio || samples.frames() == 0) return;

  // Everything is prepared before a key is touched. min/max in this order keep NaN at 1.5.
  const double vol = std::max(kMinGain, std::min(kMaxGain, volume));
  // A mono buffer is passed on as frames by one channel, so the stream and the resampler see one
  // layout.
  const size_t channels = samples.is_two_d() ? samples.channels() : 1;
  std::vector<float> scaled(samples.data().size());
  for (size_t i = 0; i < scaled.size(); ++i) scaled[i] = static_cast<float>(samples.data()[i] * vol);
  const SampleBuffer arr = SampleBuffer::frames_by_channels(std::move(scaled), samples.frames(), channels);
  const int target_rate = samplerate;

  // No key and a blank key both end up as the empty string, which means playing without a key; " V
  // " becomes "v".
  const std::string clean_ptt = qv::py_lower(qv::py_strip(auto_ptt_key.value_or("")));
  // `release` below refers to these two flags, so it sees the values they have when the function
  // ends; they must be declared before it.
  bool ptt_pressed = false;
  bool synth_guarded = false;

  // The key always goes up again and the mark always ends, however the output went.
  struct KeyRelease {
    const std::string& key;
    const bool& pressed;
    const bool& guarded;
    const TtsKeyCallback& on_end;
    // Runs on return, after both attempts and any error report. The two steps are guarded
    // separately, so a failed key release still ends the mark, and no exception leaves the
    // destructor.
    ~KeyRelease() {
      if (pressed) {
        ignoring_failure("the key's release and its mark's end run however the other went", [&] {
          qv::sleep_for_seconds(kKeyTailSec);
          tts_press_or_release_ptt_key(key, false);
        });
      }
      if (on_end && guarded) {
        ignoring_failure("the key's release and its mark's end run however the other went", [&] { on_end(key); });
      }
    }
  } release{clean_ptt, ptt_pressed, synth_guarded, on_synthetic_key_end};

  if (!clean_ptt.empty()) {
    try {
      // The mark counts as begun only once the callback has returned. If it throws, the key is not
      // pressed and the end callback is not called, but the line still plays.
      if (on_synthetic_key_start) {
        on_synthetic_key_start(clean_ptt);
        synth_guarded = true;
      }
      ptt_pressed = tts_press_or_release_ptt_key(clean_ptt, true);
      if (ptt_pressed) qv::sleep_for_seconds(kKeyLeadSec);
    } catch (const std::exception&) {
      ptt_pressed = false;  // play without the key
    }
  }

  AudioOutput& out = tts_audio_output();
  try {
    // A failure at any step of the first attempt, even partway through writing, starts the second
    // from the first frame. Whatever fails in the second attempt reaches the outer handler, so the
    // reported text describes that failure.
    try {
      play_once(out, device_index, target_rate, arr);
    } catch (const std::exception&) {
      const std::optional<double> dev_rate = out.default_output_rate(device_index);
      const bool usable = dev_rate && std::isfinite(*dev_rate) && static_cast<long long>(*dev_rate) != 0;
      // 44100.0 gives 44100, 0.4 truncates to zero and gives 48000, and 4000 is raised to 8000 on
      // the next line. The clamp keeps the value within int.
      const double whole = usable ? std::trunc(std::clamp(*dev_rate, -1e9, 1e9)) : 48000.0;
      const int fallback_rate = std::max(8000, static_cast<int>(whole));
      // When the fallback rate equals the first one, the resampler returns the samples unchanged
      // and this is a plain second try.
      play_once(out, device_index, fallback_rate, _resample_linear(arr, target_rate, fallback_rate));
    }
  } catch (const std::exception& e) {
    report(on_error, "Ses çıkışı açılamadı (" + tts_error_type_name(e) + "): " + e.what());
  }
}

void _worker(const TtsPlaybackJob& job) {
  std::unique_ptr<SpeechTempFile> tmp_mp3;  // removed after the end callback, on every way out
  bool gate_entered = false;
  try {
    std::string audio_bytes;
    std::string media_format = "mp3";
    if (job.synthesizer) {
      audio_bytes = job.synthesizer(job.text, job.lang_code);
    } else {
      const std::string voice = voice_vendor::resolve_tts_voice_for_lang(job.lang_code, job.voice_gender);
      std::unique_ptr<voice_vendor::VoiceVendor> vendor = tts_build_vendor();
      const voice_vendor::TtsSynthesisResult res = vendor->synthesize(job.text, voice, "+6%", "+0Hz");
      audio_bytes = res.audio_bytes();
      media_format = res.media_format();
    }
    // Empty speech ends the job quietly: no error text and no start or end callback.
    if (!audio_bytes.empty()) {
      SpeechDecoder& decoder = tts_speech_decoder();
      DecodedAudio decoded;
      try {
        decoded = decoder.decode_bytes(audio_bytes);
      } catch (const std::exception&) {
        decoded = DecodedAudio{};  // decoded again from a file below
      }
      // Reached after a throw, no frames or a zero rate. If the file cannot be decoded either, the
      // exception goes to the handler below.
      if (decoded.samples.frames() == 0 || decoded.sample_rate == 0) {
        tmp_mp3 = std::make_unique<SpeechTempFile>(audio_bytes, media_format);
        decoded = decoder.decode_file(tmp_mp3->path());
      }
      if (decoded.samples.frames() > 0) {
        const int fs = decoded.sample_rate;
        // Shaped before the start callback, so a failure here is reported without either callback
        // having run.
        const auto effected =
            std::make_shared<const SampleBuffer>(apply_voice_effect(decoded.samples, fs, job.preset));

        if (job.on_playback_start) {
          // A start callback that throws does not stop the playback; it only leaves `gate_entered`
          // false, which suppresses the end callback.
          try {
            job.on_playback_start();
            gate_entered = true;
          } catch (const std::exception&) {
          }
        }

        // Both copies start before either is waited for, so they play at the same time. A
        // thread still playing after its wait owns what it uses.
        std::vector<DaemonHandle> playback_threads;
        if (job.game_device_index && job.game_volume > 0.01) {
          playback_threads.push_back(spawn_daemon(
              "", [effected, fs, volume = job.game_volume, device = *job.game_device_index, key = job.auto_ptt_key,
                   on_error = job.on_error, key_start = job.on_synthetic_key_start,
                   key_end = job.on_synthetic_key_end] {
                _play_on_output_stream(*effected, fs, volume, device, key, on_error, key_start, key_end);
              }));
        }
        if (job.monitor_headphone && job.headphone_volume > 0.01) {
          playback_threads.push_back(
              spawn_daemon("", [effected, fs, volume = job.headphone_volume, on_error = job.on_error] {
                _play_on_output_stream(*effected, fs, volume, std::nullopt, std::nullopt, on_error);
              }));
        }
        for (const DaemonHandle& t : playback_threads) t.wait_for(kPlaybackWaitSec);
      }
    }
  } catch (const std::exception& e) {
    report(job.on_error, job_error_text(e));
  } catch (...) {
    report(job.on_error, "exception");
  }
  // Placed after the handlers so that a start is matched by its end even when something later
  // throws, such as starting a thread.
  if (gate_entered && job.on_playback_end) {
    ignoring_failure("a failing end callback never fails the playback", [&] { job.on_playback_end(); });
  }
}

void play_tts_with_effect_async(TtsPlaybackJob job, TtsSerialQueue& queue) {
  job.text = qv::py_strip(job.text);
  if (job.text.empty() || !playback_facilities_present()) return;
  const bool priority = job.priority_latest;
  // Copying the queued closure copies only a pointer, not the texts and callbacks.
  auto shared = std::make_shared<const TtsPlaybackJob>(std::move(job));
  queue._enqueue_tts_job([shared] { _worker(*shared); }, priority);
}

void play_tts_with_effect_async(TtsPlaybackJob job) { play_tts_with_effect_async(std::move(job), tts_serial_queue()); }

// Leaves the synthesizer unset, so the speech comes from the vendor adapter, and sets no
// callbacks, so failures are not reported.
void speak_to_headphone_async(const std::string& text, const std::string& lang_code, double volume) {
  TtsPlaybackJob job;
  job.text = text;
  job.lang_code = lang_code;
  job.preset = "normal";
  job.game_device_index = std::nullopt;
  job.game_volume = 0.0;
  job.monitor_headphone = true;
  job.headphone_volume = volume;
  play_tts_with_effect_async(std::move(job));
}

std::string _resolve_tts_voice(std::string_view lang_code) { return voice_vendor::resolve_auto_tts_voice(lang_code); }

}  // namespace qv::sound_core

// WAV bytes from capture and from the loopback: the reader stays inside the clip, the writer's
// clip reads back unchanged, and a measured clip has finite metrics with shares in 0..1.
#include <cmath>

#include "fuzz/fuzz_check.h"
#include "sound_core/speech_detect.h"
#include "sound_core/wav.h"

namespace {

namespace sc = qv::sound_core;
using qv::fuzz::check;

void check_reader(std::string_view wav) {
  const auto pcm = sc::detail::read_wav_pcm(wav);
  if (!pcm) return;
  check(pcm->channels >= 1 && pcm->sample_width >= 1, "format declared");
  check(pcm->data.empty() || (pcm->data.data() >= wav.data() && pcm->data.data() + pcm->data.size() <= wav.data() + wav.size()),
        "data inside the clip");
}

void check_metrics(std::string_view wav) {
  const auto m = sc::compute_wav_speech_band_metrics(wav);
  sc::is_loopback_speech_clip(wav);
  if (!m) return;
  check(std::isfinite(m->rms) && m->rms >= 0, "finite level");
  for (double r : {m->sp_ratio, m->low_ratio}) check(std::isfinite(r) && r >= 0 && r <= 1, "share in 0..1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw = qv::fuzz::text_of(data, size);
  check_reader(raw);
  check_metrics(raw);

  // The same bytes as capture's samples: the writer's clip reads back as them.
  const double rate = size > 0 ? 8000.0 + 1000.0 * (data[0] % 40) : 16000.0;
  const std::string wav = sc::pcm16_to_wav_bytes(raw, rate, 1);
  const auto back = sc::detail::read_wav_pcm(wav);
  check(back && back->channels == 1 && back->sample_width == 2 && back->data == raw, "written clip reads back");
  check(back->declared_rate == static_cast<uint32_t>(rate), "rate kept");
  check_metrics(wav);
  return 0;
}

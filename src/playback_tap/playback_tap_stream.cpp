#include "playback_tap/playback_tap_stream.h"

#include <unistd.h>

#include <algorithm>

namespace qv::playback_tap {

bool is_playback_tap_supported() { return false; }

PlaybackTapStream::PlaybackTapStream(const PlaybackTapOptions& options)
    : exclude_pid(options.exclude_pid.value_or(static_cast<int64_t>(getpid()))),
      sample_rate(std::max<int64_t>(16000, options.sample_rate)),
      channels(std::clamp<int64_t>(options.channels, 1, 2)) {
  throw PlaybackTapError("per-process playback capture is not available on this system");
}

PlaybackTapStream::~PlaybackTapStream() { close(); }

std::string PlaybackTapStream::read_available_pcm16() { return {}; }

void PlaybackTapStream::close() { closed_ = true; }

}  // namespace qv::playback_tap

#pragma once
// What the adapters share around a request: the time-out as callers give it, the User-Agent,
// the millisecond timings, and the streamed exchange of the Azure and OpenAI adapters.
#include <string>

#include "common/py_value.h"
#include "game_tables/http_post.h"

namespace qv::voice_vendor {

// A time-out in seconds: a number, or a text holding one (read as Python's float() reads it).
class TimeoutSeconds {
 public:
  TimeoutSeconds(double seconds) : value_(seconds) {}  // NOLINT: implicit on purpose
  TimeoutSeconds(int seconds) : value_(seconds) {}     // NOLINT
  TimeoutSeconds(const char* text) : value_(std::string(text)) {}  // NOLINT
  TimeoutSeconds(std::string text) : value_(std::move(text)) {}   // NOLINT

  // At least 1.0. A text that is no number, NaN or an infinity: std::invalid_argument
  // (the transfer needs a finite bound).
  double resolve() const;

 private:
  qv::json value_;
};

namespace detail {

inline constexpr const char* kUserAgent = "QVParlivo/1.0";

// Milliseconds from `t0` (monotonic seconds) to now, half-even to two decimals.
double elapsed_ms(double t0);

// Posts `options` (streamed) to `url` and reads the audio back in pieces of at most 4096 bytes.
// A status other than 200 raises "<vendor> HTTP <status> hatası." without reading the body; no
// audio raises `empty_audio_text`. The response is released before the total time is taken,
// on every path.
struct StreamedAudio {
  std::string audio;
  double ttfb_ms = 0;
  double total_ms = 0;
};
StreamedAudio post_streamed_audio(const std::string& url, const qv::game_tables::HttpPostOptions& options,
                                  const std::string& vendor, const std::string& empty_audio_text);

// "<vendor> HTTP <status> hatası."
std::string status_error_text(const std::string& vendor, int status);

}  // namespace detail

}  // namespace qv::voice_vendor

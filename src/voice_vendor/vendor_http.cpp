/*
 * Bounds the time-out and runs the streamed exchange that yields audio with its timings. The clock
 * starts before the request is posted, the first non-empty piece fixes the time to first byte, and
 * the total is taken after the response is gone.
 */
#include "voice_vendor/vendor_http.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/clock.h"

namespace qv::voice_vendor {

double TimeoutSeconds::resolve() const {
  const std::optional<double> seconds = py_float(value_);
  if (!seconds) throw std::invalid_argument(fmt::format("could not convert string to float: '{}'", py_text(value_)));
  // NaN < 1.0 is false, so without this test NaN would slip past the lower bound below.
  if (!std::isfinite(*seconds)) throw std::invalid_argument("time-out must be a finite number of seconds");
  // 0.2 and -5 both become 1.0, while 30 stays 30.
  return *seconds < 1.0 ? 1.0 : *seconds;
}

namespace detail {

double elapsed_ms(double t0) { return py_round((monotonic_now() - t0) * 1000.0, 2); }

std::string status_error_text(const std::string& vendor, int status) {
  return fmt::format("{} HTTP {} hatası.", vendor, status);
}

StreamedAudio post_streamed_audio(const std::string& url, const qv::game_tables::HttpPostOptions& options,
                                  const std::string& vendor, const std::string& empty_audio_text) {
  StreamedAudio out;
  std::optional<double> ttfb;
  const double t0 = monotonic_now();
  {
    // Held over the status test and the read; leaving this scope releases the connection.
    qv::game_tables::HttpPostResponse response = qv::game_tables::http_post(url, options);
    if (response.status_code() != 200) throw std::runtime_error(status_error_text(vendor, response.status_code()));
    response.iter_content(
        [&](std::string_view piece) {
          if (piece.empty()) return;
          // Set once, before the piece is appended; empty pieces have already returned and do not
          // count as a first byte.
          if (!ttfb) ttfb = elapsed_ms(t0);
          out.audio.append(piece);
        },
        4096);
  }
  out.total_ms = elapsed_ms(t0);
  if (out.audio.empty()) throw std::runtime_error(empty_audio_text);
  // Non-empty audio means some piece passed the callback, so ttfb holds a value here; the test
  // above must stay first.
  out.ttfb_ms = *ttfb;
  return out;
}

}  // namespace detail
}  // namespace qv::voice_vendor

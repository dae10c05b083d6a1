/*
 * A scan takes the lock twice, with the recognition between: first the frame's digest is compared
 * and stored, then the recognised lines are checked against the history and recorded. The grab
 * runs before the first lock, so a reset can come in at either gap. The history is three parallel
 * vectors and a set, which record, trim_history and reset change together, so that one index means
 * the same line in each vector.
 */
#include "display_reader/chat_ocr_reader.h"

#include <algorithm>

#include "common/similarity.h"
#include "common/utf8.h"
#include "display_reader/capture_region.h"
#include "display_reader/frame_prep.h"
#include "display_reader/windows_ocr.h"
#include "platform/screen_grab.h"

namespace qv::display_reader {
namespace {

// The two windows count back from the newest line. Both are shorter than the history limit, so a
// line older than the last 40 is matched only exactly, through the set.
constexpr size_t kHistoryLimit = 60;
constexpr size_t kContainmentWindow = 10;
constexpr size_t kMinContainedChars = 3;
constexpr size_t kSimilarityWindow = 40;
constexpr size_t kMinSimilarChars = 8;
constexpr double kSimilarityThreshold = 0.8;

// The facility settles once whether it could be loaded (the X11 one always can); a test's
// override may stand for a grabber that could not.
bool grabber_loaded() {
  // A throw from the lookup or from loaded() counts as not loaded, so grab_screen yields no image
  // instead of an error.
  try {
    return win::current_impl<win::ScreenGrabber>().loaded();
  } catch (...) {
    return false;
  }
}

std::optional<Image> grab_screen(const CaptureRegion& r) {
  if (!grabber_loaded()) return std::nullopt;
  std::unique_ptr<win::ScreenGrabInstance> grabber = win::current_impl<win::ScreenGrabber>().open();
  const win::ScreenShot shot = grabber->grab(r.left, r.top, r.width, r.height);
  // BGRX rows of 4 * width bytes -> RGB.
  const size_t n = static_cast<size_t>(shot.width) * shot.height;
  // Checked before the loop, which reads up to index n * 4 - 1 with no further test.
  if (shot.bgra.size() != n * 4) throw win::ScreenGrabError("grabbed pixels do not match the size");
  Image img{shot.width, shot.height, 3, std::vector<uint8_t>(n * 3)};
  for (size_t i = 0; i < n; ++i) {
    img.bytes[i * 3] = shot.bgra[i * 4 + 2];
    img.bytes[i * 3 + 1] = shot.bgra[i * 4 + 1];
    img.bytes[i * 3 + 2] = shot.bgra[i * 4];
  }
  return img;
}

// Code points of a signature in order, for the multiset bound below.
std::u32string sorted_points(std::u32string points) {
  std::sort(points.begin(), points.end());
  return points;
}

// An upper bound of the similarity ratio (the share of code points the two texts have in
// common as multisets, as difflib's quick_ratio): below the threshold, the ratio is too.
double shared_points_ratio(const std::u32string& a_sorted, const std::u32string& b_sorted) {
  // Walks both texts like a merge and pairs equal code points once each: "aab" and "abb" share one
  // a and one b, so the ratio is 2 * 2 / 6, about 0.67. Both inputs must be sorted and not both
  // empty; the caller passes texts of at least 8 code points.
  size_t i = 0;
  size_t j = 0;
  size_t shared = 0;
  while (i < a_sorted.size() && j < b_sorted.size()) {
    if (a_sorted[i] < b_sorted[j]) {
      ++i;
    } else if (b_sorted[j] < a_sorted[i]) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return 2.0 * static_cast<double>(shared) / static_cast<double>(a_sorted.size() + b_sorted.size());
}

bool is_short_repeatable(const std::string& sig) {
  const auto& words = ScreenChatOcrReader::SHORT_REPEATABLE_CHAT;
  return std::find(words.begin(), words.end(), sig) != words.end();
}

}  // namespace

ScreenChatOcrReader::ScreenChatOcrReader(OcrFn ocr_fn, GrabFn grab_fn)
    : _ocr_fn(ocr_fn ? std::move(ocr_fn) : OcrFn(run_windows_ocr)), _grab_fn(std::move(grab_fn)) {}

void ScreenChatOcrReader::reset() {
  std::lock_guard lock(_lock);
  _seen_lines.clear();
  _seen_points.clear();
  _seen_sorted.clear();
  _seen_set.clear();
  // With the old digest kept, an unchanged frame would still be skipped and its forgotten lines
  // would not be reported again.
  _last_frame_digest.clear();
}

std::optional<std::pair<Image, std::string>> ScreenChatOcrReader::capture_region_image(const json& region) const {
  const std::optional<CaptureRegion> r = normalize_capture_region(region);
  if (!r) return std::nullopt;
  std::optional<Image> img;
  try {
    img = _grab_fn ? _grab_fn(*r) : grab_screen(*r);
  } catch (...) {
    return std::nullopt;  // no grabber, no display, an X error: no frame this time
  }
  if (!img) return std::nullopt;
  // This stands outside the try, so a malformed image throws instead of passing for a missing
  // frame.
  std::string digest = _compute_frame_digest(*img);
  return std::make_pair(std::move(*img), std::move(digest));
}

bool ScreenChatOcrReader::_is_seen_fuzzy(const std::string& sig) const {
  // A line with an empty signature counts as seen, so it is neither recorded nor reported as new.
  if (sig.empty()) return true;
  if (_seen_set.count(sig)) return true;
  const std::u32string points = utf8_to_utf32(sig);
  const size_t n = _seen_lines.size();
  // Containment works one way: after "hello there" the signature "hello" is seen, but after
  // "hello" the longer one is new, as the ratio test below skips old texts under 8 code points.
  if (points.size() >= kMinContainedChars && !is_short_repeatable(sig)) {
    // The min keeps the unsigned start index from wrapping while the history holds fewer than 10
    // lines.
    for (size_t i = n - std::min(n, kContainmentWindow); i < n; ++i) {
      if (_seen_lines[i].find(sig) != std::string::npos) return true;
    }
  }
  if (points.size() >= kMinSimilarChars) {
    const std::u32string sorted = sorted_points(points);
    for (size_t i = n - std::min(n, kSimilarityWindow); i < n; ++i) {
      const std::u32string& old = _seen_points[i];
      if (old.size() < kMinSimilarChars) continue;
      // The full ratio only where the cheap bound leaves it possible; the answer is the same.
      if (shared_points_ratio(sorted, _seen_sorted[i]) < kSimilarityThreshold) continue;
      if (similarity_ratio(points, old) >= kSimilarityThreshold) return true;
    }
  }
  return false;
}

// The caller holds _lock. The signature is moved last because the steps before still read it.
void ScreenChatOcrReader::record(std::string sig) {
  _seen_points.push_back(utf8_to_utf32(sig));
  _seen_sorted.push_back(sorted_points(_seen_points.back()));
  _seen_set.insert(sig);
  _seen_lines.push_back(std::move(sig));
}

// Runs once after a whole batch, so the history may pass the limit for a moment: 58 known lines
// and 5 new ones make 63, and the oldest 3 go.
void ScreenChatOcrReader::trim_history() {
  if (_seen_lines.size() <= kHistoryLimit) return;
  const auto drop = static_cast<std::ptrdiff_t>(_seen_lines.size() - kHistoryLimit);
  _seen_lines.erase(_seen_lines.begin(), _seen_lines.begin() + drop);
  _seen_points.erase(_seen_points.begin(), _seen_points.begin() + drop);
  _seen_sorted.erase(_seen_sorted.begin(), _seen_sorted.begin() + drop);
  // A dropped signature must leave the set too, or it would count as seen until the next reset.
  _seen_set = std::unordered_set<std::string>(_seen_lines.begin(), _seen_lines.end());
}

std::vector<std::string> ScreenChatOcrReader::scan_region(const json& region, ScanOptions options) {
  if (region.is_null()) return {};
  std::optional<std::pair<Image, std::string>> frame = capture_region_image(region);
  if (!frame) return {};
  {
    std::lock_guard lock(_lock);
    // Compared and stored under one lock, so of two unforced scans that bring the same new frame
    // only one goes on to recognise it.
    if (!options.force_all && frame->second == _last_frame_digest) return {};
    _last_frame_digest = frame->second;
  }
  const std::vector<std::string> lines = extract_lines_from_image(frame->first);
  // The clamp comes before the cast: a negative max_lines would otherwise become a huge size_t and
  // lift the limit.
  const size_t limit = static_cast<size_t>(std::max<int64_t>(1, options.max_lines));

  std::lock_guard lock(_lock);
  std::vector<std::string> fresh;
  for (const std::string& line : lines) {
    std::string sig = _chat_dedup_signature(line);
    if (_is_seen_fuzzy(sig)) continue;
    // Recorded inside the loop, so that a later line of the same frame is also matched against
    // this one.
    record(std::move(sig));
    fresh.push_back(line);
  }
  trim_history();
  if (!fresh.empty()) {
    if (fresh.size() > limit) fresh.erase(fresh.begin(), fresh.end() - static_cast<std::ptrdiff_t>(limit));
    return fresh;
  }
  if (options.force_all && !lines.empty()) return {lines.back()};
  return {};
}

}  // namespace qv::display_reader

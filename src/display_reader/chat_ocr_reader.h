#pragma once
// The screen chat reader: grabs the marked chat region, skips recognition while the frame is
// unchanged, recognises and cleans the frame's lines and hands on only those whose signature the
// history does not already know (exactly, as a fragment of a recent line, or as a near copy).
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/capture_region.h"
#include "common/py_value.h"
#include "display_reader/image.h"

namespace qv::display_reader {

struct ScanOptions {
  bool force_all = false;
  int64_t max_lines = 4;
};

class ScreenChatOcrReader {
 public:
  // Image -> line texts in the engine's order.
  using OcrFn = std::function<std::vector<std::string>(const Image&)>;
  // Region -> image, or nullopt for none.
  using GrabFn = std::function<std::optional<Image>(const CaptureRegion&)>;

  // Words the containment test leaves alone: they recur in chat on their own.
  static constexpr std::array<std::string_view, 5> SHORT_REPEATABLE_CHAT = {"lol", "nice", "okay", "rip", "yes"};

  // Without ocr_fn, run_windows_ocr; without grab_fn, the screen grabber.
  explicit ScreenChatOcrReader(OcrFn ocr_fn = {}, GrabFn grab_fn = {});
  ScreenChatOcrReader(const ScreenChatOcrReader&) = delete;
  ScreenChatOcrReader& operator=(const ScreenChatOcrReader&) = delete;

  // Forgets the history and the last frame; never waits for a recognition.
  void reset();

  // The grabbed frame and its digest; nullopt for an unusable region or when no image came
  // (every error of the grab included). An error of the digest reaches the caller.
  std::optional<std::pair<Image, std::string>> capture_region_image(const json& region) const;

  // The key under which a line is known: the message of a chat line (else the text after a
  // short speaker prefix, else the line) lower-cased, word runs joined by single blanks.
  static std::string _chat_dedup_signature(std::string_view line);
  // The lines that read as chat, white space collapsed, first of each signature, in order.
  static std::vector<std::string> _filter_ocr_lines(const std::vector<std::string>& raw_lines);
  // Filtered lines of the enhanced image, else of the threshold image.
  std::vector<std::string> extract_lines_from_image(const Image& img) const;

  // The new lines of one read of `region` (newest max(1, max_lines) of them; all are recorded).
  // A forced scan that finds only known lines answers the last recognised one. Errors of the
  // recognition and the parser reach the caller.
  std::vector<std::string> scan_region(const json& region, ScanOptions options = {});

  // The seen rule; the caller holds _lock.
  bool _is_seen_fuzzy(const std::string& sig) const;

 private:
  void record(std::string sig);
  void trim_history();

  OcrFn _ocr_fn;
  GrabFn _grab_fn;
  mutable std::mutex _lock;  // the four fields below
  std::string _last_frame_digest;
  std::vector<std::string> _seen_lines;      // oldest first
  std::vector<std::u32string> _seen_points;  // the same, as code points, for the ratio
  std::vector<std::u32string> _seen_sorted;  // and sorted, for its bound
  std::unordered_set<std::string> _seen_set;
};

}  // namespace qv::display_reader

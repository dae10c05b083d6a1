#pragma once
// The Windows OCR stand-in: the WinRT classes the screen chat reader uses (OcrEngine with its
// three factories, SoftwareBitmap in Rgba8, DataWriter and its buffer), over libtesseract's C
// API. libtesseract is opened by name when a call first loads the runtime, so a machine without
// it still runs the client (recognition then finds nothing). Recognition blocks the caller.
//
// Languages are Tesseract's names ("eng", "tur"). The profile languages come from LANGUAGE (a
// colon list), else the first set of LC_ALL, LC_MESSAGES and LANG; tr, en, de, fr, es, pt, ru
// and pl map to tur, eng, deu, fra, spa, por, rus and pol when installed. Installed languages
// are the *.traineddata files (osd left out) of $TESSDATA_PREFIX, else Tesseract 5's folder,
// sorted by name. An engine reads its own language(s), then English.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/stand_in.h"

namespace qv::win {

enum class BitmapPixelFormat { Rgba8 };

// A block of bytes, as a writer's detached buffer.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t Length() const { return static_cast<uint32_t>(bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class DataWriter {
 public:
  void WriteBytes(const uint8_t* data, size_t size);
  // The bytes written so far; the writer is empty afterwards.
  Buffer DetachBuffer();

 private:
  std::vector<uint8_t> bytes_;
};

class SoftwareBitmap {
 public:
  // A bitmap owning a copy of `source`. std::invalid_argument unless the size is positive and
  // the buffer holds exactly 4 * width * height bytes.
  static SoftwareBitmap CreateCopyFromBuffer(const Buffer& source, BitmapPixelFormat format, int width, int height);
  BitmapPixelFormat PixelFormat() const { return format_; }
  int PixelWidth() const { return width_; }
  int PixelHeight() const { return height_; }
  // Rows top to bottom, 4 bytes per pixel (red, green, blue, alpha), 4 * width per row.
  const std::vector<uint8_t>& pixels() const { return pixels_; }

 private:
  SoftwareBitmap(BitmapPixelFormat format, int width, int height, std::vector<uint8_t> pixels)
      : format_(format), width_(width), height_(height), pixels_(std::move(pixels)) {}
  BitmapPixelFormat format_;
  int width_;
  int height_;
  std::vector<uint8_t> pixels_;
};

struct OcrLine {
  std::string Text;  // the line's words joined by single spaces
};

struct OcrResult {
  std::vector<OcrLine> Lines;
};

struct Language {
  std::string LanguageTag;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // Recognises the whole bitmap; blocks until done. Throws std::runtime_error on failure.
  // Safe to call from several threads: an engine serialises its recognitions.
  virtual OcrResult RecognizeAsync(const SoftwareBitmap& bitmap) = 0;

  // An engine for the profile languages, or null when none of them has a recognizer.
  static std::unique_ptr<OcrEngine> TryCreateFromUserProfileLanguages();
  static std::vector<Language> AvailableRecognizerLanguages();
  // Null when the language is not installed.
  static std::unique_ptr<OcrEngine> TryCreateFromLanguage(const Language& language);
};

// The facility behind OcrEngine's factories: Tesseract by default, a fake in tests.
class OcrFacility {
 public:
  virtual ~OcrFacility() = default;
  // Loads the recognition runtime; false when it is missing. Cheap once it has succeeded.
  virtual bool LoadRuntime() = 0;
  virtual std::unique_ptr<OcrEngine> TryCreateFromUserProfileLanguages() = 0;
  virtual std::vector<Language> AvailableRecognizerLanguages() = 0;
  virtual std::unique_ptr<OcrEngine> TryCreateFromLanguage(const Language& language) = 0;
};

template <>
std::atomic<OcrFacility*>& override_slot<OcrFacility>();
template <>
OcrFacility& default_impl<OcrFacility>();
using ScopedOcrOverride = ScopedOverride<OcrFacility>;

// Loads the runtime of the facility in use.
bool LoadOcrRuntime();

struct TesseractOcrOptions {
  // In place of the environment's languages (short codes such as "tr", or locale names).
  std::optional<std::vector<std::string>> profile_languages;
  // In place of $TESSDATA_PREFIX and Tesseract 5's folder.
  std::optional<std::string> tessdata_dir;
};

// A Tesseract facility with its own options (the default one reads the environment).
std::unique_ptr<OcrFacility> make_tesseract_ocr(TesseractOcrOptions options);

}  // namespace qv::win

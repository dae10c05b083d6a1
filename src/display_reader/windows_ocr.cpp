/*
 * Turns an image into text lines with the system's OCR engine. run_windows_ocr loads the runtime,
 * fetches the shared engine, and passes the pixels through a buffer into a bitmap that the engine
 * reads. The engine pointer is stored under a lock and afterwards read without it.
 */
#include "display_reader/windows_ocr.h"

namespace qv::display_reader {

namespace detail {
std::atomic<win::OcrEngine*> CACHED_OCR_ENGINE{nullptr};
std::mutex OCR_ENGINE_LOCK;
}  // namespace detail

win::OcrEngine* _get_cached_ocr_engine() {
  if (win::OcrEngine* engine = detail::CACHED_OCR_ENGINE.load()) return engine;
  std::lock_guard lock(detail::OCR_ENGINE_LOCK);
  // Second look, now under the lock: another thread may have stored an engine while this one
  // waited, and creating another would leak the first.
  if (win::OcrEngine* engine = detail::CACHED_OCR_ENGINE.load()) return engine;
  std::unique_ptr<win::OcrEngine> engine = win::OcrEngine::TryCreateFromUserProfileLanguages();
  if (!engine) {
    const std::vector<win::Language> installed = win::OcrEngine::AvailableRecognizerLanguages();
    // Fallback when the profile languages give no engine: the first installed recognizer language.
    if (!installed.empty()) engine = win::OcrEngine::TryCreateFromLanguage(installed.front());
  }
  win::OcrEngine* stored = engine.release();  // lives until the process ends
  detail::CACHED_OCR_ENGINE.store(stored);
  return stored;
}

std::vector<std::string> run_windows_ocr(const Image& img) {
  if (!win::LoadOcrRuntime()) return {};
  win::OcrEngine* engine = _get_cached_ocr_engine();
  if (!engine) return {};
  // Four bytes per pixel, as the Rgba8 format below requires.
  const Image rgba = to_rgba(img);
  try {
    win::DataWriter writer;
    writer.WriteBytes(rgba.bytes.data(), rgba.bytes.size());
    const win::Buffer buffer = writer.DetachBuffer();
    const win::SoftwareBitmap bitmap =
        win::SoftwareBitmap::CreateCopyFromBuffer(buffer, win::BitmapPixelFormat::Rgba8, rgba.width, rgba.height);
    const win::OcrResult result = engine->RecognizeAsync(bitmap);
    std::vector<std::string> lines;
    lines.reserve(result.Lines.size());
    for (const win::OcrLine& line : result.Lines) lines.push_back(line.Text);
    return lines;
  } catch (...) {
    return {};
  }
}

}  // namespace qv::display_reader

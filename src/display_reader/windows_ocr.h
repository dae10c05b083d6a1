#pragma once
// Recognition with the system's OCR engine: one engine for the whole process, made by the
// first call that can make one and never released.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "display_reader/image.h"
#include "platform/ocr.h"

namespace qv::display_reader {

// The text of every line the engine finds, in its order, empty texts and repeats included.
// No runtime, no engine, or a failed recognition: an empty list. An error while creating the
// engine or converting the image reaches the caller.
std::vector<std::string> run_windows_ocr(const Image& img);

// The shared engine, made under OCR_ENGINE_LOCK on first success; null when none can be made
// (tried again by the next call).
win::OcrEngine* _get_cached_ocr_engine();

namespace detail {
// Set once from null to an engine, read without the lock (an atomic shared_ptr would be opaque
// to ThreadSanitizer); never released.
extern std::atomic<win::OcrEngine*> CACHED_OCR_ENGINE;
extern std::mutex OCR_ENGINE_LOCK;
}  // namespace detail

}  // namespace qv::display_reader

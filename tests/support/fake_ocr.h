#pragma once
// A fake OCR facility: a runtime that can be missing, recognizer languages to script, engine
// creation that counts, throws or waits on demand, and recognitions that answer scripted lines
// (or throw, or wait), recording the bitmaps they were given.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ocr.h"

namespace qv::test {

class FakeOcr : public qv::win::OcrFacility {
 public:
  std::atomic<bool> runtime_present{true};
  // Whether the profile languages have a recognizer.
  std::atomic<bool> profile_recognizer{true};
  std::atomic<bool> create_throws{false};
  std::atomic<bool> recognize_throws{false};

  void set_installed(std::vector<std::string> languages);
  // What every recognition answers, one entry per line.
  void set_lines(std::vector<std::string> lines);
  // While held, engine creation and recognition wait for release().
  void hold();
  void release();
  // Waits until a held creation or recognition has begun waiting.
  void wait_until_held_call();

  int creations() const { return creations_.load(); }
  int recognitions() const { return recognitions_.load(); }
  // What the engines were made for, in order: "profile" or a language tag.
  std::vector<std::string> created_for() const;
  std::optional<qv::win::SoftwareBitmap> last_bitmap() const;

  bool LoadRuntime() override { return runtime_present.load(); }
  std::unique_ptr<qv::win::OcrEngine> TryCreateFromUserProfileLanguages() override;
  std::vector<qv::win::Language> AvailableRecognizerLanguages() override;
  std::unique_ptr<qv::win::OcrEngine> TryCreateFromLanguage(const qv::win::Language& language) override;

  // Used by the fake's engines.
  qv::win::OcrResult recognize(const qv::win::SoftwareBitmap& bitmap);

 private:
  std::unique_ptr<qv::win::OcrEngine> create(const std::string& what);
  void wait_if_held(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
  std::vector<std::string> installed_;
  std::vector<std::string> lines_;
  std::vector<std::string> created_for_;
  std::optional<qv::win::SoftwareBitmap> last_bitmap_;
  std::atomic<int> creations_{0};
  std::atomic<int> recognitions_{0};
};

}  // namespace qv::test

/*
 * Answers OCR calls from scripted languages and lines, with a gate that can stop engine creation
 * and recognition midway. Engines hold only a reference to the shared FakeOcr, which must outlive
 * them. One condition variable serves both directions: callers announce that they wait, and the
 * test opens the gate.
 */
#include "support/fake_ocr.h"

#include <stdexcept>

namespace qv::test {
namespace {

class FakeOcrEngine : public qv::win::OcrEngine {
 public:
  explicit FakeOcrEngine(FakeOcr& owner) : owner_(owner) {}
  qv::win::OcrResult RecognizeAsync(const qv::win::SoftwareBitmap& bitmap) override { return owner_.recognize(bitmap); }

 private:
  FakeOcr& owner_;
};

}  // namespace

void FakeOcr::set_installed(std::vector<std::string> languages) {
  std::lock_guard lock(mutex_);
  installed_ = std::move(languages);
}

void FakeOcr::set_lines(std::vector<std::string> lines) {
  std::lock_guard lock(mutex_);
  lines_ = std::move(lines);
}

void FakeOcr::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeOcr::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

void FakeOcr::wait_until_held_call() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return waiting_ > 0; });
}

// The caller must hold the lock; waiting drops it, so release() can get in. The first notify wakes
// wait_until_held_call.
void FakeOcr::wait_if_held(std::unique_lock<std::mutex>& lock) {
  ++waiting_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return !held_; });
  --waiting_;
}

std::vector<std::string> FakeOcr::created_for() const {
  std::lock_guard lock(mutex_);
  return created_for_;
}

std::optional<qv::win::SoftwareBitmap> FakeOcr::last_bitmap() const {
  std::lock_guard lock(mutex_);
  return last_bitmap_;
}

// A throw leaves the creation count and list untouched.
std::unique_ptr<qv::win::OcrEngine> FakeOcr::create(const std::string& what) {
  std::unique_lock lock(mutex_);
  if (held_) wait_if_held(lock);
  if (create_throws.load()) throw std::runtime_error("engine creation failed");
  creations_.fetch_add(1);
  created_for_.push_back(what);
  return std::make_unique<FakeOcrEngine>(*this);
}

std::unique_ptr<qv::win::OcrEngine> FakeOcr::TryCreateFromUserProfileLanguages() {
  if (!profile_recognizer.load()) return nullptr;
  return create("profile");
}

std::vector<qv::win::Language> FakeOcr::AvailableRecognizerLanguages() {
  std::lock_guard lock(mutex_);
  std::vector<qv::win::Language> out;
  for (const auto& l : installed_) out.push_back({l});
  return out;
}

std::unique_ptr<qv::win::OcrEngine> FakeOcr::TryCreateFromLanguage(const qv::win::Language& language) {
  {
    // This scope must end before create(), which locks the same mutex.
    std::lock_guard lock(mutex_);
    bool known = false;
    for (const auto& l : installed_) known = known || l == language.LanguageTag;
    if (!known) return nullptr;
  }
  return create(language.LanguageTag);
}

qv::win::OcrResult FakeOcr::recognize(const qv::win::SoftwareBitmap& bitmap) {
  std::unique_lock lock(mutex_);
  // Counted and stored before the gate, so a test can inspect a held call; the lines are read
  // after it, so lines set meanwhile are answered.
  recognitions_.fetch_add(1);
  last_bitmap_ = bitmap;
  if (held_) wait_if_held(lock);
  if (recognize_throws.load()) throw std::runtime_error("recognition failed");
  qv::win::OcrResult result;
  for (const auto& l : lines_) result.Lines.push_back({l});
  return result;
}

}  // namespace qv::test

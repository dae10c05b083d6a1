// The OCR stand-in on Tesseract: installed languages, the profile-language rule, engines made
// only for installed recognizers, and the bitmap's contract.
#include "platform/ocr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;
using qv::win::Language;
using qv::win::make_tesseract_ocr;
using qv::win::TesseractOcrOptions;

// Reduces the languages to their tags, in the order given, so that a test can compare order as
// well as content.
std::vector<std::string> tags(const std::vector<Language>& languages) {
  std::vector<std::string> out;
  for (const auto& l : languages) out.push_back(l.LanguageTag);
  return out;
}

// An empty list here is an explicit profile without languages; leaving the option out, as
// make_tesseract_ocr({}) does, takes the profile from the environment instead.
TesseractOcrOptions profile(std::vector<std::string> languages) {
  return {.profile_languages = std::move(languages), .tessdata_dir = std::nullopt};
}

class TesseractOcr : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests below can rely on a
    // loaded runtime.
    if (!make_tesseract_ocr({})->LoadRuntime()) GTEST_SKIP() << "libtesseract.so.5 is not installed";
  }
};

TEST_F(TesseractOcr, InstalledLanguagesAreTheModelFilesSortedWithoutOsd) {
  // The process id keeps test programs running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("qv-tessdata-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Written out of order, with two names that must not be listed: osd.traineddata and notes.txt.
  // The content "x" is no model, so listing can work from the names while loading an engine fails.
  for (const char* name : {"tur.traineddata", "osd.traineddata", "eng.traineddata", "notes.txt", "deu.traineddata"}) {
    std::ofstream(dir / name) << "x";
  }
  // "tr" leads to the tur model, which is in the folder; the null engine further down therefore
  // comes from the failed load and not from a missing language.
  auto ocr = make_tesseract_ocr({.profile_languages = std::vector<std::string>{"tr"}, .tessdata_dir = dir.string()});
  EXPECT_EQ(tags(ocr->AvailableRecognizerLanguages()), (std::vector<std::string>{"deu", "eng", "tur"}));
  EXPECT_EQ(ocr->TryCreateFromLanguage({"fra"}), nullptr);  // not installed
  // Installed but unreadable: no engine rather than an error.
  EXPECT_EQ(ocr->TryCreateFromUserProfileLanguages(), nullptr);
  fs::remove_all(dir);
  // The folder does not exist, since its parent was just removed; that has to give an empty list
  // and no exception.
  auto empty = make_tesseract_ocr({.profile_languages = std::nullopt, .tessdata_dir = (dir / "none").string()});
  EXPECT_TRUE(empty->AvailableRecognizerLanguages().empty());
}

TEST_F(TesseractOcr, ProfileLanguagesNeedAMappedInstalledRecognizer) {
  // {"ja", "en_GB"} shows that an entry without a recognizer is passed over and the next one
  // tried, while "ja" alone gives nothing. "tr_TR.UTF-8" counts like "tr". The true cases need the
  // Turkish and English models installed on the machine.
  const struct {
    std::vector<std::string> profile;
    bool engine;
  } cases[] = {
      {{"tr"}, true},           {{"tr_TR.UTF-8"}, true}, {{"ja", "en_GB"}, true},
      {{"C"}, false},           {{"POSIX"}, false},      {{"ja"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    auto ocr = make_tesseract_ocr(profile(c.profile));
    EXPECT_EQ(ocr->TryCreateFromUserProfileLanguages() != nullptr, c.engine)
        << (c.profile.empty() ? "(none)" : c.profile[0]);
  }
  // The profile is empty, so the engine for "eng" depends on the requested tag alone.
  auto ocr = make_tesseract_ocr(profile({}));
  EXPECT_NE(ocr->TryCreateFromLanguage({"eng"}), nullptr);
  EXPECT_EQ(ocr->TryCreateFromLanguage({"zzz"}), nullptr);
}

// Sets environment variables for a scope (unset where the value is null).
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      // The old value is copied before setenv, which may invalidate the pointer from getenv.
      // nullopt stands for unset, so a variable that was set but empty is restored as empty.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? setenv(name, value, 1) : unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TesseractOcr, ProfileComesFromLanguageThenTheFirstSetLocaleVariable) {
  // A null field unsets its variable, which keeps the locale of whoever runs the tests out of the
  // result. In the fourth case LANG decides only because the three before it are unset.
  const struct {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    bool engine;
  } cases[] = {
      {"de:en", "C", nullptr, "C", true},          // LANGUAGE first
      {nullptr, "C.UTF-8", nullptr, "tr_TR.UTF-8", false},  // LC_ALL is set: it alone counts
      {"", nullptr, "pl_PL.UTF-8", "C", true},   // an empty LANGUAGE counts as unset
      {nullptr, nullptr, nullptr, "ru_RU.UTF-8", true},
      {nullptr, nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    // Stays in scope for the factory call and the engine request, so the variables hold whichever
    // of the two reads them.
    ScopedEnv env({{"LANGUAGE", c.language}, {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}});
    auto ocr = make_tesseract_ocr({});
    EXPECT_EQ(ocr->TryCreateFromUserProfileLanguages() != nullptr, c.engine)
        << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST_F(TesseractOcr, BlankBitmapHasNoLinesAndBuffersMustMatchTheSize) {
  auto engine = make_tesseract_ocr(profile({"tr"}))->TryCreateFromUserProfileLanguages();
  ASSERT_NE(engine, nullptr);
  qv::win::DataWriter writer;
  // 200 x 60 pixels of 4 bytes make 48,000 bytes; with 255 in all of them the picture is opaque
  // white.
  const std::vector<uint8_t> white(200 * 60 * 4, 255);
  writer.WriteBytes(white.data(), white.size());
  const qv::win::Buffer buffer = writer.DetachBuffer();
  EXPECT_EQ(buffer.Length(), white.size());
  // The first detach took the bytes with it, so a second one finds the writer empty.
  EXPECT_EQ(writer.DetachBuffer().Length(), 0u);
  const auto bitmap = qv::win::SoftwareBitmap::CreateCopyFromBuffer(buffer, qv::win::BitmapPixelFormat::Rgba8, 200, 60);
  EXPECT_TRUE(engine->RecognizeAsync(bitmap).Lines.empty());
  // One more row would need 48,800 bytes, 800 more than the buffer has.
  EXPECT_THROW(qv::win::SoftwareBitmap::CreateCopyFromBuffer(buffer, qv::win::BitmapPixelFormat::Rgba8, 200, 61),
               std::invalid_argument);
  // An image of 0 x 0 needs no bytes, so comparing lengths would not be enough to refuse it.
  EXPECT_THROW(qv::win::SoftwareBitmap::CreateCopyFromBuffer(qv::win::Buffer{}, qv::win::BitmapPixelFormat::Rgba8, 0, 0),
               std::invalid_argument);
}

}  // namespace

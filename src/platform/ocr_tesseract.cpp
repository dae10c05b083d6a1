// The OCR stand-in on libtesseract's C API, opened by name (no link-time dependency).
#include <dlfcn.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/ocr.h"

namespace qv::win {

// Successive writes are appended in call order until DetachBuffer takes them.
void DataWriter::WriteBytes(const uint8_t* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }

Buffer DataWriter::DetachBuffer() {
  Buffer out(std::move(bytes_));
  // A moved-from vector has an unspecified content; clearing it guarantees that the next write
  // starts from empty.
  bytes_.clear();
  return out;
}

SoftwareBitmap SoftwareBitmap::CreateCopyFromBuffer(const Buffer& source, BitmapPixelFormat format, int width,
                                                    int height) {
  // Must come before the casts below, which would turn a negative size into a huge unsigned one.
  if (width <= 0 || height <= 0) throw std::invalid_argument("bitmap size must be positive");
  // Widened before multiplying, because the product can exceed 32 bits: 40000 x 40000 pixels need
  // 6,400,000,000 bytes.
  const uint64_t expected = 4ull * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (source.bytes().size() != expected) throw std::invalid_argument("buffer does not match the bitmap size");
  return SoftwareBitmap(format, width, height, source.bytes());
}

// This factory and the two after it look up the facility on each call and keep nothing themselves.
std::unique_ptr<OcrEngine> OcrEngine::TryCreateFromUserProfileLanguages() {
  return current_impl<OcrFacility>().TryCreateFromUserProfileLanguages();
}

std::vector<Language> OcrEngine::AvailableRecognizerLanguages() {
  return current_impl<OcrFacility>().AvailableRecognizerLanguages();
}

std::unique_ptr<OcrEngine> OcrEngine::TryCreateFromLanguage(const Language& language) {
  return current_impl<OcrFacility>().TryCreateFromLanguage(language);
}

bool LoadOcrRuntime() { return current_impl<OcrFacility>().LoadRuntime(); }

namespace {

// The one list of library functions in use. It is expanded once to declare the pointers and once
// to resolve them, so a name added here gets both, and a library without that symbol then counts
// as missing.
#define QV_TESS_FUNCTIONS(X)                                                                             \
  X(TessBaseAPICreate) X(TessBaseAPIDelete) X(TessBaseAPISetVariable) X(TessBaseAPIInit3)               \
  X(TessBaseAPISetImage) X(TessBaseAPIRecognize) X(TessBaseAPIGetIterator) X(TessBaseAPIClear)          \
  X(TessBaseAPIEnd) X(TessResultIteratorDelete) X(TessResultIteratorNext) X(TessResultIteratorGetUTF8Text) \
  X(TessDeleteText)

struct TessApi {
// decltype takes the signature from capi.h without evaluating the name, so no link-time reference
// to the function arises.
#define QV_TESS_FIELD(name) decltype(&::name) name = nullptr;
  QV_TESS_FUNCTIONS(QV_TESS_FIELD)
#undef QV_TESS_FIELD
};

std::mutex g_load_mutex;
std::atomic<const TessApi*> g_api{nullptr};  // set once, never freed: engines live to exit

// Opens the library on the first call that finds it; a missing one is looked for again later.
const TessApi* tess_api() {
  // Once loaded, callers take this path without the lock.
  if (const TessApi* api = g_api.load()) return api;
  std::lock_guard lock(g_load_mutex);
  // Another thread may have finished loading while this one waited for the lock; without the
  // second look the library would be opened and a table allocated again.
  if (const TessApi* api = g_api.load()) return api;
  // Tesseract's OpenMP team would spin on every core beside the game and, on a busy machine,
  // recognise several times slower than one thread. The limit is read when libgomp loads with
  // it; a limit the user set is kept.
  setenv("OMP_THREAD_LIMIT", "1", 0);
  // RTLD_NOW makes unresolved symbols fail here, where null can be returned, instead of at a later
  // call. RTLD_LOCAL keeps the library's symbols out of global lookup.
  void* lib = dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  auto* a = new TessApi;
  bool ok = true;
#define QV_TESS_RESOLVE(name)                                          \
  a->name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)); \
  ok = ok && a->name != nullptr;
  QV_TESS_FUNCTIONS(QV_TESS_RESOLVE)
#undef QV_TESS_RESOLVE
  if (!ok) {
    // A partly filled table is never published; g_api stays null, so the next call tries again.
    delete a;
    dlclose(lib);
    return nullptr;
  }
  // Stored only after every pointer is resolved, so a reader outside the lock sees either null or
  // a complete table.
  g_api.store(a);
  return a;
}

struct LanguageMap {
  const char* short_code;
  const char* tesseract;
};
// Limits only the choice by profile; TryCreateFromLanguage accepts any installed name.
constexpr LanguageMap kProfileLanguages[] = {{"tr", "tur"}, {"en", "eng"}, {"de", "deu"}, {"fr", "fra"},
                                             {"es", "spa"}, {"pt", "por"}, {"ru", "rus"}, {"pl", "pol"}};

// "tr_TR.UTF-8" -> "tr"; "C" and "POSIX" name no language.
std::string language_of_locale(const std::string& name) {
  // Without a separator cut is npos and substr keeps the whole name, so both "de" and "de-AT" give
  // "de".
  const size_t cut = name.find_first_of("_.@-");
  std::string code = name.substr(0, cut);
  // The unsigned char parameter matters because tolower is undefined for negative values other
  // than EOF.
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (code == "c" || code == "posix") return {};
  return code;
}

std::vector<std::string> environment_languages() {
  std::vector<std::string> out;
  const char* list = std::getenv("LANGUAGE");
  if (list && *list) {
    std::string s(list);
    size_t start = 0;
    // The <= admits the empty item after a trailing colon, which is dropped like the one in the
    // middle of "tr::en".
    while (start <= s.size()) {
      const size_t end = s.find(':', start);
      const std::string item = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!item.empty()) out.push_back(item);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // A list of nothing but colons yields no item and falls through to the locale variables.
    if (!out.empty()) return out;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // The first non-empty variable decides alone: with LC_ALL=C, a LANG of tr_TR.UTF-8 is not
    // consulted.
    if (v && *v) return {v};
  }
  return out;
}

// Owns the Tesseract handle for its lifetime, while the function table is shared by all engines
// and not freed here.
class TesseractEngine : public OcrEngine {
 public:
  TesseractEngine(const TessApi* api, TessBaseAPI* handle) : api_(api), handle_(handle) {}
  ~TesseractEngine() override {
    api_->TessBaseAPIEnd(handle_);
    api_->TessBaseAPIDelete(handle_);
  }

  OcrResult RecognizeAsync(const SoftwareBitmap& bitmap) override {
    std::lock_guard lock(mutex_);
    // Clears the page on every exit, including the throw below. Locals are destroyed in reverse
    // order, so the iterator is deleted first, then the results it refers to are cleared, and the
    // mutex is released last.
    struct ClearAfter {
      const TessApi* api;
      TessBaseAPI* h;
      ~ClearAfter() { api->TessBaseAPIClear(h); }
    } clear{api_, handle_};
    // The last two arguments are the bytes per pixel and per row; rows are packed, so a width of
    // 100 gives 400.
    api_->TessBaseAPISetImage(handle_, bitmap.pixels().data(), bitmap.PixelWidth(), bitmap.PixelHeight(), 4,
                              4 * bitmap.PixelWidth());
    if (api_->TessBaseAPIRecognize(handle_, nullptr) != 0) throw std::runtime_error("recognition failed");
    OcrResult result;
    TessResultIterator* it = api_->TessBaseAPIGetIterator(handle_);
    if (!it) return result;
    struct DeleteAfter {
      const TessApi* api;
      TessResultIterator* it;
      ~DeleteAfter() { api->TessResultIteratorDelete(it); }
    } del{api_, it};
    do {
      // No text at all: the iterator stands on no line (a page without any).
      char* text = api_->TessResultIteratorGetUTF8Text(it, tesseract::RIL_TEXTLINE);
      // In a do-while loop, continue jumps to the condition, so the iterator still advances.
      if (!text) continue;
      result.Lines.push_back({join_words(text)});
      // The text belongs to the library and has to go back through its own deleter; join_words has
      // already copied it.
      api_->TessDeleteText(text);
    } while (api_->TessResultIteratorNext(it, tesseract::RIL_TEXTLINE));
    return result;
  }

 private:
  static std::string join_words(const char* text) {
    std::string out;
    if (!text) return out;
    bool gap = false;
    for (const char* p = text; *p; ++p) {
      const char c = *p;
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        // A gap is only remembered once something has been written, and its space is only written
        // before the next character. Leading and trailing whitespace thus vanish, and " a \n b\n"
        // becomes "a b".
        gap = !out.empty();
        continue;
      }
      if (gap) out.push_back(' ');
      gap = false;
      out.push_back(c);
    }
    return out;
  }

  const TessApi* api_;
  TessBaseAPI* handle_;
  std::mutex mutex_;  // one recognition at a time: set image, recognise, iterate
};

// Reads the language folder anew on each request, so languages installed while the program runs
// are found.
class TesseractFacility : public OcrFacility {
 public:
  explicit TesseractFacility(TesseractOcrOptions options) : options_(std::move(options)) {}

  bool LoadRuntime() override { return tess_api() != nullptr; }

  std::unique_ptr<OcrEngine> TryCreateFromUserProfileLanguages() override {
    const std::vector<std::string> installed = installed_languages();
    std::vector<std::string> chosen;
    // The conditional yields a temporary vector in either case, and the range-for keeps it alive
    // for the whole loop.
    for (const std::string& entry : options_.profile_languages ? *options_.profile_languages : environment_languages()) {
      const std::string code = language_of_locale(entry);
      for (const auto& m : kProfileLanguages) {
        if (code != m.short_code) continue;
        // An entry whose data is not installed is passed over and the next profile entry gets its
        // turn.
        if (std::find(installed.begin(), installed.end(), m.tesseract) == installed.end()) break;
        // Keeps the order of preference and drops repeats: "en_GB:en" chooses eng once.
        if (std::find(chosen.begin(), chosen.end(), m.tesseract) == chosen.end()) chosen.emplace_back(m.tesseract);
      }
    }
    // Decided before create can add English, so an installed eng alone does not produce a profile
    // engine.
    if (chosen.empty()) return nullptr;
    return create(chosen, installed);
  }

  std::vector<Language> AvailableRecognizerLanguages() override {
    std::vector<Language> out;
    for (auto& name : installed_languages()) out.push_back({std::move(name)});
    return out;
  }

  std::unique_ptr<OcrEngine> TryCreateFromLanguage(const Language& language) override {
    const std::vector<std::string> installed = installed_languages();
    // Compares Tesseract's own names exactly, so "eng" can match but "en" is not mapped to it.
    if (std::find(installed.begin(), installed.end(), language.LanguageTag) == installed.end()) return nullptr;
    return create({language.LanguageTag}, installed);
  }

 private:
  std::string tessdata_dir() const {
    if (options_.tessdata_dir) return *options_.tessdata_dir;
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    if (prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
  }

  std::vector<std::string> installed_languages() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code overload, a folder that cannot be opened gives an empty range, hence no
    // languages, instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(tessdata_dir(), ec)) {
      const std::filesystem::path& p = entry.path();
      if (p.extension() != ".traineddata") continue;
      std::string name = p.stem().string();
      if (name.empty() || name == "osd") continue;
      out.push_back(std::move(name));
    }
    // Directory order is unspecified; sorting makes the list repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Takes the languages by value because it may append English. Returns null when the runtime is
  // missing or Tesseract refuses to start.
  std::unique_ptr<OcrEngine> create(std::vector<std::string> languages, const std::vector<std::string>& installed) {
    const TessApi* api = tess_api();
    if (!api) return nullptr;
    if (std::find(languages.begin(), languages.end(), "eng") == languages.end() &&
        std::find(installed.begin(), installed.end(), "eng") != installed.end()) {
      languages.emplace_back("eng");
    }
    std::string language_list;
    // Joins the names in Tesseract's own syntax: tur and eng become "tur+eng".
    for (const auto& l : languages) language_list += (language_list.empty() ? "" : "+") + l;
    TessBaseAPI* h = api->TessBaseAPICreate();
    if (!h) return nullptr;
    // Set before Init3 so that messages from loading the language data are covered too.
    api->TessBaseAPISetVariable(h, "debug_file", "/dev/null");
    const std::string dir = tessdata_dir();
    if (api->TessBaseAPIInit3(h, dir.c_str(), language_list.c_str()) != 0) {
      // No engine owns the handle yet, so it must be deleted here; on success the engine's
      // destructor takes over.
      api->TessBaseAPIDelete(h);
      return nullptr;
    }
    return std::make_unique<TesseractEngine>(api, h);
  }

  TesseractOcrOptions options_;
};

}  // namespace

std::unique_ptr<OcrFacility> make_tesseract_ocr(TesseractOcrOptions options) {
  return std::make_unique<TesseractFacility>(std::move(options));
}

template <>
std::atomic<OcrFacility*>& override_slot<OcrFacility>() {
  // Starts null, meaning no override; a local static is initialised once even when threads race to
  // the first call.
  static std::atomic<OcrFacility*> slot{nullptr};
  return slot;
}

template <>
OcrFacility& default_impl<OcrFacility>() {
  // Empty options leave both fields unset, so the environment is read on each request and not
  // fixed here.
  static OcrFacility* impl = make_tesseract_ocr({}).release();  // never destroyed, as every default
  return *impl;
}

}  // namespace qv::win

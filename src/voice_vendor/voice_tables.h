#pragma once
// The adapters' constant tables, built once when the module loads and only read afterwards:
// Azure neural voices per language and gender, OpenAI's voice names, Google's locales and
// voice pairs, and the two patterns that read a rate ("+6%") and a pitch ("+0Hz").
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_8;

namespace qv::voice_vendor {

// A small table keyed by a two-letter language code, kept in its written order.
template <class V>
class CodeTable {
 public:
  using Entry = std::pair<std::string, V>;
  CodeTable(std::initializer_list<Entry> entries) : entries_(entries) {}

  const V* find(std::string_view code) const {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == code; });
    return it == entries_.end() ? nullptr : &it->second;
  }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// A pair of Google voice names: male first, female second.
struct GoogleVoicePair {
  std::string male;
  std::string female;
  bool operator==(const GoogleVoicePair&) const = default;
};

extern const CodeTable<std::string> MALE_AZURE_VOICES_BY_CODE;
extern const CodeTable<std::string> FEMALE_AZURE_VOICES_BY_CODE;
// The female voices lower-cased: callers lower-case a name before testing it.
extern const std::set<std::string, std::less<>> FEMALE_AZURE_VOICES_LOWER;
extern const std::set<std::string, std::less<>> OPENAI_TTS_VOICES;

extern const CodeTable<std::string> GOOGLE_LOCALE_BY_CODE;
extern const CodeTable<GoogleVoicePair> GOOGLE_WAVENET_VOICES;
extern const CodeTable<GoogleVoicePair> GOOGLE_NEURAL2_VOICES;  // en, de, fr, es, pt, it, ja, ko only

// A PCRE2 pattern (UTF, UCP) that must match the whole text; compiled once, shared by all threads.
class WholeTextPattern {
 public:
  explicit WholeTextPattern(std::string_view pattern);
  ~WholeTextPattern();
  WholeTextPattern(const WholeTextPattern&) = delete;
  WholeTextPattern& operator=(const WholeTextPattern&) = delete;

  // Group 1 when the whole text matches; nothing otherwise (also for text that is not UTF-8).
  std::optional<std::string> group1(std::string_view text) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
};

// Blanks, a signed decimal number (group 1, without the blanks), blanks, "%", blanks.
extern const WholeTextPattern RE_RATE_PCT;
// The same number, blanks, "Hz" in any letter case, blanks.
extern const WholeTextPattern RE_PITCH_HZ;

// The value of a number group 1 of the patterns holds ("+6", "-1.25", any decimal digits).
double prosody_number(std::string_view group);

}  // namespace qv::voice_vendor

/*
 * Holds the voice and locale tables and turns prosody texts such as "+6%" into numbers. The work
 * on a prosody text has two steps: a pattern's group1 checks the whole text and cuts out the
 * signed number, and prosody_number converts that piece to a double. The tables and patterns are
 * namespace-scope constants constructed in the order written here, which matters where one is
 * derived from another. Both steps accept decimal digits of any script, so they must be kept in
 * agreement.
 */
#include "voice_vendor/voice_tables.h"

// pcre2.h requires this before its inclusion; 8 makes the unsuffixed names refer to the byte-based
// functions and the pcre2_real_code_8 type that the header declares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <charconv>
#include <limits>
#include <stdexcept>

#include "common/unicode.h"
#include "common/utf8.h"

namespace qv::voice_vendor {

// Keys are base codes only, so a lookup needs the region cut off first. Norwegian sits under "no"
// although its voice name starts with "nb-NO".
const CodeTable<std::string> MALE_AZURE_VOICES_BY_CODE = {
    {"tr", "tr-TR-AhmetNeural"},   {"en", "en-US-AndrewMultilingualNeural"},
    {"de", "de-DE-ChristophNeural"}, {"fr", "fr-FR-RemyMultilingualNeural"},
    {"es", "es-ES-AlvaroNeural"},  {"pt", "pt-BR-AntonioNeural"},
    {"it", "it-IT-GiuseppeMultilingualNeural"}, {"ru", "ru-RU-DmitryNeural"},
    {"pl", "pl-PL-MarekNeural"},   {"nl", "nl-NL-MaartenNeural"},
    {"uk", "uk-UA-OstapNeural"},   {"sv", "sv-SE-MattiasNeural"},
    {"no", "nb-NO-FinnNeural"},    {"da", "da-DK-JeppeNeural"},
    {"fi", "fi-FI-HarriNeural"},   {"cs", "cs-CZ-AntoninNeural"},
    {"ro", "ro-RO-EmilNeural"},    {"ar", "ar-SA-HamedNeural"},
    {"ja", "ja-JP-KeitaNeural"},   {"ko", "ko-KR-InJoonNeural"},
    {"zh", "zh-CN-YunxiNeural"},   {"id", "id-ID-ArdiNeural"},
};

// Covers the same languages as the male table, so a language added to one needs an entry in the
// other, or that gender falls back to the Turkish default.
const CodeTable<std::string> FEMALE_AZURE_VOICES_BY_CODE = {
    {"tr", "tr-TR-EmelNeural"},    {"en", "en-US-AvaMultilingualNeural"},
    {"de", "de-DE-KatjaNeural"},   {"fr", "fr-FR-DeniseNeural"},
    {"es", "es-ES-ElviraNeural"},  {"pt", "pt-BR-FranciscaNeural"},
    {"it", "it-IT-ElsaNeural"},    {"ru", "ru-RU-SvetlanaNeural"},
    {"pl", "pl-PL-ZofiaNeural"},   {"nl", "nl-NL-ColetteNeural"},
    {"uk", "uk-UA-PolinaNeural"},  {"sv", "sv-SE-SofieNeural"},
    {"no", "nb-NO-PernilleNeural"}, {"da", "da-DK-ChristelNeural"},
    {"fi", "fi-FI-NooraNeural"},   {"cs", "cs-CZ-VlastaNeural"},
    {"ro", "ro-RO-AlinaNeural"},   {"ar", "ar-SA-ZariyahNeural"},
    {"ja", "ja-JP-NanamiNeural"},  {"ko", "ko-KR-SunHiNeural"},
    {"zh", "zh-CN-XiaoxiaoNeural"}, {"id", "id-ID-GadisNeural"},
};

namespace {

// Drops the codes and keeps the lower-cased voice names; the std::less<> comparator lets callers
// search with a string_view without building a string.
std::set<std::string, std::less<>> lowered_values(const CodeTable<std::string>& table) {
  std::set<std::string, std::less<>> out;
  for (const auto& [code, voice] : table) out.insert(py_lower(voice));
  return out;
}

}  // namespace

// Must stay below FEMALE_AZURE_VOICES_BY_CODE: objects in one source file are initialised in order
// of definition, and this one reads that table while being built.
const std::set<std::string, std::less<>> FEMALE_AZURE_VOICES_LOWER = lowered_values(FEMALE_AZURE_VOICES_BY_CODE);

const std::set<std::string, std::less<>> OPENAI_TTS_VOICES = {"alloy", "ash",  "coral", "echo",   "fable",
                                                              "nova",  "onyx", "sage",  "shimmer"};

// Google's locale is not always the one in the Azure names: Arabic is "ar-XA" rather than "ar-SA",
// and Chinese is "cmn-CN" rather than "zh-CN".
const CodeTable<std::string> GOOGLE_LOCALE_BY_CODE = {
    {"tr", "tr-TR"}, {"en", "en-US"}, {"de", "de-DE"}, {"fr", "fr-FR"}, {"es", "es-ES"}, {"pt", "pt-BR"},
    {"it", "it-IT"}, {"ru", "ru-RU"}, {"pl", "pl-PL"}, {"nl", "nl-NL"}, {"uk", "uk-UA"}, {"sv", "sv-SE"},
    {"no", "nb-NO"}, {"da", "da-DK"}, {"fi", "fi-FI"}, {"cs", "cs-CZ"}, {"ro", "ro-RO"}, {"ar", "ar-XA"},
    {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"zh", "cmn-CN"}, {"id", "id-ID"},
};

// Ukrainian, Finnish, Czech and Romanian name one voice twice, so for them the wanted gender makes
// no difference.
const CodeTable<GoogleVoicePair> GOOGLE_WAVENET_VOICES = {
    {"tr", {"tr-TR-Wavenet-B", "tr-TR-Wavenet-D"}},   {"en", {"en-US-Wavenet-D", "en-US-Wavenet-F"}},
    {"de", {"de-DE-Wavenet-G", "de-DE-Wavenet-H"}},   {"fr", {"fr-FR-Wavenet-B", "fr-FR-Wavenet-A"}},
    {"es", {"es-ES-Wavenet-B", "es-ES-Wavenet-C"}},   {"pt", {"pt-BR-Wavenet-B", "pt-BR-Wavenet-A"}},
    {"it", {"it-IT-Wavenet-C", "it-IT-Wavenet-A"}},   {"ru", {"ru-RU-Wavenet-B", "ru-RU-Wavenet-A"}},
    {"pl", {"pl-PL-Wavenet-B", "pl-PL-Wavenet-A"}},   {"nl", {"nl-NL-Wavenet-B", "nl-NL-Wavenet-A"}},
    {"uk", {"uk-UA-Wavenet-A", "uk-UA-Wavenet-A"}},   {"sv", {"sv-SE-Wavenet-C", "sv-SE-Wavenet-A"}},
    {"no", {"nb-NO-Wavenet-B", "nb-NO-Wavenet-A"}},   {"da", {"da-DK-Wavenet-C", "da-DK-Wavenet-A"}},
    {"fi", {"fi-FI-Wavenet-A", "fi-FI-Wavenet-A"}},   {"cs", {"cs-CZ-Wavenet-A", "cs-CZ-Wavenet-A"}},
    {"ro", {"ro-RO-Wavenet-A", "ro-RO-Wavenet-A"}},   {"ar", {"ar-XA-Wavenet-B", "ar-XA-Wavenet-A"}},
    {"ja", {"ja-JP-Wavenet-C", "ja-JP-Wavenet-A"}},   {"ko", {"ko-KR-Wavenet-C", "ko-KR-Wavenet-A"}},
    {"zh", {"cmn-CN-Wavenet-B", "cmn-CN-Wavenet-A"}}, {"id", {"id-ID-Wavenet-B", "id-ID-Wavenet-A"}},
};

// A language absent here, such as "tr", makes find return null, so a caller has to test the
// pointer before using the pair.
const CodeTable<GoogleVoicePair> GOOGLE_NEURAL2_VOICES = {
    {"en", {"en-US-Neural2-D", "en-US-Neural2-F"}}, {"de", {"de-DE-Neural2-H", "de-DE-Neural2-G"}},
    {"fr", {"fr-FR-Neural2-B", "fr-FR-Neural2-A"}}, {"es", {"es-ES-Neural2-B", "es-ES-Neural2-A"}},
    {"pt", {"pt-BR-Neural2-B", "pt-BR-Neural2-A"}}, {"it", {"it-IT-Neural2-C", "it-IT-Neural2-A"}},
    {"ja", {"ja-JP-Neural2-C", "ja-JP-Neural2-B"}}, {"ko", {"ko-KR-Neural2-C", "ko-KR-Neural2-A"}},
};

// --- prosody patterns ------------------------------------------------------------------------

// Python's white space (the code points str.isspace() knows); PCRE2's \s lacks U+001C..U+001F.
#define QV_PY_SPACE                                                                                   \
  "[\\x{9}-\\x{D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}" \
  "\\x{205F}\\x{3000}]*"
// With UCP, \d is any decimal digit (\p{Nd}), as in Python's patterns over text.
#define QV_SIGNED_NUMBER "([+-]?\\d+(?:\\.\\d+)?)"

WholeTextPattern::WholeTextPattern(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // The two anchoring options tie the match to both ends of the text, so the patterns need no ^ or
  // $, and "+6% x" does not match "+6%" as a part.
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                        PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED | PCRE2_ENDANCHORED, &error, &offset, nullptr);
  // The patterns are built during static initialisation, where an exception cannot be caught by
  // main and ends the program, so a broken pattern shows at start-up.
  if (!code_) throw std::logic_error("prosody pattern does not compile");
}

WholeTextPattern::~WholeTextPattern() { pcre2_code_free(code_); }

std::optional<std::string> WholeTextPattern::group1(std::string_view text) const {
  // Match data is created per call because PCRE2 writes its results there; the compiled code is
  // only read, which lets threads share one pattern.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
  if (!data) throw std::bad_alloc();
  std::optional<std::string> out;
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
  // On success rc is one more than the highest group that was set, so 2 means group 1 took part.
  // No match and errors such as invalid UTF-8 give negative values and leave the result empty.
  if (rc >= 2) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    // Entries 2 and 3 are the byte offsets of group 1's start and end. The text is copied out
    // before the match data is freed.
    if (ov[2] != PCRE2_UNSET) out = std::string(text.substr(ov[2], ov[3] - ov[2]));
  }
  pcre2_match_data_free(data);
  return out;
}

// " +6 % " yields "+6" and "-1.25%" yields "-1.25". "+ 6%" and "6.%" do not match, since no blank
// may follow the sign and a point needs digits after it.
const WholeTextPattern RE_RATE_PCT(QV_PY_SPACE QV_SIGNED_NUMBER QV_PY_SPACE "%" QV_PY_SPACE);
const WholeTextPattern RE_PITCH_HZ(QV_PY_SPACE QV_SIGNED_NUMBER QV_PY_SPACE "[hH][zZ]" QV_PY_SPACE);
#undef QV_PY_SPACE
#undef QV_SIGNED_NUMBER

double prosody_number(std::string_view group) {
  // Python's float() reads any decimal digits; spell them in ASCII for from_chars.
  std::string ascii;
  size_t pos = 0;
  while (pos < group.size()) {
    // utf8_next moves pos past the character it reads, which is what advances this loop.
    const char32_t cp = utf8_next(group, pos);
    if (cp == U'+') continue;  // from_chars takes no plus sign
    if (cp == U'-' || cp == U'.') {
      ascii.push_back(static_cast<char>(cp));
      continue;
    }
    const int32_t digit = u_charDigitValue(static_cast<UChar32>(cp));
    // u_charDigitValue gives -1 for a character that is no decimal digit. Exponents are refused
    // here too, as the "e" of "1e5" has no digit value.
    if (digit < 0 || digit > 9) throw std::invalid_argument("not a decimal number");
    ascii.push_back(static_cast<char>('0' + digit));
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // Parsing stops at the first character that does not fit, so "1-2" leaves a rest and is refused.
  // An out-of-range number is still consumed to its end and reaches the next test.
  if (end != ascii.data() + ascii.size()) throw std::invalid_argument("not a decimal number");
  if (ec == std::errc::result_out_of_range) {
    // Past the double range: an infinity when the whole part is not zero, else a zero, as Python gives.
    const bool negative = ascii.front() == '-';
    const std::string_view whole = std::string_view(ascii).substr(0, ascii.find('.'));
    // With no exponent possible, a non-zero digit before the point means the value was too large;
    // "0." followed by hundreds of zeros and a 1 was too small and becomes 0.0, or -0.0 with a
    // minus.
    const bool large = whole.find_first_of("123456789") != std::string_view::npos;
    const double magnitude = large ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  // Catches the empty text, and a lone "+", which is dropped above: nothing is left unread there,
  // so the end test lets them through.
  if (ec != std::errc()) throw std::invalid_argument("not a decimal number");
  return value;
}

}  // namespace qv::voice_vendor

// Language codes as the providers take them: the transcription "language" field and the
// names translation prompts use.
#include <algorithm>

#include "common/unicode.h"
#include "own_keys/direct_client.h"

namespace qv::own_keys {

namespace detail {

// The header's extern declaration gives this const table external linkage; without it the table
// would be private to this source file.
const std::vector<std::pair<std::string, std::string>> BYOK_LANG_NAMES = {
    {"tr", "Turkish"}, {"en", "English"},  {"de", "German"},    {"fr", "French"},   {"es", "Spanish"},
    {"pt", "Brazilian Portuguese"},       {"it", "Italian"},   {"ru", "Russian"},  {"pl", "Polish"},
    {"nl", "Dutch"},   {"uk", "Ukrainian"}, {"sv", "Swedish"},  {"no", "Norwegian"}, {"da", "Danish"},
    {"fi", "Finnish"}, {"cs", "Czech"},    {"ro", "Romanian"},  {"ar", "Arabic"},   {"ja", "Japanese"},
    {"ko", "Korean"},  {"zh", "Simplified Chinese"},            {"id", "Indonesian"},
};

}  // namespace detail

// "pt_BR" becomes "pt-br" and then "pt". Without a hyphen find gives npos and substr keeps the
// whole code. Both written forms of Norwegian, "nb" and "nn", map to "no", the code the name table
// lists.
std::string _normalize_whisper_lang(const std::string& code) {
  std::string c = qv::py_lower(qv::py_strip(code));
  std::replace(c.begin(), c.end(), '_', '-');
  if (c.empty() || c == "auto") return c;
  std::string base = c.substr(0, c.find('-'));
  if (base == "nb" || base == "nn") return "no";
  return base;
}

// " tr_TR " gives "Turkish (tr)". A code whose base is not in the table comes back trimmed but
// otherwise as written, region included.
std::string _format_llm_lang(const std::string& code) {
  const std::string raw = qv::py_strip(code);
  const std::string base = _normalize_whisper_lang(raw);
  for (const auto& [c, name] : detail::BYOK_LANG_NAMES) {
    if (c == base) return name + " (" + base + ")";
  }
  return raw.empty() ? std::string("en") : raw;
}

}  // namespace qv::own_keys

#pragma once
// The voice in which a language is spoken, per wanted gender: the built-in Azure voices for
// "male" and "female", the settings module's language options for every other gender word.
#include <string>
#include <string_view>

#include "game_tables/languages.h"

namespace qv::voice_vendor {

// `lang_code` such as "tr", "en-US" or "pt_BR" (any case, blanks allowed; empty means "tr");
// `gender` "male", "female" or anything else ("auto"). Never empty, never throws.
std::string resolve_tts_voice_for_lang(std::string_view lang_code, std::string_view gender = "auto");
std::string resolve_tts_voice_for_lang(std::string_view lang_code, std::string_view gender,
                                       const qv::game_tables::LanguageOptions& options);

// The automatic choice alone: the "tts" of the first option coded as the whole code, else of
// the first coded as its base language, else "tr-TR-AhmetNeural".
std::string resolve_auto_tts_voice(std::string_view lang_code);
std::string resolve_auto_tts_voice(std::string_view lang_code, const qv::game_tables::LanguageOptions& options);

}  // namespace qv::voice_vendor

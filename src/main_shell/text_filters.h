#pragma once
// The four yes/no tests that decide whether a transcript, a translation or a chat line read from
// the screen is worth showing, speaking or translating. Pure functions over main_shell's constant
// tables (tables.h) and two patterns compiled once: any thread may call them at once. Absent text
// counts as empty; an error of the chat-line parser or of the language-code normaliser reaches
// the caller.
#include <optional>
#include <string>
#include <string_view>

namespace qv::main_shell {

using FilterText = std::optional<std::string_view>;

// The one form all four compare in: "İ" -> "i", full lower case, every character that is neither
// a word character nor white space -> a space, white-space runs -> one space, ends trimmed.
std::string normalize_filter_text(FilterText text);

// A known silence or noise hallucination of speech recognition (a phrase anywhere in the line).
bool _is_whisper_hallucination_text(FilterText text);
// The translation is empty, carries the same-language marker, or says what the source says
// (message bodies compared, similarity ratio of at least 0.88).
bool _is_same_lang_or_unchanged_translation(FilterText original, FilterText translated);
// One of the client's own overlay captions read back from the screen.
bool _is_own_ui_ocr_noise(FilterText text);
// A chat line already written in `target_lang` ("tr" and "en" are recognised; any other target
// answers false for a line with words).
bool _is_already_target_language(FilterText text, FilterText target_lang);

}  // namespace qv::main_shell

#pragma once
// The one place that spells scripts for the page: every script the bridge hands to the page
// calls one page function as "window.<fn> && window.<fn>(<arguments>);", so a function the page
// has not defined yet does nothing. Arguments are JSON texts from the common writer (outside
// text never reaches the page any other way) or the few fixed literals below. The script
// channel sorts scripts by their fixed head.
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "common/py_value.h"

namespace qv::main_shell {

using PageScript = std::string;

// "window.<fn> && window.<fn>(": the fixed head of every call of `fn`.
std::string page_script_head(std::string_view fn);
// A call without arguments: "window.<fn> && window.<fn>();".
PageScript page_script(std::string_view fn);
// A call whose arguments are the compact JSON texts of `args`, separated by ", " (non-ASCII raw,
// or \uXXXX with `options.ensure_ascii`). JsonEncodeError (NaN, infinities) propagates.
PageScript page_script(std::string_view fn, const std::vector<json>& args, JsonTextOptions options = {});

// __qvMicLevel(<level>, <true|false>, "voice"|"chat"): the level clamped to 0.0..100.0 and
// written with one decimal (half-even); a NaN level is written as 0.0.
PageScript mic_level_script(double level, bool active, bool chat_take);
// The fixed statement for "a screen read found no chat line".
const PageScript& toast_ocr_empty_script();

// Where the script channel puts a script.
enum class PageScriptKind { snapshot, mic_level, event };
// By the fixed head only: a feed line or toast that merely mentions a page function's name
// stays an ordinary event.
PageScriptKind classify_page_script(std::string_view script);

}  // namespace qv::main_shell

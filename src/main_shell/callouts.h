#pragma once
// Quick callouts: the list per game (the user's own callouts first, starred, then the game's
// built-in ones), the user-callout records and their limits, the page's callout modal script,
// and the display labels target-language cycling shows. The bridge operations themselves live
// in callouts_list.cpp (list, user callouts, picker), callouts_send.cpp (menu, send,
// translation) and callouts_cycle.cpp (target-language cycling).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/py_value.h"

namespace qv::main_shell {

inline constexpr size_t CUSTOM_CALLOUT_LABEL_MAX = 80;
inline constexpr size_t CUSTOM_CALLOUT_TEXT_MAX = 140;
inline constexpr size_t CUSTOM_CALLOUT_CAP = 25;

// One user callout as the settings key custom_callouts stores it; both fields non-empty.
struct CustomCallout {
  std::string label;
  std::string text;
  bool operator==(const CustomCallout&) const = default;
  // {"label", "text"}.
  json to_json() const;
};

// One entry of the callout list. A built-in entry has no custom_index, and its JSON form has
// neither "custom" nor "custom_index".
struct CalloutItem {
  std::string label;
  std::string raw_label;
  std::string text;
  std::optional<int64_t> custom_index;
  // {"label", "raw_label", "text"[, "custom": true, "custom_index"]}.
  json to_json() const;
};

// A label or text as the user callouts keep it: "" for an empty value, else its text form,
// trimmed, then cut to `max_chars` code points.
std::string clean_custom_callout_field(const json& value, size_t max_chars);

// The page's callout modal for a list reply: __qvOpenCalloutModal(callouts, {"custom_count",
// "custom_limit"}).
std::string callout_modal_script(const json& list_reply);

namespace detail {

// language code -> display label, from the settings module's language options.
extern const json LANG_CODE_TO_LABEL;
// The label target-language cycling shows for a code: its LANG_CODE_TO_LABEL entry (even an
// empty one), else its English name, else the code upper-cased.
std::string target_lang_label(const std::string& code);

}  // namespace detail

}  // namespace qv::main_shell

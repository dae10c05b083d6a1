// The callout list of the selected game, the user's own callouts (add, delete) and the page's
// callout picker. The list is read from one settings snapshot; changes to the user callouts
// are serialised by one process-wide lock held from reading the list until the settings save
// has returned (always taken before the settings lock, never inside it).
#include <cmath>
#include <limits>
#include <mutex>

#include "common/unicode.h"
#include "common/utf8.h"
#include "game_tables/languages.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/bridge_reply.h"
#include "main_shell/page_script.h"

namespace qv::main_shell {
namespace {

using detail::member_or_null;
using detail::value_text;

// Goes only into the shown label; raw_label is kept without it.
constexpr const char* kStarPrefix = "\u2B50 ";

// Adding and deleting both read the list, change it and save it. Without this lock two adds at
// once could start from the same list, and the later save would drop the other's callout. It is
// not recursive, so code holding it must not call either operation.
std::mutex g_user_callouts_lock;

// Skips malformed entries instead of failing. A callout's index is its place among the survivors:
// with a valid A, one with blank text and a valid B stored, B has index 1, not 2. Listing and
// deleting both go through this filter, so they agree on the numbers.
std::vector<CustomCallout> sanitized_from(const json& cfg) {
  std::vector<CustomCallout> out;
  const json& stored = member_or_null(cfg, "custom_callouts");
  if (!stored.is_array()) return out;
  for (const json& item : stored) {
    if (!item.is_object()) continue;
    CustomCallout c{clean_custom_callout_field(member_or_null(item, "label"), CUSTOM_CALLOUT_LABEL_MAX),
                    clean_custom_callout_field(member_or_null(item, "text"), CUSTOM_CALLOUT_TEXT_MAX)};
    if (!c.label.empty() && !c.text.empty()) out.push_back(std::move(c));
  }
  return out;
}

json custom_list_json(const std::vector<CustomCallout>& list) {
  json out = json::array();
  for (const CustomCallout& c : list) out.push_back(c.to_json());
  return out;
}

// Tries the exact name, then a case-blind match where either name contains the other, then the
// default profile; null when even that is absent. The pointer reaches into `profiles` and lives no
// longer than it does.
const game_tables::GameProfile* find_profile(const game_tables::GameProfiles& profiles, const std::string& game) {
  for (const auto& [name, profile] : profiles) {
    if (name == game) return &profile;
  }
  const std::string wanted = py_lower(game);
  for (const auto& [name, profile] : profiles) {
    const std::string key = py_lower(name);
    // The first match in table order wins. An empty game name is contained in any key, so it takes
    // the first profile.
    if (key.find(wanted) != std::string::npos || wanted.find(key) != std::string::npos) return &profile;
  }
  for (const auto& [name, profile] : profiles) {
    if (name == game_tables::DEFAULT_GAME_PROFILE) return &profile;
  }
  return nullptr;
}

bool is_letter_or_digit(char32_t cp) { return cp != U'_' && py_is_word_char(cp); }

// A built-in label outside a Turkish interface: the phrase, behind the label's icon when its
// first space-separated token holds no letter or digit.
std::string foreign_display_label(const std::string& label, const std::string& phrase) {
  const std::string trimmed = py_strip(label);
  // Without a space, find gives npos and the whole label becomes the token.
  const std::string token = trimmed.substr(0, trimmed.find(' '));
  if (token.empty()) return phrase;
  for (size_t pos = 0; pos < token.size();) {
    // utf8_next moves `pos` on, which is why the loop has no step of its own. One letter or digit
    // makes the token a word: "Rush B" gives the bare phrase, while "★ Rush B" keeps the star in
    // front of it.
    if (is_letter_or_digit(utf8_next(token, pos))) return phrase;
  }
  return py_strip(token + " " + phrase);
}

// The interface language as the list reads it: "EN-us" gives "en".
std::string list_language(const json& cfg) {
  const std::string lang = py_lower(py_strip(value_text(member_or_null(cfg, "app_language"), "tr")));
  // Dropping the region lets "tr-TR" count as Turkish when labels are chosen.
  return lang.substr(0, lang.find('-'));
}

// The position `index` names; nullopt when it is no whole number. A whole number too large for
// any list comes back as the largest position.
std::optional<int64_t> callout_position(const json& index) {
  if (index.is_number() || index.is_boolean() || index.is_string()) {
    if (const std::optional<int64_t> v = py_int(index)) return v;
  }
  // Reached only when py_int gave no value. Infinity and NaN are left out, as they name no
  // position.
  const bool huge_number = index.is_number_unsigned() || (index.is_number_float() && std::isfinite(index.get<double>()));
  bool huge_text = false;
  if (index.is_string()) {
    const std::string t = py_strip(index.get_ref<const std::string&>());
    const size_t digits_from = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    // The length test turns away "" and a lone sign, in which the search would find no wrong
    // character either. "99999999999999999999" passes.
    huge_text = t.size() > digits_from && t.find_first_not_of("0123456789", digits_from) == std::string::npos;
  }
  if (huge_number || huge_text) return std::numeric_limits<int64_t>::max();
  return std::nullopt;
}

}  // namespace

json CustomCallout::to_json() const { return json{{"label", label}, {"text", text}}; }

json CalloutItem::to_json() const {
  // Built in place: the hotkey builds one per callout on every press.
  json out = json::object();
  // emplace_back appends without looking for an existing key, so each key may be added only once.
  json::object_t& fields = out.get_ref<json::object_t&>();
  fields.reserve(custom_index ? 5 : 3);
  fields.emplace_back("label", label);
  fields.emplace_back("raw_label", raw_label);
  fields.emplace_back("text", text);
  if (custom_index) {
    fields.emplace_back("custom", true);
    fields.emplace_back("custom_index", *custom_index);
  }
  return out;
}

std::string clean_custom_callout_field(const json& value, size_t max_chars) {
  // Zero and false count as empty here too, not as the texts "0" and "False".
  if (!py_truthy(value)) return "";
  // Trimming comes first so that outer spaces don't use up the limit.
  return utf8_take_first(py_strip(value.is_string() ? value.get_ref<const std::string&>() : py_text(value)), max_chars);
}

std::string callout_modal_script(const json& list_reply) {
  const json& callouts = member_or_null(list_reply, "callouts");
  const json& count = member_or_null(list_reply, "custom_count");
  const json& limit = member_or_null(list_reply, "custom_limit");
  const json meta{{"custom_count", py_int(count).value_or(0)},
                  {"custom_limit", py_int(limit).value_or(static_cast<int64_t>(CUSTOM_CALLOUT_CAP))}};
  return page_script("__qvOpenCalloutModal", {py_truthy(callouts) ? callouts : json::array(), meta});
}

std::vector<CustomCallout> DesktopWebViewBridge::_sanitized_custom_callouts() {
  return sanitized_from(*config_data.get());
}

json DesktopWebViewBridge::get_quick_callouts() { return get_quick_callouts(game_tables::GAME_PROFILES); }

json DesktopWebViewBridge::get_quick_callouts(const game_tables::GameProfiles& profiles) {
  // Holding this one snapshot keeps game, languages and callouts consistent even if another thread
  // stores new settings meanwhile.
  const std::shared_ptr<const json> cfg = config_data.get();
  const std::string game = detail::selected_game(*cfg);
  const std::string app_lang = list_language(*cfg);
  const std::string target_lang =
      game_tables::normalize_lang_code(value_text(member_or_null(*cfg, "target_lang"), "en"), "en");

  json callouts = json::array();
  const std::vector<CustomCallout> custom = sanitized_from(*cfg);
  // The cap limits what is listed, while custom_count below reports the full number: 27 stored
  // callouts give 25 entries and a count of 27.
  for (size_t i = 0; i < custom.size() && i < CUSTOM_CALLOUT_CAP; ++i) {
    callouts.push_back(
        CalloutItem{kStarPrefix + custom[i].label, custom[i].label, custom[i].text, static_cast<int64_t>(i)}.to_json());
  }
  if (const game_tables::GameProfile* profile = find_profile(profiles, game)) {
    for (const auto& [label, phrase] : profile->quick_callouts) {
      // Only the shown label depends on the interface language; raw_label stays the table's own,
      // and the overlay menu prefers it.
      const std::string shown = app_lang == "tr" ? label : foreign_display_label(label, phrase);
      callouts.push_back(CalloutItem{shown, label, phrase, std::nullopt}.to_json());
    }
  }
  json reply = reply_ok();
  reply["game"] = game;
  reply["target_lang"] = target_lang;
  reply["callouts"] = std::move(callouts);
  reply["custom_count"] = custom.size();
  reply["custom_limit"] = CUSTOM_CALLOUT_CAP;
  return reply;
}

json DesktopWebViewBridge::add_custom_callout(const std::string& label, const std::string& text) {
  CustomCallout added{clean_custom_callout_field(label, CUSTOM_CALLOUT_LABEL_MAX),
                      clean_custom_callout_field(text, CUSTOM_CALLOUT_TEXT_MAX)};
  if (added.label.empty() || added.text.empty()) return reply_fail("Etiket ve cümle alanları boş olamaz.");
  {
    std::lock_guard<std::mutex> lock(g_user_callouts_lock);
    std::vector<CustomCallout> list = _sanitized_custom_callouts();
    // Checked under the lock, so with 24 stored two simultaneous adds cannot both pass: the second
    // sees 25 and is refused.
    if (list.size() >= CUSTOM_CALLOUT_CAP) {
      return json{{"ok", false},
                  {"limit_reached", true},
                  {"limit", CUSTOM_CALLOUT_CAP},
                  {"error", "En fazla 25 özel callout ekleyebilirsiniz."}};
    }
    list.push_back(std::move(added));
    // Hands over the whole cleaned list, not just the new entry, so stored entries the filter
    // skipped are not in it.
    save_config(json{{"custom_callouts", custom_list_json(list)}});
  }
  // Built after the lock is released, from the settings as they then stand.
  return get_quick_callouts();
}

// Later callouts move down by one after a delete: with three stored, deleting 0 turns index 2 into
// 1. Callers must take fresh indexes from the returned list.
json DesktopWebViewBridge::delete_custom_callout(const json& index) {
  {
    std::lock_guard<std::mutex> lock(g_user_callouts_lock);
    std::vector<CustomCallout> list = _sanitized_custom_callouts();
    const std::optional<int64_t> pos = callout_position(index);
    if (!pos) return reply_fail("Geçersiz callout sırası.");
    // Must precede the erase, which is undefined outside the list. An oversized number arrives as
    // the largest position and so ends here as not found, not as invalid.
    if (*pos < 0 || static_cast<uint64_t>(*pos) >= list.size()) return reply_fail("Özel callout bulunamadı.");
    list.erase(list.begin() + *pos);
    save_config(json{{"custom_callouts", custom_list_json(list)}});
  }
  return get_quick_callouts();
}

json DesktopWebViewBridge::open_callout_picker() {
  json reply = get_quick_callouts();
  // The modal and the caller get the same reply, so both show one state of the list.
  _eval_js(callout_modal_script(reply));
  return reply;
}

}  // namespace qv::main_shell

#pragma once
// The callout menu: a borderless, topmost window in the middle of the screen with up to eight
// ready-made callouts of the current game, picked by a click or by the keys 1 to 8 while the
// game keeps the focus (global hooks, suppressed), closed by its button, Escape or after 12 s.
//
// Threads: everything runs on the Tk thread that owns the menu, except the hook handlers, which
// run on the hook library's listener thread; they read only the shared closed flag and post to
// the Tk loop, where a 0 ms timer owned by the menu window does the work if the menu is still
// open then. A late press never selects on a closed menu, and destroying the window by any
// means closes the menu and releases its hooks.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hud_panes/themed_widgets.h"
#include "platform/keyboard_hook.h"

namespace qv::hud_panes {

struct CalloutPair {
  std::string tr_label;   // the Turkish label; its first word may be an emoji
  std::string en_phrase;  // the English phrase
  bool operator==(const CalloutPair&) const = default;
};

struct CalloutUiTexts {
  const char* title;
  const char* close;
  const char* hint;  // holds "{tgt}" for the target code
};

// The menu's own texts per interface language, in table order.
extern const std::array<std::pair<const char*, CalloutUiTexts>, 8> CALLOUT_UI_I18N;

// The interface language of a setting: "tr" for an empty one; stripped, lower-cased, cut at "-".
std::string callout_interface_language(std::string_view app_lang);
// The table's record of `lang`, the English one when the table has none.
const CalloutUiTexts& callout_ui_texts(std::string_view lang);
// The target code shown: stripped, "EN" when nothing is left, upper-cased, not cut.
std::string callout_target_code(std::string_view target_lang);
std::string callout_menu_header(std::string_view game_profile, std::string_view target_code, const CalloutUiTexts& ui);
std::string callout_menu_hint(std::string_view target_code, const CalloutUiTexts& ui);
// "660x365+x+y", centred and 40 px above the middle (floor division, so it may be negative).
std::string callout_menu_geometry(int screen_width, int screen_height);

// "[n] " and the callout's text: the Turkish label for a Turkish interface, else the English
// phrase behind the label's emoji; past 42 code points cut to 39 and "...".
std::string _format_callout_button_caption(int idx, std::string_view tr_label, std::string_view en_phrase,
                                           std::string_view app_lang);

class TacticalQuickMenuPopup : public ThemedToplevel {
 public:
  using SelectCallback = std::function<void(const std::string& tr_label, const std::string& en_phrase)>;
  using CloseCallback = std::function<void()>;
  using Handle = win::KeyboardHookLibrary::Handle;

  static constexpr int kMaxKeys = 8;
  static constexpr int kAutoCloseMs = 12000;
  static constexpr int kFocusDelayMs = 20;

  // Builds and shows the menu and hooks its keys. A failure unhooks what was hooked, cancels
  // the timers, destroys the window and reaches the caller.
  TacticalQuickMenuPopup(const TkWindow& master, const std::string& game_profile, std::vector<CalloutPair> callouts,
                         SelectCallback on_select_callback, CloseCallback on_close_callback = {},
                         std::string app_lang = "tr", std::string target_lang = "en");
  ~TacticalQuickMenuPopup() override;

  void _trigger(const std::string& tr_label, const std::string& en_phrase);
  void _close();
  void _bind_global_keys();
  void _unhook_global_keys();
  void _focus_win();

  bool closed() const { return shared_->closed.load(std::memory_order_acquire); }
  const std::vector<CalloutPair>& callouts() const { return callouts_; }
  const std::vector<Handle>& global_hooks() const { return _global_hooks; }
  std::optional<win::TkTimerId> auto_close_job() const { return _auto_close_job; }
  const ThemedLabel& header_label() const { return *header_lbl_; }
  const ThemedLabel& hint_label() const { return *hint_lbl_; }
  const ThemedFrame& grid_frame() const { return *grid_; }

  // What a hook handler holds: the flag it reads, the loop it posts to, and the menu, which
  // only the Tk thread reads or clears.
  struct HandOver {
    std::atomic<bool> closed{false};
    win::LoopHandle loop;
    TacticalQuickMenuPopup* menu = nullptr;
  };

 private:
  void build(const std::string& game_profile, const std::string& app_lang, const std::string& target_lang);
  void on_window_gone();
  void release_after_failure();
  // Registers `cb` for `key`, suppressed, once more plainly after a refusal; keeps the handle.
  void hook_key(win::KeyboardHookLibrary& lib, const std::string& key, win::KeyboardHookLibrary::KeyCallback cb);
  win::KeyboardHookLibrary::KeyCallback hand_over(std::function<void(TacticalQuickMenuPopup&)> action);

  SelectCallback on_select_callback_;
  CloseCallback on_close_callback_;
  std::vector<CalloutPair> callouts_;
  std::shared_ptr<HandOver> shared_;
  std::vector<Handle> _global_hooks;
  std::optional<win::TkTimerId> _auto_close_job;
  std::shared_ptr<win::KeyboardHookLibrary> hook_lib_;  // kept until the hooks are removed
  std::optional<uint64_t> destroy_hook_;

  std::optional<ThemedFrame> outer_;
  std::optional<ThemedFrame> header_;
  std::optional<ThemedLabel> header_lbl_;
  std::optional<ThemedButton> close_btn_;
  std::optional<ThemedLabel> hint_lbl_;
  std::optional<ThemedFrame> grid_;
  std::vector<std::unique_ptr<ThemedButton>> buttons_;
};

}  // namespace qv::hud_panes

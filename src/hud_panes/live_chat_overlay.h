#pragma once
// The live chat panel: a borderless, always-on-top, semi-transparent window over the game that
// lists every translated line under a header (title, clear button) and a status line. Its
// click-through lock, topmost upkeep and hand-back of the foreground to the game live here too.
// Created, called and destroyed on its Tk thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/py_value.h"
#include "hud_panes/themed_widgets.h"

namespace qv::hud_panes {

inline constexpr const char* LIVE_CHAT_TITLE_UNLOCKED =
    "\xF0\x9F\x8E\xAF QV PARLIVO CANLI \xC3\x87"
    "EV\xC4\xB0R\xC4\xB0 (Ta\xC5\x9F\xC4\xB1: S\xC3\xBCr\xC3\xBCkle | Boyut: "
    "\xE2\x97\xA2 | Kilit: F10)";
inline constexpr const char* LIVE_CHAT_TITLE_LOCKED =
    "\xF0\x9F\x94\x92 QV PARLIVO (T\xC4\xB1klama Kilitli \xE2\x80\x94 A\xC3\xA7mak i\xC3\xA7in F10)";
inline constexpr const char* LIVE_CHAT_INTRO =
    "\xF0\x9F\x92\xA1 Canl\xC4\xB1 ses/tak\xC4\xB1m \xC3\xA7"
    "evirileri burada g\xC3\xB6r\xC3\xBCn\xC3\xBCr. F9: "
    "G\xC3\xB6ster/Gizle | F10: T\xC4\xB1klama Kilidi (Click-Through) | Boyut: \xE2\x97\xA2";

class LiveChatOverlay : public ThemedToplevel {
 public:
  using GeometryCallback = std::function<void(int x, int y, int w, int h)>;

  // `config` is the settings record; five keys are read here, during construction only. A
  // position or size Tk does not take as a geometry word, or an opacity that is not a number,
  // fails construction.
  LiveChatOverlay(const TkWindow& master, std::shared_ptr<const json> config, GeometryCallback on_geometry_change = {});

  void apply_geometry_and_opacity(int x, int y, int w, int h, double opacity);
  void add_message(const std::string& prefix, const std::string& original, const std::string& translated);
  void set_status(const std::string& text);
  void clear_messages();
  bool toggle_visibility();

  bool set_click_through(bool enabled);
  bool toggle_click_through();
  void _enforce_win32_topmost(bool reschedule = true);
  void _restore_game_focus();

  // Dragging the header or title moves the panel, dragging the grip resizes it; each release
  // reports the geometry once and hands the foreground back to the game.
  void _start_move(const win::TkMouseEvent& event);
  void _on_move(const win::TkMouseEvent& event);
  void _start_resize(const win::TkMouseEvent& event);
  void _on_resize(const win::TkMouseEvent& event);
  void _stop_geometry_change();

  bool click_through_locked() const { return click_through_locked_; }
  win::HWND last_external_hwnd() const { return _last_external_hwnd; }
  double opacity() const { return _opacity; }
  const ThemedFrame& header() const { return *header_; }
  const ThemedLabel& title_lbl() const { return *title_lbl_; }
  const ThemedButton& clear_btn() const { return *clear_btn_; }
  const ThemedLabel& status_lbl() const { return *status_lbl_; }
  const ThemedFrame& bottom_bar() const { return *bottom_bar_; }
  const ThemedLabel& resize_grip() const { return *resize_grip_; }
  const ThemedTextbox& textbox() const { return *textbox_; }

 protected:
  // The drag and resize gestures use these.
  std::shared_ptr<const json> config_;
  GeometryCallback on_geometry_change_;
  int _drag_x = 0;
  int _drag_y = 0;
  int _resize_start_x = 0;
  int _resize_start_y = 0;
  int _resize_start_w = 420;
  int _resize_start_h = 260;

 private:
  int winfo(const char* what);

  bool click_through_locked_ = false;
  win::HWND _last_external_hwnd = 0;
  double _opacity = 0.86;
  std::optional<ThemedFrame> header_;
  std::optional<ThemedLabel> title_lbl_;
  std::optional<ThemedButton> clear_btn_;
  std::optional<ThemedLabel> status_lbl_;
  std::optional<ThemedFrame> bottom_bar_;
  std::optional<ThemedLabel> resize_grip_;
  std::optional<ThemedTextbox> textbox_;
};

}  // namespace qv::hud_panes

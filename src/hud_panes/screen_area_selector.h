#pragma once
// The screen-area selector: a dimmed full-screen window on which the player drags a rectangle
// with the left button; the release closes it and hands the rectangle to the creator when it is
// wider than 30 and higher than 20 pixels. Escape closes it without a report. A plain Tk window
// (no overlay style), on its creator's Tk thread.
#include <functional>
#include <optional>
#include <string>

#include "common/capture_region.h"
#include "hud_panes/themed_widgets.h"

namespace qv::hud_panes {

class ScreenAreaSelector : public TkWindow {
 public:
  using RegionCallback = std::function<void(const CaptureRegion& region)>;

  static constexpr const char* INSTRUCTION =
      "Oyun \xC4\xB0\xC3\xA7i Chat Kutusu B\xC3\xB6lgesini Fareyle Bas\xC4\xB1l\xC4\xB1 Tutup Se\xC3\xA7in "
      "(\xC4\xB0ptal i\xC3\xA7in ESC)\n"
      "\xE2\x9A\xA0\xEF\xB8\x8F D\xC4\xB0KKAT: Sa\xC4\x9F alttaki Bizim \xC3\x87"
      "eviri Ekran\xC4\xB1n\xC4\xB1 (Overlay) i\xC3\xA7ine ALMAYIN, sadece R6'n\xC4\xB1n kendi chat "
      "yerini se\xC3\xA7in!";

  ScreenAreaSelector(const TkWindow& master, RegionCallback on_region_selected);
  ~ScreenAreaSelector();
  ScreenAreaSelector(const ScreenAreaSelector&) = delete;
  ScreenAreaSelector& operator=(const ScreenAreaSelector&) = delete;

  void _on_press(const win::TkMouseEvent& event);
  void _on_drag(const win::TkMouseEvent& event);
  void _on_release(const win::TkMouseEvent& event);

  const std::string& canvas() const { return canvas_; }
  const std::optional<std::string>& rect() const { return rect_; }
  bool exists() const;

 private:
  void destroy();

  RegionCallback on_region_selected_;
  std::string canvas_;
  std::optional<int> start_x_;
  std::optional<int> start_y_;
  std::optional<std::string> rect_;
};

}  // namespace qv::hud_panes

#pragma once
// The subtitle toast: one translation at a time in a borderless, click-through banner at the
// top centre of the screen, withdrawn while nothing is due. The queue, pacing and hold are
// SubtitlePacing's; this is the window, its layout and the topmost upkeep while it shows.
#include <optional>
#include <string>
#include <string_view>

#include "hud_panes/subtitle_pacing.h"
#include "hud_panes/themed_widgets.h"

namespace qv::hud_panes {

struct ToastLayout {
  int width = 0;
  int wrap = 0;
  int x = 0;
};
// Width 62 % of the screen within 640 ... 1100, wrap length width - 48 (at least 300), centred.
ToastLayout toast_layout(int screen_w);
// Height of the banner for labels that need `need_h` pixels: 66 ... 45 % of the screen height.
int toast_height(int need_h, int screen_h);
// `text` when it has at most `limit` code points; else its first limit - 3, less trailing white
// space, and "…".
std::string toast_cut(std::string_view text, size_t limit);

class GhostSubtitleToast : public ThemedToplevel, public SubtitlePacing {
 public:
  explicit GhostSubtitleToast(const TkWindow& master);

  std::optional<win::TkTimerId> topmost_job() const { return _topmost_job; }
  double opacity() const { return _opacity; }
  const ThemedLabel& orig_lbl() const { return orig_lbl_; }
  const ThemedLabel& trans_lbl() const { return trans_lbl_; }

  void _display_now(const std::string& prefix, const std::string& original, const std::string& translated,
                    std::optional<double> opacity = std::nullopt) override;
  void _hide_toast() override;
  void _reassert_topmost();

 protected:
  ToastTimerId arm_timer(int ms, std::function<void()> fn) override;
  void cancel_timer(ToastTimerId id) override;

 private:
  void cancel_topmost_job();

  ThemedFrame frame_;
  ThemedLabel orig_lbl_;
  ThemedLabel trans_lbl_;
  std::optional<win::TkTimerId> _topmost_job;
  double _opacity = 0.88;
};

}  // namespace qv::hud_panes

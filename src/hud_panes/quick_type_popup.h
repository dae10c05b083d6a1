#pragma once
// The quick-type box: a one-line box near the top of the screen that takes the keyboard focus;
// Enter hands the stripped text to the creator, Escape drops it. Either closes the box. Runs on
// its creator's Tk thread.
#include <functional>
#include <optional>
#include <string>

#include "hud_panes/themed_widgets.h"

namespace qv::hud_panes {

class QuickTypePopup : public ThemedToplevel {
 public:
  using SubmitCallback = std::function<void(const std::string& text)>;

  static constexpr int kFocusDelayMs = 50;

  QuickTypePopup(const TkWindow& master, SubmitCallback on_submit_callback);

  void _focus_input();
  void _on_enter();

  const ThemedEntry& entry() const { return *entry_; }
  ThemedEntry& entry() { return *entry_; }

 private:
  SubmitCallback on_submit_callback_;
  std::optional<ThemedFrame> frame_;
  std::optional<ThemedLabel> label_;
  std::optional<ThemedEntry> entry_;
};

}  // namespace qv::hud_panes

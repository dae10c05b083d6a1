/*
 * Builds a small undecorated window and turns what is typed there into at most one callback per
 * Enter. The constructor creates the frame first, because the label and entry are its children,
 * then binds the keys on the inner Tk entry and puts off the focus to a timer. Enter reads the
 * text, closes the window and only then reports; Escape closes it with no report.
 */
#include "hud_panes/quick_type_popup.h"

#include "common/tolerated.h"
#include "common/unicode.h"

namespace qv::hud_panes {

QuickTypePopup::QuickTypePopup(const TkWindow& master, SubmitCallback on_submit_callback)
    : ThemedToplevel(master), on_submit_callback_(std::move(on_submit_callback)) {
  wm("title", {"R6 H\xC4\xB1zl\xC4\xB1 \xC3\x87"
               "eviri"});
  const int sw = static_cast<int>(tk().call_int({"winfo", "screenwidth", path()}));
  // Half of what 500 pixels leave free centres the box: a 1920 pixel screen gives x = 710.
  const int x = floor_half(sw - 500);
  wm("geometry", {"500x95+" + std::to_string(x) + "+120"});
  wm("overrideredirect", {"1"});
  wm("attributes", {"-topmost", "1"});
  wm("attributes", {"-alpha", "0.94"});
  set_background("#121824");

  frame_.emplace(*this,
                 FrameStyle{.fg_color = "#1b2436", .corner_radius = 8, .border_width = 2, .border_color = "#ff9900"});
  frame_->pack({"-fill", "both", "-expand", "1", "-padx", "4 4", "-pady", "4 4"});
  label_.emplace(*frame_, LabelStyle{.text = "\xE2\x8C\xA8\xEF\xB8\x8F T\xC3\xBCrk\xC3\xA7"
                                             "e yaz\xC4\xB1p ENTER'a bas (\xC4\xB0ptal i\xC3\xA7in ESC):",
                                     .font = {12, true},
                                     .text_color = "#ff9900"});
  label_->pack({"-anchor", "w", "-padx", "12 12", "-pady", "6 2"});
  entry_.emplace(*frame_, EntryStyle{.placeholder_text = "\xC3\x96rn: ash \xC3\xBCst katta merdivende can\xC4\xB1 5...",
                                     .font = {14, false},
                                     .height = 36});
  entry_->pack({"-fill", "x", "-padx", "12 12", "-pady", "0 8"});

  tk().bind(entry_->entry_path(), "<Return>", [this] { _on_enter(); });
  tk().bind(entry_->entry_path(), "<Escape>", [this] { destroy(); });
  // The new window needs a turn of the event loop to get mapped before it can take the focus.
  tk().after(path(), kFocusDelayMs, [this] { _focus_input(); });
}

void QuickTypePopup::_focus_input() {
  ignoring_failure("a box that cannot take the focus stays open", [&] {
    raise();
    tk().call({"focus", "-force", path()});
    tk().set_input_focus(path());  // the box is override-redirect: Tk moved no X focus
    tk().call({"focus", entry_->entry_path()});
  });
}

void QuickTypePopup::_on_enter() {
  // Read before destroy(), since the text lives in the Tk widget. An entry still showing its
  // placeholder yields an empty string, so the hint is not submitted.
  const std::string text = py_strip(entry_->get());
  // Copied first: the callback may open a new box, and its creator drop this one.
  SubmitCallback callback = on_submit_callback_;
  destroy();
  if (!text.empty() && callback) callback(text);
}

}  // namespace qv::hud_panes

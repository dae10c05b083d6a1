#pragma once
// The themed widget layer the panes are drawn with: a dark top-level window, frames with a
// canvas-drawn rounded body and border (or "transparent": the parent's colour), labels, fixed
// size buttons with a hover colour, and a multi-line text box. Sizes and fonts are in pixels;
// the family is DejaVu Sans, emoji come from the font fallback (Noto Color Emoji). Every widget
// lives on the Tk thread of its interpreter; outside text reaches Tk only as separate words.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "hud_panes/overlay_style.h"
#include "platform/tk/tk_runtime.h"

namespace qv::hud_panes {

// A Tk window by path on its interpreter, with the colour its children stand on.
class TkWindow {
 public:
  TkWindow(win::TkInterp& tk, std::string path, std::string background)
      : tk_(&tk), path_(std::move(path)), background_(std::move(background)) {}

  win::TkInterp& tk() const { return *tk_; }
  const std::string& path() const { return path_; }
  const std::string& background() const { return background_; }
  // A fresh path for a child of this window.
  std::string child_path(std::string_view stem) const;
  // `pack <path> <options...>`.
  void pack(std::initializer_list<std::string_view> options) const;
  int reqheight() const;

 protected:
  void set_background_colour(std::string colour) { background_ = std::move(colour); }

 private:
  win::TkInterp* tk_;
  std::string path_;
  std::string background_;
};

// Half of `v`, rounded toward minus infinity, as placements from the screen size divide.
constexpr int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// The hidden root of an interpreter, dark.
TkWindow dark_root(win::TkInterp& tk);

struct FontSpec {
  int size = 13;
  bool bold = false;
};
std::string font_words(const FontSpec& font);

// A top-level window; the destructor destroys it (and with it its timers and bound commands), so
// a pane must go before the interpreter it lives on.
class ThemedToplevel : public TkWindow, public OverlayWindow {
 public:
  explicit ThemedToplevel(const TkWindow& master, std::string background = "#242424");
  ~ThemedToplevel() override;
  ThemedToplevel(const ThemedToplevel&) = delete;
  ThemedToplevel& operator=(const ThemedToplevel&) = delete;

  void set_background(const std::string& colour);
  // `wm <command> <path> <args...>`.
  std::string wm(std::string_view command, std::initializer_list<std::string_view> args = {});

  // What the overlay host applies to a pane.
  void withdraw() { wm("withdraw"); }
  void deiconify() { wm("deiconify"); }
  void raise();
  bool exists();
  bool viewable();
  void destroy();

  // OverlayWindow
  win::HWND winfo_id() override;
  void sync_display() override;
  void update_idletasks() override;
  void set_topmost_attribute() override;
  void set_alpha_attribute(double alpha) override;
};

struct FrameStyle {
  int height = 200;
  std::string fg_color = "#2b2b2b";  // "transparent": the parent's colour, nothing drawn
  int corner_radius = 6;
  int border_width = 0;
  std::string border_color = "#565B5E";
};

class ThemedFrame : public TkWindow {
 public:
  ThemedFrame(const TkWindow& parent, const FrameStyle& style);

 private:
  void redraw();
  FrameStyle style_;
};

struct LabelStyle {
  std::string text;
  FontSpec font;
  std::string text_color = "#DCE4EE";
  std::string anchor = "center";
  std::string justify = "center";
  int wraplength = 0;
  std::string cursor = "";
};

class ThemedLabel : public TkWindow {
 public:
  ThemedLabel(const TkWindow& parent, const LabelStyle& style);
  void set_text(std::string_view text);
  std::string text() const;
  void set_wraplength(int pixels);
};

struct ButtonStyle {
  std::string text;
  int width = 140;
  int height = 28;
  FontSpec font;
  std::string fg_color = "#1F6AA5";
  std::string hover_color = "#144870";
  std::string text_color = "#DCE4EE";
  int corner_radius = 6;
  int border_width = 0;
  std::string border_color = "";
  std::string anchor = "center";  // of the caption: "center" or "w"
  std::function<void()> command;
};

// A fixed-size button; stretched by its geometry manager, it redraws at its new size.
class ThemedButton : public TkWindow {
 public:
  ThemedButton(const TkWindow& parent, ButtonStyle style);

 private:
  void paint(const std::string& colour);
  void relayout();
  ButtonStyle style_;
  int width_;
  int height_;
  std::string colour_;
};

struct TextboxStyle {
  FontSpec font;
  std::string fg_color = "#1d1e1e";
  std::string text_color = "#DCE4EE";
  std::string wrap = "char";
  int corner_radius = 6;
};

// A rounded body holding a Tk text widget.
class ThemedTextbox : public ThemedFrame {
 public:
  ThemedTextbox(const TkWindow& parent, const TextboxStyle& style);
  void set_state(std::string_view state);  // "normal" or "disabled"
  void insert_end(std::string_view text);
  void see_end();
  void delete_all();
  std::string content() const;  // everything, without Tk's own final line break
  const std::string& text_path() const { return text_path_; }

 private:
  std::string text_path_;
};

struct EntryStyle {
  std::string placeholder_text;
  FontSpec font;
  int height = 28;
  std::string fg_color = "#343638";
  std::string border_color = "#565B5E";
  std::string text_color = "#DCE4EE";
  std::string placeholder_text_color = "#9E9E9E";
  int corner_radius = 6;
  int border_width = 2;
};

// A rounded body holding a one-line Tk entry. The placeholder stands in the field while it is
// empty and without the focus; it is never part of the content.
class ThemedEntry : public ThemedFrame {
 public:
  ThemedEntry(const TkWindow& parent, EntryStyle style);
  std::string get() const;
  void insert(std::string_view text);
  bool placeholder_shown() const { return placeholder_shown_; }
  const std::string& entry_path() const { return entry_path_; }

 private:
  void show_placeholder();
  void hide_placeholder();
  EntryStyle style_;
  std::string entry_path_;
  bool placeholder_shown_ = false;
};

// A rounded rectangle on a canvas (tag "shape"), inset for its border.
void draw_rounded_rect(win::TkInterp& tk, const std::string& canvas, int width, int height, int radius,
                       const std::string& fill, const std::string& outline, int border_width);

}  // namespace qv::hud_panes

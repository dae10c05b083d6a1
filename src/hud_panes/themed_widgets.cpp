/*
 * Wraps Tk widgets in small C++ classes that send Tcl commands through one interpreter and keep
 * only the path, the background colour and the style on this side. A child takes its path and
 * background from its parent, so parents must be created, and coloured, first. Frames and buttons
 * are canvases on which a rounded polygon tagged "shape" is redrawn when the size or colour
 * changes; the textbox and entry are such frames with a native widget packed inside. Event
 * bindings capture the object itself, so it must stay at its address and outlive the events
 * delivered to it.
 */
#include "hud_panes/themed_widgets.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "common/py_value.h"

namespace qv::hud_panes {

namespace {

// Not a Tk colour: a frame given this word takes its parent's background and draws no shape.
constexpr const char* kTransparent = "transparent";
constexpr const char* kFontFamily = "DejaVu Sans";

std::string num(int v) { return std::to_string(v); }
std::string num(double v) { return py_float_repr(v); }

}  // namespace

// ---- TkWindow ----

std::string TkWindow::child_path(std::string_view stem) const {
  // One counter serves all windows and stems, so a path is not reused even after its window is
  // destroyed. It is atomic so that callers on different threads still get different numbers.
  static std::atomic<uint64_t> counter{0};
  // The root's path is a lone dot; dropping it gives ".pane1" rather than "..pane1".
  const std::string base = path_ == "." ? std::string() : path_;
  return base + "." + std::string(stem) + std::to_string(++counter);
}

void TkWindow::pack(std::initializer_list<std::string_view> options) const {
  std::vector<std::string> words = {"pack", path_};
  words.insert(words.end(), options.begin(), options.end());
  tk_->call(words);
}

int TkWindow::reqheight() const { return static_cast<int>(tk_->call_int({"winfo", "reqheight", path_})); }

// The root window exists with the interpreter, so it is only coloured and wrapped here.
TkWindow dark_root(win::TkInterp& tk) {
  tk.call({".", "configure", "-background", "#1a1a1a"});
  return TkWindow(tk, ".", "#1a1a1a");
}

// Size 12 in bold gives "{DejaVu Sans} -12 bold". The braces keep the family name one list element
// despite its space.
std::string font_words(const FontSpec& font) {
  // A Tcl list of family, size and weight; a negative size is in pixels.
  return std::string("{") + kFontFamily + "} -" + std::to_string(font.size) + (font.bold ? " bold" : " normal");
}

void draw_rounded_rect(win::TkInterp& tk, const std::string& canvas, int width, int height, int radius,
                       const std::string& fill, const std::string& outline, int border_width) {
  // Removes only the previous shape; other items on the canvas, such as a button's caption, stay.
  tk.call({canvas, "delete", "shape"});
  // Tk centres an outline on the polygon's edge, so moving in by half the border keeps the whole
  // stroke on the canvas.
  const double inset = border_width / 2.0;
  const double x1 = inset, y1 = inset, x2 = width - inset, y2 = height - inset;
  // The radius is held to half the shorter side: 100 by 20 with border 2 leaves 18 of height, so
  // at most 9. The outer max covers canvases smaller than their border, where the side would be
  // negative.
  const double r = std::max(0.0, std::min<double>(radius, std::min(x2 - x1, y2 - y1) / 2.0));
  // Doubled corner points keep the edges straight under -smooth, rounding only the corners.
  const std::vector<double> pts = {
      x1 + r, y1, x1 + r, y1, x2 - r, y1, x2 - r, y1, x2, y1, x2, y1 + r, x2, y1 + r, x2, y2 - r, x2, y2 - r, x2, y2,
      x2 - r, y2, x2 - r, y2, x1 + r, y2, x1 + r, y2, x1, y2, x1, y2 - r, x1, y2 - r, x1, y1 + r, x1, y1 + r, x1, y1};
  std::vector<std::string> words = {canvas, "create", "polygon"};
  for (double p : pts) words.push_back(num(p));
  // An empty outline colour makes Tk draw none, which a width of 0 alone does not ask for.
  words.insert(words.end(), {"-smooth", "1", "-fill", fill, "-outline", border_width > 0 ? outline : "", "-width",
                             num(border_width), "-tags", "shape"});
  tk.call(words);
  // The new polygon is created on top, so it is lowered beneath the caption.
  tk.call({canvas, "lower", "shape"});
}

// ---- ThemedToplevel ----

ThemedToplevel::ThemedToplevel(const TkWindow& master, std::string background)
    : TkWindow(master.tk(), master.child_path("pane"), background) {
  tk().call({"toplevel", path(), "-background", background, "-borderwidth", "0", "-highlightthickness", "0"});
}

// destroy() may have been called before, or the window may have gone with its master, hence the
// existence test.
ThemedToplevel::~ThemedToplevel() {
  try {
    if (exists()) destroy();
  } catch (...) {
    // The interpreter may already be going down with its windows.
  }
}

// The stored colour has to follow the Tk option, because children created later read it from
// background(). Children that already exist keep the old one.
void ThemedToplevel::set_background(const std::string& colour) {
  tk().call({path(), "configure", "-background", colour});
  set_background_colour(colour);
}

std::string ThemedToplevel::wm(std::string_view command, std::initializer_list<std::string_view> args) {
  std::vector<std::string> words = {"wm", std::string(command), path()};
  words.insert(words.end(), args.begin(), args.end());
  return tk().call(words);
}

void ThemedToplevel::raise() { tk().call({"raise", path()}); }
bool ThemedToplevel::exists() { return tk().call({"winfo", "exists", path()}) == "1"; }
bool ThemedToplevel::viewable() { return tk().call({"winfo", "viewable", path()}) == "1"; }
void ThemedToplevel::destroy() { tk().call({"destroy", path()}); }

// Tk reports the id in hexadecimal with a 0x prefix; base 0 lets stoull recognise that prefix.
win::HWND ThemedToplevel::winfo_id() {
  const std::string id = tk().call({"winfo", "id", path()});
  return static_cast<win::HWND>(std::stoull(id, nullptr, 0));
}

void ThemedToplevel::sync_display() { tk().sync_display(); }
// Runs pending idle work such as geometry and redraws without processing input events.
void ThemedToplevel::update_idletasks() { tk().call({"update", "idletasks"}); }
void ThemedToplevel::set_topmost_attribute() { wm("attributes", {"-topmost", "1"}); }
void ThemedToplevel::set_alpha_attribute(double alpha) { wm("attributes", {"-alpha", num(alpha)}); }

// ---- ThemedFrame ----

ThemedFrame::ThemedFrame(const TkWindow& parent, const FrameStyle& style)
    : TkWindow(parent.tk(), parent.child_path("frame"),
               style.fg_color == kTransparent ? parent.background() : style.fg_color),
      style_(style) {
  tk().call({"canvas", path(), "-height", num(style.height), "-width", "10", "-background", parent.background(),
             "-highlightthickness", "0", "-borderwidth", "0"});
  // The frame keeps its own size; what it holds does not stretch it.
  tk().call({"pack", "propagate", path(), "0"});
  // Nothing is drawn here, as the real size is not known yet; the first Configure event brings it
  // and triggers the drawing.
  if (style.fg_color != kTransparent) tk().bind(path(), "<Configure>", [this] { redraw(); });
}

// Asks Tk for the current size, since the packer may have stretched the canvas beyond the height
// in the style.
void ThemedFrame::redraw() {
  const int w = static_cast<int>(tk().call_int({"winfo", "width", path()}));
  const int h = static_cast<int>(tk().call_int({"winfo", "height", path()}));
  draw_rounded_rect(tk(), path(), w, h, style_.corner_radius, style_.fg_color, style_.border_color,
                    style_.border_width);
}

// ---- ThemedLabel ----

ThemedLabel::ThemedLabel(const TkWindow& parent, const LabelStyle& s)
    : TkWindow(parent.tk(), parent.child_path("label"), parent.background()) {
  std::vector<std::string> words = {"label",
                                    path(),
                                    "-text",
                                    s.text,
                                    "-font",
                                    font_words(s.font),
                                    "-foreground",
                                    s.text_color,
                                    "-background",
                                    background(),
                                    "-anchor",
                                    s.anchor,
                                    "-justify",
                                    s.justify,
                                    "-wraplength",
                                    num(s.wraplength),
                                    "-borderwidth",
                                    "0",
                                    "-highlightthickness",
                                    "0",
                                    "-padx",
                                    "0",
                                    "-pady",
                                    "0"};
  // The option is left out when no cursor is given, so the label keeps Tk's default.
  if (!s.cursor.empty()) words.insert(words.end(), {"-cursor", s.cursor});
  tk().call(words);
}

void ThemedLabel::set_text(std::string_view text) { tk().call({path(), "configure", "-text", text}); }
std::string ThemedLabel::text() const { return tk().call({path(), "cget", "-text"}); }
void ThemedLabel::set_wraplength(int pixels) { tk().call({path(), "configure", "-wraplength", num(pixels)}); }

// ---- ThemedButton ----

ThemedButton::ThemedButton(const TkWindow& parent, ButtonStyle style)
    : TkWindow(parent.tk(), parent.child_path("button"), style.fg_color),
      style_(std::move(style)),
      width_(style_.width),
      height_(style_.height),
      colour_(style_.fg_color) {
  // The parameter was moved into style_ after the base class had read its colour, so the body must
  // use style_.
  tk().call({"canvas", path(), "-width", num(style_.width), "-height", num(style_.height), "-background",
             parent.background(), "-highlightthickness", "0", "-borderwidth", "0"});
  paint(style_.fg_color);
  tk().call({path(), "create", "text", "0", "0", "-text", style_.text, "-font", font_words(style_.font), "-fill",
             style_.text_color, "-anchor", style_.anchor, "-tags", "caption"});
  // The caption was created at 0,0 and gets its real place here.
  relayout();
  // paint() records the colour it used, so a resize during hovering repaints in the hover colour
  // and not the normal one.
  tk().bind(path(), "<Enter>", [this] { paint(style_.hover_color); });
  tk().bind(path(), "<Leave>", [this] { paint(style_.fg_color); });
  tk().bind(path(), "<Configure>", [this] {
    // The actual size replaces the styled one, as painting, caption placement and the click test
    // all rely on these two fields.
    width_ = static_cast<int>(tk().call_int({"winfo", "width", path()}));
    height_ = static_cast<int>(tk().call_int({"winfo", "height", path()}));
    paint(colour_);
    relayout();
  });
  tk().bind_mouse(path(), "<ButtonRelease-1>", [this](const win::TkMouseEvent& e) {
    // Tk sends the release to the widget where the button went down, even if the pointer has left
    // it. The bounds test therefore lets the user cancel a click by dragging off before letting
    // go.
    const bool inside = e.x >= 0 && e.y >= 0 && e.x < width_ && e.y < height_;
    if (inside && style_.command) style_.command();
  });
}

void ThemedButton::paint(const std::string& colour) {
  colour_ = colour;
  draw_rounded_rect(tk(), path(), width_, height_, style_.corner_radius, colour, style_.border_color,
                    style_.border_width);
}

void ThemedButton::relayout() {
  // A left-anchored caption starts beyond the rounded corner, at least 6 pixels in; with other
  // anchors it is placed at the middle, so a 120 by 30 button puts it at 60,15.
  const int x = style_.anchor == "w" ? std::max(style_.corner_radius, 6) : width_ / 2;
  tk().call({path(), "coords", "caption", num(x), num(height_ / 2)});
}

// ---- ThemedTextbox ----

ThemedTextbox::ThemedTextbox(const TkWindow& parent, const TextboxStyle& s)
    : ThemedFrame(parent, FrameStyle{10, s.fg_color, s.corner_radius, 0, ""}), text_path_(child_path("text")) {
  // Half the radius keeps the square text widget off the rounded corners: radius 12 gives 6, and
  // radius 0 still gives 2.
  const std::string inset = num(std::max(2, s.corner_radius / 2));
  // The requested size of one character by one line is only a minimum; packing with fill and
  // expand gives the widget the frame's real size.
  tk().call({"text",
             text_path_,
             "-font",
             font_words(s.font),
             "-background",
             s.fg_color,
             "-foreground",
             s.text_color,
             "-insertbackground",
             s.text_color,
             "-wrap",
             s.wrap,
             "-borderwidth",
             "0",
             "-highlightthickness",
             "0",
             "-relief",
             "flat",
             "-padx",
             "4",
             "-pady",
             "4",
             "-width",
             "1",
             "-height",
             "1"});
  tk().call({"pack", text_path_, "-fill", "both", "-expand", "1", "-padx", inset, "-pady", inset});
}

// While the state is "disabled" Tk ignores insert and delete, even from code, so it must be
// "normal" around insert_end() and delete_all().
void ThemedTextbox::set_state(std::string_view state) { tk().call({text_path_, "configure", "-state", state}); }
void ThemedTextbox::insert_end(std::string_view text) { tk().call({text_path_, "insert", "end", text}); }
void ThemedTextbox::see_end() { tk().call({text_path_, "see", "end"}); }
void ThemedTextbox::delete_all() { tk().call({text_path_, "delete", "1.0", "end"}); }
// A Tk text widget ends with a newline of its own; end-1c leaves it out.
std::string ThemedTextbox::content() const { return tk().call({text_path_, "get", "1.0", "end-1c"}); }

}  // namespace qv::hud_panes

namespace qv::hud_panes {

// ---- ThemedEntry ----

ThemedEntry::ThemedEntry(const TkWindow& parent, EntryStyle s)
    : ThemedFrame(parent, FrameStyle{s.height, s.fg_color, s.corner_radius, s.border_width, s.border_color}),
      style_(std::move(s)),
      entry_path_(child_path("entry")) {
  // The base class and style_ have taken what they need from s, which is moved from by now, so
  // style_ is read here.
  tk().call({"entry", entry_path_, "-font", font_words(style_.font), "-background", style_.fg_color, "-foreground",
             style_.text_color, "-insertbackground", style_.text_color, "-borderwidth", "0", "-highlightthickness", "0",
             "-relief", "flat", "-width", "1"});
  // The padding keeps the inner entry clear of the drawn border and corners: border 2 and radius 8
  // give 6 at the sides and 4 above and below.
  const std::string inset = num(std::max(style_.border_width + 4, style_.corner_radius / 2 + 2));
  tk().call(
      {"pack", entry_path_, "-fill", "both", "-expand", "1", "-padx", inset, "-pady", num(style_.border_width + 2)});
  tk().bind(entry_path_, "<FocusIn>", [this] { hide_placeholder(); });
  tk().bind(entry_path_, "<FocusOut>", [this] {
    // Asks the widget itself, so the hint returns only when nothing was typed.
    if (tk().call({entry_path_, "get"}).empty()) show_placeholder();
  });
  show_placeholder();
}

// The placeholder is real text inside the Tk entry, so only the flag tells it from typed text.
std::string ThemedEntry::get() const { return placeholder_shown_ ? std::string() : tk().call({entry_path_, "get"}); }

void ThemedEntry::insert(std::string_view text) {
  // Must come first, or the text would be appended to the hint and be deleted with it on the next
  // focus.
  hide_placeholder();
  tk().call({entry_path_, "insert", "end", text});
}

void ThemedEntry::show_placeholder() {
  // The flag also prevents a second copy of the hint being inserted before the first.
  if (placeholder_shown_ || style_.placeholder_text.empty()) return;
  placeholder_shown_ = true;
  tk().call({entry_path_, "configure", "-foreground", style_.placeholder_text_color});
  tk().call({entry_path_, "insert", "0", style_.placeholder_text});
}

void ThemedEntry::hide_placeholder() {
  // This guard protects typed text: the deletion below empties the whole entry, and each FocusIn
  // comes through here.
  if (!placeholder_shown_) return;
  placeholder_shown_ = false;
  tk().call({entry_path_, "delete", "0", "end"});
  tk().call({entry_path_, "configure", "-foreground", style_.text_color});
}

}  // namespace qv::hud_panes

#include "sound_core/region_picker.h"

#include <algorithm>
#include <string>

#include "platform/tk/tk_backdrop.h"
#include "platform/tk/tk_runtime.h"

namespace qv::sound_core {

namespace {

constexpr const char* kWindow = ".qv_region_picker";
constexpr const char* kCanvas = ".qv_region_picker.c";
constexpr const char* kShade = "#020617";
constexpr const char* kAccent = "#38bdf8";
constexpr double kAlpha = 0.3;
constexpr const char* kInstruction = "Çevrilecek oyun sohbet alanını fareyle sürükleyip seçin (İptal: ESC)";
constexpr int kMinWidth = 24;
constexpr int kMinHeight = 16;

struct DragState {
  int sx = 0;
  int sy = 0;
  std::string rect;  // the canvas item of the drag rectangle; empty while there is none
  bool closing = false;
  std::optional<ScreenRegion> result;
};

}  // namespace

std::optional<ScreenRegion> pick_screen_region_interactive() {
  win::TkInterp tk;
  DragState st;

  // Destroys the window and ends the loop. Bound handlers go with the window they are bound on,
  // so they ask for this on a timer of the (withdrawn) root window instead of destroying it
  // while they run.
  const auto close = [&tk] {
    if (tk.call({"winfo", "exists", kWindow}) == "1") tk.call({"destroy", kWindow});
    tk.stop();
  };
  const auto close_soon = [&] {
    if (st.closing) return;
    st.closing = true;
    tk.after(".", 0, close);
  };

  // Taken before the window exists, so the still shows the screen without it.
  const std::string still = win::dimmed_screen_still(tk, kShade, kAlpha);
  tk.call({"toplevel", kWindow});
  tk.call({"wm", "attributes", kWindow, "-fullscreen", "1", "-topmost", "1", "-alpha", std::to_string(kAlpha)});
  tk.call({kWindow, "configure", "-background", kShade, "-cursor", "crosshair"});
  const std::string screen_w = tk.call({"winfo", "screenwidth", kWindow});
  const std::string screen_h = tk.call({"winfo", "screenheight", kWindow});
  // Without a window manager X ignores fullscreen: the window covers the screen by its geometry.
  tk.call({"wm", "geometry", kWindow, screen_w + "x" + screen_h + "+0+0"});
  const std::string close_cmd = tk.create_command([&](const std::vector<std::string>&) {
    st.closing = true;
    close();
    return std::string();
  });
  tk.call({"wm", "protocol", kWindow, "WM_DELETE_WINDOW", close_cmd});

  tk.call({"canvas", kCanvas, "-background", kShade, "-highlightthickness", "0"});
  tk.call({"pack", kCanvas, "-fill", "both", "-expand", "1"});
  if (!still.empty()) tk.call({kCanvas, "create", "image", "0", "0", "-anchor", "nw", "-image", still});
  tk.call({kCanvas, "create", "text", std::to_string(std::stol(screen_w) / 2), "48", "-text", kInstruction, "-fill",
           kAccent, "-font", "{Segoe UI} 14 bold"});

  tk.bind_mouse(kCanvas, "<ButtonPress-1>", [&](const win::TkMouseEvent& e) {
    if (st.closing) return;
    st.sx = e.x;
    st.sy = e.y;
    if (!st.rect.empty()) tk.call({kCanvas, "delete", st.rect});
    const std::string x = std::to_string(e.x), y = std::to_string(e.y);
    st.rect = tk.call({kCanvas, "create", "rectangle", x, y, x, y, "-outline", kAccent, "-width", "3", "-dash", "6 4"});
  });
  tk.bind_mouse(kCanvas, "<B1-Motion>", [&](const win::TkMouseEvent& e) {
    if (st.closing || st.rect.empty()) return;
    tk.call({kCanvas, "coords", st.rect, std::to_string(st.sx), std::to_string(st.sy), std::to_string(e.x),
             std::to_string(e.y)});
  });
  tk.bind_mouse(kCanvas, "<ButtonRelease-1>", [&](const win::TkMouseEvent& e) {
    if (st.closing) return;
    const int x1 = std::min(st.sx, e.x), x2 = std::max(st.sx, e.x);
    const int y1 = std::min(st.sy, e.y), y2 = std::max(st.sy, e.y);
    if (x2 - x1 >= kMinWidth && y2 - y1 >= kMinHeight) st.result = ScreenRegion{x1, y1, x2 - x1, y2 - y1};
    close_soon();
  });
  tk.bind(kWindow, "<Escape>", close_soon);
  // Keys reach the canvas once it is shown (without a window manager nothing gives it focus).
  tk.bind(kCanvas, "<Map>", [&tk] { tk.call({"focus", "-force", kCanvas}); });

  tk.run();
  return st.result;
}

}  // namespace qv::sound_core

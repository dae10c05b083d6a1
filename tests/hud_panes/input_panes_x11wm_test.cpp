// The two panes that take input, under a window manager on a display of the test's own: the
// quick-type box (its place, the forced focus, Enter and Escape) and the screen-area selector
// (full screen, the dragged rectangle in either direction, the size threshold, Escape).
#include <gtest/gtest.h>

#include "hud_panes/quick_type_popup.h"
#include "hud_panes/screen_area_selector.h"
#include "pane_fixture.h"
#include "support/managed_display.h"
#include "support/services.h"
#include "support/tk_thread.h"

#include <X11/keysym.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/x11_display.h"

namespace {

namespace hp = qv::hud_panes;
using qv::CaptureRegion;
using qv::test::eventually;
using qv::win::TkInterp;

class InputPanes : public testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("x11wm");
    server_.emplace();
    use_display_.emplace(server_->name());
    obs_.emplace(server_->name());
    ASSERT_NE(obs_->d, nullptr);
    tk_ = std::make_unique<qv::test::TkThread>(server_->name());
    tk_->sync([this](TkInterp& in) {
      in.set_background_error_handler([this](const std::string& m) { log_.push_back("error " + m); });
      return 0;
    });
  }
  void TearDown() override {
    if (tk_) {
      tk_->sync([this](TkInterp&) {
        box_.reset();
        selector_.reset();
        return 0;
      });
      tk_.reset();
    }
  }

  void open_box() {
    tk_->sync([this](TkInterp& in) {
      box_ = std::make_unique<hp::QuickTypePopup>(
          hp::dark_root(in), [this](const std::string& text) { log_.push_back("submit " + text); });
      return 0;
    });
  }
  void open_selector(bool with_callback = true) {
    tk_->sync([this, with_callback](TkInterp& in) {
      hp::ScreenAreaSelector::RegionCallback cb;
      if (with_callback) cb = [this](const CaptureRegion& r) { regions_.push_back(r); };
      selector_ = std::make_unique<hp::ScreenAreaSelector>(hp::dark_root(in), cb);
      return 0;
    });
  }
  // The application's focus window, "" while it has none.
  std::string focus() {
    return tk_->sync([](TkInterp& in) { return in.call({"focus"}); });
  }
  void key(KeySym sym) {
    const unsigned kc = XKeysymToKeycode(obs_->d, sym);
    XTestFakeKeyEvent(obs_->d, kc, True, CurrentTime);
    XTestFakeKeyEvent(obs_->d, kc, False, CurrentTime);
    XSync(obs_->d, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(obs_->d, 1, down ? True : False, CurrentTime);
    XSync(obs_->d, False);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(obs_->d, -1, x, y, CurrentTime);
    XSync(obs_->d, False);
  }
  void drag(int x0, int y0, int x1, int y1) {
    move(x0, y0);
    button(true);
    move((x0 + x1) / 2, (y0 + y1) / 2);
    move(x1, y1);
    button(false);
  }
  bool box_open() {
    return tk_->sync([this](TkInterp&) { return box_->exists(); });
  }
  bool selector_open() {
    return tk_->sync([this](TkInterp&) { return selector_->exists(); });
  }
  std::vector<std::string> log() {
    return tk_->sync([this](TkInterp&) { return log_; });
  }
  std::vector<CaptureRegion> regions() {
    return tk_->sync([this](TkInterp&) { return regions_; });
  }
  // The server's input focus on `w`. Tk answers `focus` with its forced focus before its request
  // has reached the server: a key sent on that alone can go to the window that still has it.
  bool server_focus_on(Window w) {
    return eventually([&] {
      Window fw = 0;
      int revert = 0;
      XGetInputFocus(obs_->d, &fw, &revert);
      return fw == w;
    });
  }
  // The deepest window the server shows at (x, y) on the root.
  Window window_at(int x, int y) {
    Window from = DefaultRootWindow(obs_->d), child = 0;
    for (;;) {
      int in_x = 0, in_y = 0;
      if (!XTranslateCoordinates(obs_->d, DefaultRootWindow(obs_->d), from, x, y, &in_x, &in_y, &child) ||
          child == None) {
        return from;
      }
      from = child;
    }
  }
  // Mapped, full screen and holding the focus, and on the server the canvas is what a click
  // meets (Tk's own sizes can come before the manager has made the window full screen).
  bool selector_ready() {
    const bool shown = eventually([&] {
      return tk_->sync([this](TkInterp& in) {
        const std::string p = selector_->path();
        return in.call({"winfo", "viewable", p}) == "1" && in.call_int({"winfo", "width", p}) == 1280 &&
               in.call({"focus"}) != "";
      });
    });
    const Window canvas = tk_->sync([this](TkInterp& in) {
      return static_cast<Window>(std::stoul(in.call({"winfo", "id", selector_->canvas()}), nullptr, 16));
    });
    return shown && eventually([&] { return window_at(100, 100) == canvas && window_at(1279, 1023) == canvas; });
  }

  std::optional<qv::test::ManagedDisplay> server_;
  std::optional<qv::win::x11::ScopedDisplayName> use_display_;
  std::optional<qv::test::Observer> obs_;
  std::unique_ptr<qv::test::TkThread> tk_;
  std::unique_ptr<hp::QuickTypePopup> box_;
  std::unique_ptr<hp::ScreenAreaSelector> selector_;
  std::vector<std::string> log_;        // Tk thread only
  std::vector<CaptureRegion> regions_;  // Tk thread only
};

TEST_F(InputPanes, QuickTypeTakesTheFocusAndHandsOverTheStrippedTextOnEnter) {
  open_box();
  const auto [shown, content] = tk_->sync([this](TkInterp& in) {
    return std::make_tuple(in.call({box_->entry().entry_path(), "get"}), box_->entry().get());
  });
  EXPECT_TRUE(
      eventually([&] { return tk_->sync([this](TkInterp&) { return box_->wm("geometry"); }) == "500x95+390+120"; }));
  EXPECT_EQ(shown, "\xC3\x96rn: ash \xC3\xBCst katta merdivende can\xC4\xB1 5...");  // the placeholder
  EXPECT_EQ(content, "");                                                            // is not content
  ASSERT_TRUE(eventually([&] { return focus() == box_->entry().entry_path(); }));
  const Window box_window = tk_->sync([this](TkInterp&) { return box_->winfo_id(); });
  EXPECT_TRUE(eventually([&] {
    Window fw = 0;
    int revert = 0;
    XGetInputFocus(obs_->d, &fw, &revert);
    return fw == box_window;
  }));
  tk_->sync([this](TkInterp&) {
    box_->entry().insert("  ash \xC3\xBCst \xF0\x9F\x8E\xAF\t ");
    return 0;
  });
  key(XK_Return);
  ASSERT_TRUE(eventually([&] { return !log().empty(); }));
  EXPECT_EQ(log(), (std::vector<std::string>{"submit ash \xC3\xBCst \xF0\x9F\x8E\xAF"}));
  EXPECT_FALSE(box_open());
}

TEST_F(InputPanes, QuickTypeBlankEnterAndEscapeCloseWithoutACall) {
  struct Case {
    std::string text;
    KeySym key;
  };
  for (const Case& c : {Case{"", XK_Return}, Case{" \t ", XK_Return}, Case{"rush b", XK_Escape}}) {
    open_box();
    ASSERT_TRUE(eventually([&] { return focus() == box_->entry().entry_path(); }));
    ASSERT_TRUE(server_focus_on(tk_->sync([this](TkInterp&) { return box_->winfo_id(); })));
    tk_->sync([&](TkInterp&) {
      box_->entry().insert(c.text);
      return 0;
    });
    key(c.key);
    EXPECT_TRUE(eventually([&] { return !box_open(); })) << c.text;
  }
  tk_->pump(100);
  EXPECT_TRUE(log().empty());
}

TEST_F(InputPanes, QuickTypeClosedBeforeItsFocusStepStaysClosed) {
  tk_->sync([this](TkInterp& in) {
    box_ = std::make_unique<hp::QuickTypePopup>(hp::dark_root(in),
                                                [this](const std::string& text) { log_.push_back("submit " + text); });
    box_->_on_enter();  // the placeholder is never submitted
    return 0;
  });
  tk_->pump(200);
  EXPECT_FALSE(box_open());
  EXPECT_EQ(focus(), "");
  EXPECT_TRUE(log().empty());

  tk_->sync([this](TkInterp& in) {
    box_ = std::make_unique<hp::QuickTypePopup>(hp::dark_root(in), nullptr);
    in.call({"eval", in.call({"bind", box_->entry().entry_path(), "<Escape>"})});  // Escape, before any focus
    return 0;
  });
  tk_->pump(200);
  EXPECT_FALSE(box_open());
  EXPECT_TRUE(log().empty());
}

TEST_F(InputPanes, SelectorCoversTheScreenAndReportsTheRectangleEitherWay) {
  open_selector();
  ASSERT_TRUE(selector_ready());
  const auto [x, y, h, text_x] = tk_->sync([this](TkInterp& in) {
    const std::string p = selector_->path();
    // The instruction, among the items (a still of the screen lies below it without a compositor).
    std::string text_item;
    std::istringstream items(in.call({selector_->canvas(), "find", "withtag", "all"}));
    for (std::string item; items >> item;) {
      if (in.call({selector_->canvas(), "type", item}) == "text") text_item = item;
    }
    return std::make_tuple(in.call_int({"winfo", "rootx", p}), in.call_int({"winfo", "rooty", p}),
                           in.call_int({"winfo", "height", p}), in.call({selector_->canvas(), "coords", text_item}));
  });
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(h, 1024);
  EXPECT_EQ(text_x, "640.0 100.0");

  drag(700, 500, 600, 420);  // lower right to upper left
  ASSERT_TRUE(eventually([&] { return !selector_open(); }));
  open_selector();
  ASSERT_TRUE(selector_ready());
  drag(600, 420, 700, 500);
  ASSERT_TRUE(eventually([&] { return regions().size() == 2; }));
  EXPECT_EQ(regions().at(0), (CaptureRegion{600, 420, 100, 80}));
  EXPECT_EQ(regions().at(1), regions().at(0));
  EXPECT_EQ(qv::to_json(regions().at(0)).dump(), R"({"left":600,"top":420,"width":100,"height":80})");
}

// A window of the "game" in one colour on the test's screen, override-redirect so it stays put.
Window solid_window(Display* d, int x, int y, unsigned long rgb) {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = rgb;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, 200, 200, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapWindow(d, w);
  XLowerWindow(d, w);  // below the panes, as a game is
  XSync(d, False);
  return w;
}

TEST_F(InputPanes, WithoutACompositorTheSelectorShowsTheScreenDimmedUnderIt) {
  const Window game = solid_window(obs_->d, 300, 300, 0xff8000);
  const auto image_names = [this] { return tk_->sync([](TkInterp& in) { return in.call({"image", "names"}); }); };
  const std::string images_before = image_names();
  ASSERT_TRUE(eventually([&] { return obs_->pixel_at(400, 400) == "#ff8000"; }));
  open_selector();
  ASSERT_TRUE(selector_ready());
  // What a compositor would show through black at 0.35: 65 % of the screen.
  EXPECT_TRUE(eventually([&] { return obs_->pixel_at(400, 400) == "#a65300"; })) << obs_->pixel_at(400, 400);
  EXPECT_EQ(obs_->pixel_at(100, 900), obs_->pixel_at(1200, 900)) << "the bare desktop dimmed alike";
  key(XK_Escape);
  ASSERT_TRUE(eventually([&] { return !selector_open(); }));
  drag(350, 350, 450, 450);  // the window is gone: the drag reaches the game, nothing is reported
  EXPECT_TRUE(regions().empty());

  // Where a compositor runs, it draws the see-through window itself: no still.
  const Window cm = XCreateSimpleWindow(obs_->d, DefaultRootWindow(obs_->d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(obs_->d, XInternAtom(obs_->d, "_NET_WM_CM_S0", False), cm, CurrentTime);
  XSync(obs_->d, False);
  open_selector();
  ASSERT_TRUE(selector_ready());
  const int images = tk_->sync([this](TkInterp& in) {
    int n = 0;
    std::istringstream items(in.call({selector_->canvas(), "find", "withtag", "all"}));
    for (std::string item; items >> item;) n += in.call({selector_->canvas(), "type", item}) == "image";
    return n;
  });
  EXPECT_EQ(images, 0);
  key(XK_Escape);
  ASSERT_TRUE(eventually([&] { return !selector_open(); }));
  EXPECT_EQ(image_names(), images_before) << "the still went with its window";
  XDestroyWindow(obs_->d, cm);
  XDestroyWindow(obs_->d, game);
  XSync(obs_->d, False);
}

TEST_F(InputPanes, SelectorReportsOnlyRectanglesPastThirtyByTwentyAndEscapeCancels) {
  struct Case {
    int w, h;
    bool reported;
  };
  for (const Case& c : {Case{30, 21, false}, Case{31, 20, false}, Case{0, 0, false}, Case{31, 21, true}}) {
    open_selector();
    ASSERT_TRUE(selector_ready());
    drag(200, 200, 200 + c.w, 200 + c.h);
    ASSERT_TRUE(eventually([&] { return !selector_open(); }));
    tk_->pump(50);
    EXPECT_EQ(regions().size(), c.reported ? 1u : 0u) << c.w << "x" << c.h;
  }
  EXPECT_EQ(regions().back(), (CaptureRegion{200, 200, 31, 21}));

  // Escape in the middle of a drag; the release that follows meets no selector.
  open_selector();
  ASSERT_TRUE(selector_ready());
  move(100, 100);
  button(true);
  move(400, 400);
  key(XK_Escape);
  EXPECT_TRUE(eventually([&] { return !selector_open(); }));
  button(false);
  tk_->pump(100);
  EXPECT_EQ(regions().size(), 1u);

  // No callback: a release just closes.
  open_selector(false);
  ASSERT_TRUE(selector_ready());
  drag(100, 100, 400, 400);
  EXPECT_TRUE(eventually([&] { return !selector_open(); }));
  EXPECT_TRUE(log().empty());
}

}  // namespace

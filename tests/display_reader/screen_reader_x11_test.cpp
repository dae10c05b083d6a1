// The reader on a real X server: the grabber against windows of known colour and place, and
// recognition by Tesseract of a chat box drawn by Tk.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>

#include "display_reader/chat_ocr_reader.h"
#include "display_reader/windows_ocr.h"
#include "support/chat_window.h"
#include "support/services.h"

namespace {

using qv::json;
using qv::display_reader::Image;
using qv::display_reader::ScreenChatOcrReader;
using Lines = std::vector<std::string>;

// Builds the region object that capture_region_image and scan_region take. The 64-bit fields let a
// test pass an offset no int could hold, such as INT64_MAX - 10, where adding the width of 64
// would overflow.
json rect(int64_t left, int64_t top, int64_t width, int64_t height) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

// An override-redirect window of one colour at a fixed root position, on the test's own connection.
class ColourWindow {
 public:
  // Returns once the window has been exposed, so a grab made right afterwards finds its colour.
  // Without a display, d_ stays null and win_ stays 0, which ok() reports and the destructor
  // respects.
  ColourWindow(int x, int y, unsigned w, unsigned h, unsigned long pixel) : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    XSetWindowAttributes a{};
    // Keeps a window manager from moving or framing the window, so root coordinates in the tests
    // match x and y exactly.
    a.override_redirect = True;
    a.background_pixel = pixel;
    // Must be selected before mapping: the blocking XWindowEvent below waits for this event and
    // would otherwise never return.
    a.event_mask = ExposureMask;
    win_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d_, win_);
    XEvent ev;
    XWindowEvent(d_, win_, ExposureMask, &ev);  // mapped and painted with its background
    XSync(d_, False);
  }
  ~ColourWindow() {
    if (!d_) return;
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

 private:
  Display* d_;
  Window win_ = 0;
};

// For tests that only capture: reaching recognition throws instead of passing unnoticed.
ScreenChatOcrReader::OcrFn no_ocr() {
  return [](const Image&) -> Lines { throw std::logic_error("no recognition here"); };
}

TEST(ScreenGrabX11, GrabsRootPixelsAsRgb) {
  QV_REQUIRE_SERVICE("x11");
  // Red 0x10, green 0x20 and blue 0x30 all differ, so swapped channels would show up below.
  ColourWindow w(300, 200, 64, 32, 0x102030);
  ASSERT_TRUE(w.ok());
  ScreenChatOcrReader reader(no_ocr());
  auto frame = reader.capture_region_image(rect(300, 200, 64, 32));
  ASSERT_TRUE(frame);
  const Image& img = frame->first;
  EXPECT_EQ(img.width, 64);
  EXPECT_EQ(img.height, 32);
  ASSERT_EQ(img.channels, 3);
  for (size_t i = 0; i < img.bytes.size(); i += 3) {
    ASSERT_EQ(img.bytes[i], 0x10) << i;
    ASSERT_EQ(img.bytes[i + 1], 0x20) << i;
    ASSERT_EQ(img.bytes[i + 2], 0x30) << i;
  }
  EXPECT_EQ(frame->second.size(), 40u);
}

TEST(ScreenGrabX11, RectanglesOutsideTheRootGiveNoFrameAndLeaveTheGrabberUsable) {
  QV_REQUIRE_SERVICE("x11");
  ScreenChatOcrReader reader(no_ocr());
  // The test display is 1280 wide; the root starts at 0,0.
  EXPECT_EQ(reader.capture_region_image(rect(1250, 0, 64, 32)), std::nullopt);
  EXPECT_EQ(reader.capture_region_image(rect(-10, 0, 64, 32)), std::nullopt);
  EXPECT_EQ(reader.capture_region_image(rect(0, 1000, 64, 32)), std::nullopt);
  // Adding 64 to this left edge exceeds INT64_MAX, so a plain left + width bounds check would
  // overflow.
  EXPECT_EQ(reader.capture_region_image(rect(INT64_MAX - 10, 0, 64, 32)), std::nullopt);
  // 1216 + 64 = 1280 and 992 + 32 = 1024, so this rectangle ends exactly on the far edges. Using
  // the same reader shows that the refusals above left it working.
  EXPECT_TRUE(reader.capture_region_image(rect(1216, 992, 64, 32)));
}

TEST(ScreenGrabX11, NoDisplayGivesNoFrame) {
  QV_REQUIRE_SERVICE("x11");
  // This style starts the test binary afresh for the child, and unsetting DISPLAY there leaves the
  // parent's environment alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        ScreenChatOcrReader reader(no_ocr());
        std::_Exit(reader.capture_region_image(rect(0, 0, 64, 32)) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Real recognition by a Tesseract engine for Turkish (then English), made fresh for the test.
class TesseractReading : public ::testing::Test {
 protected:
  TesseractReading()
      : facility_(qv::win::make_tesseract_ocr({.profile_languages = std::vector<std::string>{"tr"}, .tessdata_dir = std::nullopt})),
        scope_(*facility_) {
    // Any engine left by an earlier test is dropped, so the next recognition makes one from this
    // facility.
    delete qv::display_reader::detail::CACHED_OCR_ENGINE.exchange(nullptr);
  }
  // The body runs before the members are destroyed, so the engine goes while its facility still
  // exists.
  ~TesseractReading() override { delete qv::display_reader::detail::CACHED_OCR_ENGINE.exchange(nullptr); }

 private:
  // Declared before scope_, which refers to it: built first, destroyed last.
  std::unique_ptr<qv::win::OcrFacility> facility_;
  qv::win::ScopedOcrOverride scope_;
};

TEST_F(TesseractReading, ChatBoxLinesAreReadOnceEachAndNewOnesAlone) {
  QV_REQUIRE_SERVICE("x11");
  ASSERT_TRUE(qv::win::LoadOcrRuntime());
  qv::test::ChatWindow box("420x100+200+300", {"[TEAM] Ahmet: rush B \u015Fimdi", "[ALL] Nova: gg wp"});
  ASSERT_TRUE(box.wait_ready());

  std::atomic<int> recognitions{0};
  ScreenChatOcrReader reader([&](const Image& img) {
    ++recognitions;
    return qv::display_reader::run_windows_ocr(img);
  });
  const json region = rect(200, 300, 420, 100);
  EXPECT_EQ(reader.scan_region(region), (Lines{"[TEAM] Ahmet: rush B \u015Fimdi", "[ALL] Nova: gg wp"}));
  // Taken as a baseline instead of a fixed number, because the reader recognises a second,
  // thresholded image when the first one yields no line.
  const int after_first = recognitions.load();
  // The frame has not changed, so no line is new and, as the count shows, no recognition runs.
  EXPECT_EQ(reader.scan_region(region), Lines{});
  EXPECT_EQ(recognitions.load(), after_first);
  // Forcing an unchanged frame gives its last line again, not the whole box.
  EXPECT_EQ(reader.scan_region(region, {.force_all = true}), Lines{"[ALL] Nova: gg wp"});

  const std::string digest = reader.capture_region_image(region)->second;
  box.append("[TEAM] Ece: flank sol");
  ASSERT_TRUE(box.wait_ready());
  EXPECT_NE(reader.capture_region_image(region)->second, digest);
  // The two older lines are still on screen but were already reported, so only the appended one
  // comes back.
  EXPECT_EQ(reader.scan_region(region), Lines{"[TEAM] Ece: flank sol"});
}

}  // namespace

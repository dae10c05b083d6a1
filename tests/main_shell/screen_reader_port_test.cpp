// The bridge's default screen-reader port is the real reader: its scans grab through the screen
// grabber and recognise through the OCR facility, and its reset empties the reader's history.
#include <gtest/gtest.h>

#include "display_reader/windows_ocr.h"
#include "main_shell/bridge_ports.h"
#include "platform/screen_grab.h"
#include "support/fake_ocr.h"

namespace {

using qv::json;

// Every grab returns a picture of the asked size with all bytes at 40, so two scans of one region
// see identical frames. The count sits in the grabber, not in the instance, so it adds up over
// however many instances the reader opens.
class FlatGrabber : public qv::win::ScreenGrabber {
 public:
  struct Instance : qv::win::ScreenGrabInstance {
    explicit Instance(FlatGrabber& g) : owner(g) {}
    qv::win::ScreenShot grab(int64_t, int64_t, int64_t width, int64_t height) override {
      ++owner.grabs;
      const int w = static_cast<int>(width);
      const int h = static_cast<int>(height);
      return {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 40)};
    }
    FlatGrabber& owner;
  };
  bool loaded() const override { return true; }
  std::unique_ptr<qv::win::ScreenGrabInstance> open() override { return std::make_unique<Instance>(*this); }
  int grabs = 0;
};

TEST(ScreenReaderPort, DefaultPortScansAndResetsTheReader) {
  FlatGrabber grabber;
  qv::win::ScopedScreenGrabberOverride grab_scope(grabber);
  qv::test::FakeOcr ocr;
  qv::win::ScopedOcrOverride ocr_scope(ocr);
  // The engine pointer is shared by the whole process. Taking it out and deleting it keeps an
  // engine cached earlier from being used here instead of one from the fake.
  delete qv::display_reader::detail::CACHED_OCR_ENGINE.exchange(nullptr);
  ocr.set_lines({"[ALL] Nova: rush b now", "[TEAM] Ece: save guns", "[TEAM] Ece: hold mid"});

  auto port = qv::main_shell::default_bridge_ports().make_screen_ocr();
  const json region = {{"x", 10}, {"y", 20}, {"w", 300}, {"h", 60}};
  // The limit of 2 keeps the last two of the three lines, in screen order.
  EXPECT_EQ(port->scan_region(region, false, 2),
            (std::vector<std::string>{"[TEAM] Ece: save guns", "[TEAM] Ece: hold mid"}));
  EXPECT_EQ(port->scan_region(region, false, 4), std::vector<std::string>{});  // unchanged frame
  port->reset();
  // The picture is still the same; it is read again only because the reset dropped the remembered
  // frame. That gives three grabs but two recognitions, as the unchanged frame was never
  // recognised.
  EXPECT_EQ(port->scan_region(region, false, 1), std::vector<std::string>{"[TEAM] Ece: hold mid"});
  EXPECT_EQ(grabber.grabs, 3);
  EXPECT_EQ(ocr.recognitions(), 2);
  delete qv::display_reader::detail::CACHED_OCR_ENGINE.exchange(nullptr);
}

}  // namespace

/*
 * Checks how run_windows_ocr turns an Image into text lines through an engine that is made on
 * first use and then cached for the whole process. Each test scripts a FakeOcr that stands in for
 * the real facility, makes calls, and reads back the fake's counters, languages and last bitmap.
 * Because the cache outlives a test, the fixture empties it on both sides; a test that needs
 * creation to happen again empties it by hand.
 */
#include "display_reader/windows_ocr.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/fake_ocr.h"

namespace {

using qv::display_reader::_get_cached_ocr_engine;
using qv::display_reader::Image;
using qv::display_reader::run_windows_ocr;
namespace detail = qv::display_reader::detail;

// A fake facility in place and an empty engine cache for each test (the cache is process-wide
// and never emptied outside tests).
class WindowsOcr : public ::testing::Test {
 protected:
  // exchange hands over the old pointer and leaves null behind; deleting null does nothing, so an
  // empty cache needs no check.
  WindowsOcr() : scope_(fake) { delete detail::CACHED_OCR_ENGINE.exchange(nullptr); }
  // An engine made by this test's fake must not be found by the next test, after that fake is
  // gone.
  ~WindowsOcr() override { delete detail::CACHED_OCR_ENGINE.exchange(nullptr); }

  qv::test::FakeOcr fake;
  // Two pixels in one row: 2 * 1 * 3 = 6 bytes.
  Image rgb{2, 1, 3, {1, 2, 3, 4, 5, 6}};

 private:
  qv::win::ScopedOcrOverride scope_;
};

TEST_F(WindowsOcr, LinesComeBackAsTheEngineReportsThem) {
  // The blank and the repeated line must survive, since dropping lines is the chat reader's work,
  // not this function's.
  fake.set_lines({"[TEAM] a: hi", "", "gg", "gg"});
  EXPECT_EQ(run_windows_ocr(rgb), (std::vector<std::string>{"[TEAM] a: hi", "", "gg", "gg"}));
  fake.set_lines({});
  EXPECT_EQ(run_windows_ocr(rgb), std::vector<std::string>{});
  EXPECT_EQ(fake.creations(), 1);  // one engine for every call
  EXPECT_EQ(fake.recognitions(), 2);
}

TEST_F(WindowsOcr, BitmapIsRgba8WithOpaqueAlphaForRgbAndUnchangedRgba) {
  run_windows_ocr(rgb);
  auto bmp = fake.last_bitmap();
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->PixelFormat(), qv::win::BitmapPixelFormat::Rgba8);
  EXPECT_EQ(bmp->PixelWidth(), 2);
  EXPECT_EQ(bmp->PixelHeight(), 1);
  EXPECT_EQ(bmp->pixels(), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

  // Two pixels with alpha 6 and 2, which must not be forced to 255.
  run_windows_ocr(Image{1, 2, 4, {9, 8, 7, 6, 5, 4, 3, 2}});
  EXPECT_EQ(fake.last_bitmap()->pixels(), (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2}));
  // A single grey value is copied to all three colours: 42 becomes 42, 42, 42, 255.
  run_windows_ocr(Image{1, 1, 1, {42}});
  EXPECT_EQ(fake.last_bitmap()->pixels(), (std::vector<uint8_t>{42, 42, 42, 255}));
}

TEST_F(WindowsOcr, MissingRuntimeGivesNothingAndTriesNoEngine) {
  fake.runtime_present = false;
  fake.set_lines({"x"});
  EXPECT_TRUE(run_windows_ocr(rgb).empty());
  EXPECT_EQ(fake.creations(), 0);
  EXPECT_EQ(detail::CACHED_OCR_ENGINE.load(), nullptr);
}

TEST_F(WindowsOcr, WithoutProfileRecognizerTheFirstInstalledLanguageIsUsed) {
  fake.profile_recognizer = false;
  fake.set_installed({"eng", "tur"});
  fake.set_lines({"ok"});
  EXPECT_EQ(run_windows_ocr(rgb), std::vector<std::string>{"ok"});
  EXPECT_EQ(fake.created_for(), std::vector<std::string>{"eng"});
}

TEST_F(WindowsOcr, NoEngineIsNotRememberedAndOneIsMadeOnceALanguageAppears) {
  fake.profile_recognizer = false;
  fake.set_lines({"ok"});
  // A null result must not be cached, or the language installed below would never be tried.
  EXPECT_TRUE(run_windows_ocr(rgb).empty());
  EXPECT_EQ(_get_cached_ocr_engine(), nullptr);
  fake.set_installed({"tur"});
  EXPECT_EQ(run_windows_ocr(rgb), std::vector<std::string>{"ok"});
  EXPECT_EQ(fake.created_for(), std::vector<std::string>{"tur"});
}

TEST_F(WindowsOcr, TwoFirstCallsAtOnceMakeOneEngine) {
  fake.hold();
  auto first = std::async(std::launch::async, [] { return _get_cached_ocr_engine(); });
  fake.wait_until_held_call();  // the first call is inside creation, holding the lock
  auto second = std::async(std::launch::async, [] { return _get_cached_ocr_engine(); });
  // Gives the second call time to reach the lock. If it starts later it finds the finished engine,
  // so slow timing weakens the test but cannot fail it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  fake.release();
  qv::win::OcrEngine* a = first.get();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(second.get(), a);
  EXPECT_EQ(fake.creations(), 1);
}

TEST_F(WindowsOcr, RecognitionErrorsGiveNothingCreationErrorsReachTheCaller) {
  fake.set_lines({"x"});
  fake.recognize_throws = true;
  EXPECT_TRUE(run_windows_ocr(rgb).empty());
  // The failed recognition did not spoil the cached engine, which now answers normally.
  fake.recognize_throws = false;
  EXPECT_EQ(run_windows_ocr(rgb), std::vector<std::string>{"x"});

  // Creation runs only with an empty cache, so the engine has to go before create_throws can
  // matter.
  delete detail::CACHED_OCR_ENGINE.exchange(nullptr);
  fake.create_throws = true;
  EXPECT_THROW(run_windows_ocr(rgb), std::runtime_error);
  // A malformed image is refused before recognition, as a conversion error.
  fake.create_throws = false;
  // A 2 x 2 image of 3 channels needs 12 bytes and gets 3.
  EXPECT_THROW(run_windows_ocr(Image{2, 2, 3, {1, 2, 3}}), std::invalid_argument);
}

}  // namespace

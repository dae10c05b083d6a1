// The toast's banner geometry and the cuts of long texts (code points, not bytes).
#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"
#include "hud_panes/subtitle_toast.h"

namespace {

namespace hp = qv::hud_panes;

TEST(SubtitleToastLayout, WidthWrapAndPlaceFollowTheScreen) {
  struct Case {
    int screen_w, w, wrap, x;
  };
  for (const Case& c :
       {Case{1920, 1100, 1052, 410}, Case{1280, 793, 745, 243}, Case{1024, 640, 592, 192}, Case{600, 640, 592, 0}}) {
    const hp::ToastLayout l = hp::toast_layout(c.screen_w);
    EXPECT_EQ(l.width, c.w) << c.screen_w;
    EXPECT_EQ(l.wrap, c.wrap) << c.screen_w;
    EXPECT_EQ(l.x, c.x) << c.screen_w;
  }
  EXPECT_EQ(hp::toast_height(20, 1080), 66);
  EXPECT_EQ(hp::toast_height(700, 1080), 486);
  EXPECT_EQ(hp::toast_height(120, 1080), 120);
}

std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(SubtitleToastLayout, LongTextsAreCutByCodePointsWithAnEllipsis) {
  const std::string emoji = "\xF0\x9F\x8E\xAF";
  EXPECT_EQ(hp::toast_cut(repeat("a", 240), 240), repeat("a", 240));
  EXPECT_EQ(hp::toast_cut(repeat("a", 241), 240), repeat("a", 237) + "\u2026");
  EXPECT_EQ(hp::toast_cut(repeat(emoji, 360), 360), repeat(emoji, 360));
  const std::string cut = hp::toast_cut(repeat(emoji, 361), 360);
  EXPECT_EQ(cut, repeat(emoji, 357) + "\u2026");
  EXPECT_EQ(qv::utf8_length(cut), 358u);
  // A space at the 237th code point goes, with the white space right before it.
  const std::string spaced = repeat("b", 234) + " \t " + repeat("c", 10);
  EXPECT_EQ(hp::toast_cut(spaced, 240), repeat("b", 234) + "\u2026");
}

}  // namespace

#include <gtest/gtest.h>

#include "display_reader/chat_ocr_reader.h"
#include "display_reader/ocr_tables.h"

namespace {

using qv::display_reader::Image;
using qv::display_reader::ScreenChatOcrReader;

TEST(OcrLineFilter, KeepsWhatReadsAsChat) {
  struct Case {
    std::string raw;
    std::optional<std::string> kept;  // nullopt: dropped
  };
  const std::vector<Case> cases = {
      {"  [TEAM]   Ahmet:  rush B\t\u015Fimdi  ", "[TEAM] Ahmet: rush B \u015Fimdi"},
      {"push to\nmid now", "push to mid now"},
      {"gg", std::nullopt},                      // shorter than 3
      {"1hp", "1hp"},                            // a callout word: two letters are enough
      {"KO\u015E", "KO\u015E"},                  // in the set once lower-cased
      {"abc", std::nullopt},                     // three letters, not a callout word
      {"hello", std::nullopt},                   // a lone token without a colon
      {"go now", "go now"},                      // two words, five letters
      {"ab:cd", "ab:cd"},                        // one token with a colon
      {"12:34", std::nullopt},                   // digits pass the set test but hold no letter
      {"??? !!", std::nullopt},                  // nothing of the set
      {"\u03B1\u03B2\u03B3 \u03B4\u03B5", std::nullopt},  // Greek is outside the set
      {"Qv PaRlIvO overlay", std::nullopt},      // an own caption in any case
      {"\u00C7EV\u0130R & YAYINLA now", std::nullopt},
      {"canl\u0131 \u00E7eviri", "canl\u0131 \u00E7eviri"},  // "i" upper-cases to "I", not the marker's "İ"
      {"[TEAM] Ahmet: k", std::nullopt},         // a chat line with a one-character message
      {"[TEAM] Ahmet: ok", "[TEAM] Ahmet: ok"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = ScreenChatOcrReader::_filter_ocr_lines({c.raw});
    if (c.kept) {
      EXPECT_EQ(out, std::vector<std::string>{*c.kept}) << c.raw;
    } else {
      EXPECT_TRUE(out.empty()) << c.raw << " -> " << (out.empty() ? "" : out[0]);
    }
  }
}

TEST(OcrLineFilter, FirstOfEachSignatureWinsWithinOneCall) {
  EXPECT_EQ(ScreenChatOcrReader::_filter_ocr_lines(
                {"[ALL] Nova: nice shot", "push  to  mid", "[TEAM] Ece: nice shot", "push to mid", "Go mid now"}),
            (std::vector<std::string>{"[ALL] Nova: nice shot", "push to mid", "Go mid now"}));
}

TEST(OcrLineFilter, SignatureKeepsTheMessageInLowerCaseWords) {
  const std::string a36(36, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[TEAM] Ahmet: Rush B \u015Eimdi!", "rush b \u015Fimdi"},
      {"[ALL] Nova: Rush B \u015Eimdi", "rush b \u015Fimdi"},  // same message, other player
      {"Ahmet: GG, wp", "gg wp"},                               // a bare speaker
      {a36 + ": hello there", "hello there"},                   // 36-character prefix dropped
      {a36 + "a: hello there", a36 + "a hello there"},          // 37: signed whole
      {"???", "???"},
      {"Nova: ???", "nova: ???"},  // no word character in the message: the whole line
      {"snake_case OK", "snake_case ok"},
      {"  ", ""},
      {"", ""},
  };
  for (const auto& [line, sig] : cases) EXPECT_EQ(ScreenChatOcrReader::_chat_dedup_signature(line), sig) << line;
}

TEST(OcrLineFilter, ValidLineSetCoversItsAlphabets) {
  const auto& set = qv::display_reader::RE_VALID_OCR_LINE;
  EXPECT_TRUE(set.search(U"\u0439\u0451"));   // Cyrillic й ё
  EXPECT_TRUE(set.search(U"\u0141\u017C"));   // Polish Ł ż
  EXPECT_TRUE(set.search(U"x \u011Fa"));      // two in a row after a gap
  EXPECT_FALSE(set.search(U"a b c"));         // never two in a row
  EXPECT_FALSE(set.search(U"\u00C4\u00C9"));  // Ä and É are outside
}

// The OCR function as a spy: it answers the enhanced image with `first` and any later one
// with `second`, and keeps what it was shown.
struct SpyOcr {
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::vector<Image> seen;
  ScreenChatOcrReader::OcrFn fn() {
    return [this](const Image& img) {
      seen.push_back(img);
      return seen.size() == 1 ? first : second;
    };
  }
};

bool black_and_white(const Image& img) {
  for (uint8_t v : img.bytes) {
    if (v != 0 && v != 255) return false;
  }
  return true;
}

Image grey_frame() { return Image{40, 20, 3, std::vector<uint8_t>(40 * 20 * 3, 90)}; }

TEST(ExtractLines, EnhancedImageFirstThresholdOnlyWhenNothingIsKept) {
  {
    SpyOcr spy{{"[ALL] Nova: gg wp", "QV PARLIVO"}, {"never"}, {}};
    ScreenChatOcrReader reader(spy.fn());
    EXPECT_EQ(reader.extract_lines_from_image(grey_frame()), std::vector<std::string>{"[ALL] Nova: gg wp"});
    ASSERT_EQ(spy.seen.size(), 1u);  // no threshold image made or recognised
    EXPECT_EQ(spy.seen[0].width, 80);
  }
  {
    SpyOcr spy{{"QV PARLIVO", "gg"}, {"push to mid", "QV ORVANTA"}, {}};
    ScreenChatOcrReader reader(spy.fn());
    EXPECT_EQ(reader.extract_lines_from_image(grey_frame()), std::vector<std::string>{"push to mid"});
    ASSERT_EQ(spy.seen.size(), 2u);
    EXPECT_TRUE(black_and_white(spy.seen[1]));
    EXPECT_EQ(spy.seen[1].width, 80);
  }
  {
    SpyOcr spy{{}, {}, {}};
    ScreenChatOcrReader reader(spy.fn());
    EXPECT_TRUE(reader.extract_lines_from_image(grey_frame()).empty());
    EXPECT_EQ(spy.seen.size(), 2u);
  }
}

}  // namespace

// The four transcript and chat-line filters, one table of cases each, and their shared
// normalisation.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/similarity.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "main_shell/text_filters.h"

namespace ms = qv::main_shell;
using Opt = std::optional<std::string>;

namespace {

struct OneText {
  Opt text;
  bool expected;
};

struct Pair {
  Opt original;
  Opt translated;
  bool expected;
};

struct Targeted {
  Opt text;
  Opt target;
  bool expected;
};

std::string label(const Opt& t) { return t ? "\"" + *t + "\"" : "<absent>"; }

std::optional<std::string_view> view(const Opt& t) {
  if (!t) return std::nullopt;
  return std::string_view(*t);
}

}  // namespace

TEST(FilterNormalisation, DotlessCapitalPunctuationAndSpaces) {
  EXPECT_EQ(ms::normalize_filter_text("  Thanks  for WATCHING!!! "), "thanks for watching");
  EXPECT_EQ(ms::normalize_filter_text("Sous-titres"), "sous titres");
  EXPECT_EQ(ms::normalize_filter_text("İZLEDİĞİNİZ İÇİN TEŞEKKÜR!"), "izlediğiniz için teşekkür");
  EXPECT_EQ(ms::normalize_filter_text("?!... ·"), "");
  EXPECT_EQ(ms::normalize_filter_text(std::nullopt), "");
  // Combining marks are no word characters; other scripts' digits are.
  EXPECT_EQ(ms::normalize_filter_text("e\u0301t\u00e9 \u0663_x"), "e t\u00e9 \u0663_x");
}

TEST(FilterNormalisation, OnePassAgreesWithReplaceLowerAndSplit) {
  const std::vector<std::string> alphabet = {"I", "\u0130", "\u0131", "A", "\u015e", "\u00dc", "\u00df", "\u03a3",
                                             "\u039f", "\u0301", " ", "\t", "\u3000", "!", "-", "_", "\u0663", "\xff"};
  std::mt19937 rng(52);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 10); k > 0; --k) text += alphabet[rng() % alphabet.size()];
    std::string dotless;
    for (char32_t cp : qv::utf8_to_utf32(text)) dotless += qv::utf32_to_utf8(std::u32string(1, cp == U'\u0130' ? U'i' : cp));
    std::string spaced;
    for (char32_t cp : qv::utf8_to_utf32(qv::py_lower(dotless))) {
      spaced += qv::py_is_word_char(cp) ? qv::utf32_to_utf8(std::u32string(1, cp)) : " ";
    }
    std::string expected;
    for (const std::string& w : qv::py_split(spaced)) expected += (expected.empty() ? "" : " ") + w;
    ASSERT_EQ(ms::normalize_filter_text(text), expected) << testing::PrintToString(text);
  }
}

TEST(HallucinationFilter, Cases) {
  const OneText cases[] = {
      {"Thanks for watching!", true},
      {"Sous-titres réalisés par la communauté", true},
      {"오늘 가자고 했잖아", true},  // a substring, not a whole word
      {"İZLEDİĞİNİZ İÇİN TEŞEKKÜR!", true},
      {"Продолжение следует...", true},
      {"", false},
      {std::nullopt, false},
      {"!!! ...", false},
      {"rush B, they are on site", false},
      {"\xFF" "thanks\xC0" "for watching", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::_is_whisper_hallucination_text(view(c.text)), c.expected) << label(c.text);
}

TEST(UnchangedTranslationFilter, Cases) {
  const std::string eleven = "abcdefghijk";
  const std::string ab100 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "ab";
    return s;
  }();
  const Pair cases[] = {
      {"", "   ", true},
      {std::nullopt, std::nullopt, true},
      {"hello", "Bonjour [Same_Lang]", true},
      {"", "merhaba", false},
      {"   ", "merhaba", false},
      {"Rush B now!", "rush b now", true},
      {"[TEAM] Ali: gg", "[ALL] Veli: gg", true},
      {"Ali: hadi gidelim", "Mehmet: hadi gidelim", true},  // bare senders
      {"[TEAM] gg", "[ALL] gg", true},
      {"TEAM] push now", "push now", true},  // a badge remnant left by the recognition
      {"hello there", "?!", true},
      {"?!", "hello there", false},
      {"rush b", "b'ye koşun", false},
      {"[TEAM] ali: gg \xC0", "GG!", true},  // an invalid byte separates like punctuation
      // 2 * 11 / (12 + 13) is exactly 0.88, which counts as unchanged; one fewer match does not.
      {eleven + "x", eleven + "yz", true},
      {eleven.substr(0, 10) + "qx", eleven.substr(0, 10) + "ryz", false},
      // The translation (second operand) has 200 code points: its popular letters are no match
      // anchors, so nothing matches.
      {"x" + ab100, ab100, false},
      // With 199 code points in the translation the rule stays off, whatever the source's length.
      {"x" + ab100, ab100.substr(0, 199), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ms::_is_same_lang_or_unchanged_translation(view(c.original), view(c.translated)), c.expected)
        << label(c.original) << " / " << label(c.translated);
  }
}

// Lines with no chat structure, so each body is its line: the answer must be the plain full
// ratio of the normalised lines, whatever bound or early stop decides it. Pairs differ in a few
// words so that ratios fall on both sides of 0.88, at lengths on both sides of 200.
TEST(UnchangedTranslationFilter, ShortcutsAgreeWithTheFullRatio) {
  const std::vector<std::string> words = {"rush", "site", "şurada", "kişi", "var", "dikkat", "edin", "lütfen",
                                          "gel", "push", "bomba", "ÇIK", "öldüm", "wait", "door", "—", "ğ!",
                                          "ДА", "谢谢", "a", "go-go", "x", "", "İzle"};
  std::mt19937 rng(5);
  int unchanged = 0, changed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string source, translated;
    const int count = 1 + static_cast<int>(rng() % (round % 4 == 0 ? 70 : 14));
    for (int k = 0; k < count; ++k) {
      const std::string& word = words[rng() % words.size()];
      source += word + " ";
      translated += (rng() % 9 == 0 ? words[rng() % words.size()] : word) + (rng() % 7 == 0 ? ", " : " ");
    }
    const std::string a = ms::normalize_filter_text(source), b = ms::normalize_filter_text(translated);
    const bool expected = b.empty() || (!a.empty() && (a == b || qv::similarity_ratio(a, b) >= 0.88));
    const bool answer = ms::_is_same_lang_or_unchanged_translation(source, translated);
    ASSERT_EQ(answer, expected) << source << " / " << translated;
    (answer ? unchanged : changed) += 1;
  }
  EXPECT_GT(unchanged, 100);
  EXPECT_GT(changed, 100);
}

TEST(OwnInterfaceFilter, Cases) {
  const OneText cases[] = {
      {"Bulut AI", true},
      {"BULUT AL", true},
      {"kendi anahtarin", true},
      {"Kendi Anahtarın", true},
      {"Ücretsiz · Jargon", true},
      {"ucretsiz jargon", true},
      {"Hızlı Callout", true},
      {"hizli callout", true},
      {"Welcome to QV PARLIVO overlay", true},
      {"[TEAM] ali: ücretsiz jargon burada", true},
      {"bulut ai ile çeviri yaptım", false},
      {"Hızlı Callout · AI", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::_is_own_ui_ocr_noise(view(c.text)), c.expected) << label(c.text);
}

TEST(AlreadyTargetLanguageFilter, Cases) {
  const Targeted cases[] = {
      {"", "tr", true},
      {"   ", "tr", true},
      {std::nullopt, std::nullopt, true},
      {"...!!", "tr", true},
      {"привет", "tr", false},
      {"γεια", "tr", false},
      {"مرحبا", "tr", false},
      {"ありがとう", "tr", false},
      {"好的 ok", "tr", false},
      {"안녕", "tr", false},
      {"şurada", "tr", true},
      {"tamam", "tr", true},
      {"tamam ben de gidiyorum", "tr", false},  // four tokens, one table word, no Turkish letter
      {"tamam ben geldim", "tr", true},         // three tokens
      {"selam dikkat et buraya gelmeyin", "tr", true},  // two table words
      {"go left now", "tr", false},
      {"şurada wait", "tr", false},  // a Turkish-only letter, but an English table word too
      {"öldüm tek", "tr", true},
      {"öldüm you", "tr", false},
      {"TR-tr tamam", "Türkçe", true},  // the target goes through the language normaliser
      {"wait here guys", "en", true},
      {"WAIT HERE GUYS!", "en-US", true},
      {"wait here tamam", "en", false},
      {"wait", "en", false},
      {"wait here güys", "en", false},
      {"wait here guys", "de", false},
      {"tamam", "de", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ms::_is_already_target_language(view(c.text), view(c.target)), c.expected)
        << label(c.text) << " -> " << label(c.target);
  }
}

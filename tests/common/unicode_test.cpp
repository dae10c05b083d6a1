#include "common/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <random>
#include <stdexcept>

#include "common/utf8.h"

namespace {

using Pieces = std::vector<std::string>;

TEST(Unicode, SpaceIsExactlyPythonsTwentyNineCodePoints) {
  // Python: [c for c in range(0x110000) if chr(c).isspace()]
  const std::u32string expected = U"\t\n\v\f\r\x1C\x1D\x1E\x1F \x85\xA0\u1680"
                                  U"\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A"
                                  U"\u2028\u2029\u202F\u205F\u3000";
  std::u32string found;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
    if (qv::py_is_space(cp)) found.push_back(cp);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(found.size(), 29u);
}

TEST(Unicode, WordCharactersAreLettersNumbersAndUnderscore) {
  // Expected values from Python's re.match(r"\w", ch).
  const struct {
    char32_t cp;
    bool word;
  } cases[] = {
      {U'a', true},      {U'Z', true},      {U'7', true},      {U'_', true},     {U'-', false},
      {U' ', false},     {0x00B2, true},    {0x00BD, true},    {0x216B, true},   {0x0663, true},
      {0x3007, true},    {0x4E00, true},    {0x00AA, true},    {0x02B0, true},   {0x0130, true},
      {0x0301, false},   {0x200B, false},   {0x1F600, false},  {0x110000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::py_is_word_char(c.cp), c.word) << std::hex << uint32_t(c.cp);
}

TEST(Unicode, StripFamily) {
  EXPECT_EQ(qv::py_strip("\xC2\xA0" "2\xE3\x80\x80"), "2");  // U+00A0 and U+3000
  EXPECT_EQ(qv::py_strip("\xE2\x80\x8B" "x "), "\xE2\x80\x8B" "x");  // U+200B is not white space
  EXPECT_EQ(qv::py_lstrip("  \xE2\x80\xA8hi\xE3\x80\x80 "), "hi\xE3\x80\x80 ");
  EXPECT_EQ(qv::py_rstrip("  hi\xE3\x80\x80 "), "  hi");
  EXPECT_EQ(qv::py_strip(" \t\n "), "");
  EXPECT_EQ(qv::py_strip(""), "");
  // A character set is a set of code points, not of bytes: stripping "ş" must not eat "ç",
  // which shares its first byte.
  EXPECT_EQ(qv::py_strip("xxhixyx", "xy"), "hi");
  EXPECT_EQ(qv::py_strip("\xC5\x9F" "a\xC5\x9F\xC5\x9F", "\xC5\x9F"), "a");
  EXPECT_EQ(qv::py_strip("\xC3\xA7" "a", "\xC5\x9F"), "\xC3\xA7" "a");
  EXPECT_EQ(qv::py_lstrip("[ab]", "[]"), "ab]");
  EXPECT_EQ(qv::py_rstrip("[ab]", "[]"), "[ab");
  EXPECT_EQ(qv::py_strip("  a  ", ""), "  a  ");
  // Invalid bytes come back as U+FFFD, never as a cut sequence.
  EXPECT_EQ(qv::py_strip(" \xFF "), "\xEF\xBF\xBD");
}

TEST(Unicode, SplitOnWhiteSpaceRuns) {
  // Python: "  a\u00a0b\u3000c\u200bd\te\n".split()
  EXPECT_EQ(qv::py_split("  a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\x8B" "d\te\n"),
            (Pieces{"a", "b", "c\xE2\x80\x8B" "d", "e"}));
  EXPECT_EQ(qv::py_split(""), Pieces{});
  EXPECT_EQ(qv::py_split(" \r\n "), Pieces{});
}

TEST(Unicode, SplitOnSeparator) {
  EXPECT_EQ(qv::py_split("a,b,,c", ",", 2), (Pieces{"a", "b", ",c"}));
  EXPECT_EQ(qv::py_split(",a,", ","), (Pieces{"", "a", ""}));
  EXPECT_EQ(qv::py_split("", ","), (Pieces{""}));
  EXPECT_EQ(qv::py_split("a::b", "::", 0), (Pieces{"a::b"}));
  EXPECT_EQ(qv::py_split("x\xC3\xA7y", "\xC3\xA7"), (Pieces{"x", "y"}));
  EXPECT_THROW(qv::py_split("abc", ""), std::invalid_argument);
}

TEST(Unicode, CaseMappingUsesRootLocaleAndFullMappings) {
  const struct {
    const char* in;
    std::string (*op)(std::string_view);
    const char* out;
  } cases[] = {
      {"\xC4\xB0stanbul I\xC5\x9EIK", qv::py_lower, "i\xCC\x87stanbul i\xC5\x9Fik"},  // İ -> i U+0307, I -> i
      {"istanbul \xC4\xB1i", qv::py_upper, "ISTANBUL II"},                              // ı -> I, i -> I
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", qv::py_lower, "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final ς
      {"Stra\xC3\x9F" "e", qv::py_casefold, "strasse"},
      {"Stra\xC3\x9F" "e", qv::py_upper, "STRASSE"},
      {"\xEF\xAC\x81", qv::py_upper, "FI"},  // ﬁ ligature
      {"", qv::py_lower, ""},
      {"\xF0\x9F\x98\x80 OK", qv::py_lower, "\xF0\x9F\x98\x80 ok"},
      {"A\xFF", qv::py_lower, "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.op(c.in), c.out) << c.in;
  EXPECT_EQ(qv::utf8_length(qv::py_lower("\xC4\xB0")), 2u);
}

TEST(Unicode, CaseMappingGrowsPastFirstBufferGuess) {
  // Each ΐ (U+0390) upper-cases to three code points: the output outgrows 1.5x the input.
  std::string in;
  for (int i = 0; i < 200; ++i) in += "\xCE\x90";
  const std::string up = qv::py_upper(in);
  EXPECT_EQ(qv::utf8_length(up), 600u);
  EXPECT_EQ(up.substr(0, 6), "\xCE\x99\xCC\x88\xCC\x81");
}

TEST(Unicode, CaseMappingIgnoresTheProcessLocale) {
  UErrorCode err = U_ZERO_ERROR;
  const std::string saved = uloc_getDefault();
  uloc_setDefault("tr_TR", &err);
  ASSERT_TRUE(U_SUCCESS(err));
  const std::string lower = qv::py_lower("I");
  const std::string upper = qv::py_upper("i");
  uloc_setDefault(saved.c_str(), &err);
  EXPECT_EQ(lower, "i");  // a Turkish tailoring would give dotless ı
  EXPECT_EQ(upper, "I");  // and dotted İ
}

// The byte-sliced strip and split and the UTF-8 case mapping against the plain forms they
// replace: decode everything, work on code points (UTF-16 for ICU), encode again.
std::string ref_strip(std::string_view text, bool left, bool right, const char* chars = nullptr) {
  const std::u32string cps = qv::utf8_to_utf32(text);
  const std::u32string set = chars ? qv::utf8_to_utf32(chars) : U"";
  auto drop = [&](char32_t cp) { return chars ? set.find(cp) != std::u32string::npos : qv::py_is_space(cp); };
  size_t first = 0, last = cps.size();
  while (left && first < last && drop(cps[first])) ++first;
  while (right && last > first && drop(cps[last - 1])) --last;
  return qv::utf32_to_utf8(std::u32string_view(cps).substr(first, last - first));
}

Pieces ref_split(std::string_view text) {
  Pieces out;
  std::u32string piece;
  for (char32_t cp : qv::utf8_to_utf32(text) + U" ") {
    if (!qv::py_is_space(cp)) {
      piece.push_back(cp);
    } else if (!piece.empty()) {
      out.push_back(qv::utf32_to_utf8(piece));
      piece.clear();
    }
  }
  return out;
}

std::string ref_case(std::string_view text, int op) {
  std::u16string src;
  for (char32_t cp : qv::utf8_to_utf32(text)) {
    if (cp < 0x10000) {
      src.push_back(static_cast<char16_t>(cp));
    } else {
      src.push_back(static_cast<char16_t>(0xD7C0 + (cp >> 10)));
      src.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    }
  }
  std::u16string dest(src.size() * 3 + 8, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  auto* out = reinterpret_cast<UChar*>(dest.data());
  const auto* in = reinterpret_cast<const UChar*>(src.data());
  const auto cap = static_cast<int32_t>(dest.size()), len = static_cast<int32_t>(src.size());
  int32_t n = op == 0 ? u_strToLower(out, cap, in, len, "", &err)
              : op == 1 ? u_strToUpper(out, cap, in, len, "", &err)
                        : u_strFoldCase(out, cap, in, len, U_FOLD_CASE_DEFAULT, &err);
  EXPECT_TRUE(U_SUCCESS(err));
  std::string utf8(static_cast<size_t>(n) * 3, '\0');
  int32_t written = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &written, out, n, &err);
  EXPECT_TRUE(U_SUCCESS(err));
  utf8.resize(static_cast<size_t>(written));
  return utf8;
}

TEST(Unicode, FastPathsAgreeWithDecodedReference) {
  // Context-sensitive sigma, growing mappings, Turkish letters, marks, white space of several
  // widths, an astral letter and invalid bytes, in random order.
  const std::vector<std::string> alphabet = {
      "a", "Z", "I", "i", " ", "\t", "'", ".", "_", "\xC4\xB0", "\xC4\xB1", "\xC5\x9E", "\xC3\x9C", "\xC3\x9F",
      "\xCE\xA3", "\xCF\x83", "\xCE\x9F", "\xCE\x90", "\xCC\x87", "\xCC\x81", "\xE2\x84\xAA", "\xEF\xAC\x81",
      "\xD5\x87", "\xD0\x96", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8", "\xC2\x85", "\xF0\x90\x90\x80",
      "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xFF", "\x80", "\xC4", "\xE2\x80", "\xED\xA0\x80"};
  std::mt19937 rng(20261227);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) text += alphabet[rng() % alphabet.size()];
    if (round % 3 == 0) text = "Abc " + text + " xY";  // mostly ASCII around the mix
    ASSERT_EQ(qv::py_strip(text), ref_strip(text, true, true)) << testing::PrintToString(text);
    ASSERT_EQ(qv::py_lstrip(text), ref_strip(text, true, false)) << testing::PrintToString(text);
    ASSERT_EQ(qv::py_rstrip(text), ref_strip(text, false, true)) << testing::PrintToString(text);
    // A set holding U+FFFD also strips the invalid bytes that read as it.
    const char* chars = "\xC5\x9E\xEF\xBF\xBD" "a";
    ASSERT_EQ(qv::py_strip(text, chars), ref_strip(text, true, true, chars)) << testing::PrintToString(text);
    if (qv::utf8_valid(text)) {
      const char* ascii = "[]()|<>:.-_ ";
      ASSERT_EQ(qv::py_strip_ascii_valid(text, ascii), ref_strip(text, true, true, ascii)) << testing::PrintToString(text);
    }
    ASSERT_EQ(qv::py_split(text), ref_split(text)) << testing::PrintToString(text);
    std::string joined;
    for (const std::string& word : ref_split(text)) joined += (joined.empty() ? "" : " ") + word;
    ASSERT_EQ(qv::py_collapse_spaces(text), joined) << testing::PrintToString(text);
    ASSERT_EQ(qv::py_lower(text), ref_case(text, 0)) << testing::PrintToString(text);
    ASSERT_EQ(qv::py_upper(text), ref_case(text, 1)) << testing::PrintToString(text);
    ASSERT_EQ(qv::py_casefold(text), ref_case(text, 2)) << testing::PrintToString(text);
  }
}

TEST(Unicode, CollapseOfLongLinesAgreesWithDecodedReference) {
  // Lines collapsed as they stand, over many blocks, and the same with one flaw put anywhere:
  // a doubled space, other white space, a control byte or an invalid sequence.
  const std::vector<std::string> words = {"Tamam,", "D\xC4\xB0KKAT!", "\xC5\x9Eurada", "\xE2\x80\x94", "B'ye",
                                          "\xE0\xA4\x85x", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD",
                                          "\xD0\x96\xD0\xB0", "a\x01b", "IIIIIIIIIIIIIIIIIIIIIIIIIIIIII"};
  const std::vector<std::string> flaws = {" ", "\t", "\x1C", "\xC2\xA0", "\xC2\x85", "\xE1\x9A\x80", "\xE2\x80\xAF",
                                          "\xE3\x80\x80", "\xFF", "\x80", "\xC4", "\xE2\x80", "\xED\xA0\x80", "\xC0\xAF"};
  std::mt19937 rng(20261229);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 50);
    for (int k = 0; k < n; ++k) text += (k ? " " : "") + words[rng() % words.size()];
    if (round % 2 == 1) text.insert(rng() % (text.size() + 1), flaws[rng() % flaws.size()]);
    std::string joined;
    for (const std::string& word : ref_split(text)) joined += (joined.empty() ? "" : " ") + word;
    ASSERT_EQ(qv::py_collapse_spaces(text), joined) << testing::PrintToString(text);
  }
}

}  // namespace

namespace {

std::string utf8_of(char32_t cp) { return qv::utf32_to_utf8(std::u32string(1, cp)); }

TEST(Unicode, CodePointLowerCaseIsTheFullMappingOfEveryCodePoint) {
  // Only U+0130 (two code points) and U+03A3 (by context) are left to the callers.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0x0130 || cp == 0x03A3 || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    const std::string one = utf8_of(cp);
    ASSERT_EQ(utf8_of(qv::lower_code_point(cp)), ref_case(one, 0)) << std::hex << uint32_t(cp);
  }
  for (char32_t cp = 0x80; cp < 0x800; ++cp) {
    const auto c = static_cast<UChar32>(cp);
    const bool word = u_isalpha(c) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
    ASSERT_EQ(qv::py_is_word_char(cp), word) << std::hex << uint32_t(cp);
  }
}

TEST(Unicode, LowerCaseByCodePointAgreesWithIcuOnTextWithoutSigma) {
  // Latin with growing mappings (U+023A lowers to three bytes, İ to two code points), Greek
  // without a capital sigma, Cyrillic, Armenian, Cherokee, Deseret, marks, invalid bytes.
  const std::vector<std::string> alphabet = {
      "A", "z", "I", "\xC4\xB0", "\xC4\xB1", "\xC3\x87", "\xC3\x96", "\xC3\x9C", "\xC4\x9E", "\xC5\x9E",
      "\xC3\x9F", "\xE1\xBA\x9E", "\xC8\xBA", "\xC8\xBE", "\xC7\x85", "\xCE\x91", "\xCE\xA9", "\xCF\x82",
      "\xD0\x81", "\xD0\xAF", "\xD4\xB1", "\xE1\x8E\xA0", "\xF0\x90\x90\x80", "\xE2\x84\xAA", "\xCC\x87", " ",
      "\xC2\xA0", "!", "\xFF", "\xC4", "\xED\xA0\x80", "\xE3\x81\x82", "\xE2\x80\x94", "\xE0\xA4\x85",
      "\xEF\xBC\xA1", "\xC5\x9F", "\xC4\x9F", "\xC3\xB6"};
  // Some texts are long, with ASCII runs of every length between the mix, so that the block
  // steps meet each kind of byte at every place in a block and at its edges.
  const std::string ascii = "Watch the LEFT door, B site; rotate now!";
  std::mt19937 rng(20261228);
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    const bool long_text = round % 3 == 2;
    const int n = static_cast<int>(rng() % (long_text ? 60 : 16));
    for (int k = 0; k < n; ++k) {
      if (long_text && rng() % 2 == 0) text += ascii.substr(0, rng() % ascii.size());
      if (long_text && rng() % 3 == 0) {
        const char32_t cp = 0x80 + rng() % 0x780;  // anywhere in the two-byte range but the sigma
        text += utf8_of(cp == 0x3A3 ? 0x3A0 : cp);
      } else {
        text += alphabet[rng() % alphabet.size()];
      }
    }
    ASSERT_EQ(qv::py_lower(text), ref_case(text, 0)) << testing::PrintToString(text);
    // The fused pass is the lower case split into words: not kept code points separate.
    const auto word = [](char32_t cp) { return qv::py_is_word_char(cp); };
    for (const qv::LowerCaseRules rules : {qv::LowerCaseRules{}, qv::LowerCaseRules{true, true}}) {
      std::string prepared;  // the two I's as the rules read them, then the plain lower case
      for (char32_t cp : qv::utf8_to_utf32(text)) {
        if (cp == U'I' && rules.dotless_capital_i) cp = U'\u0131';
        if (cp == U'\u0130' && rules.plain_dotted_i) cp = U'i';
        prepared += utf8_of(cp);
      }
      ASSERT_EQ(qv::py_lower_with(text, rules), ref_case(prepared, 0)) << testing::PrintToString(text);
      const std::string expected = qv::py_join_words(ref_case(prepared, 0), [&](char32_t cp) { return !word(cp); });
      ASSERT_EQ(qv::lower_join_words(text, rules, word), expected) << testing::PrintToString(text);
    }
  }
}

}  // namespace

#pragma once
// The line filter's fixed tables.
#include <array>
#include <string_view>

namespace qv::display_reader {

// A line is worth reading when it holds two characters in a row from this set: ASCII letters
// and digits, Turkish, a few Western European lower-case letters, basic Cyrillic, Polish.
struct ValidOcrLineSet {
  bool contains(char32_t cp) const;
  bool search(std::u32string_view line) const;
};
inline constexpr ValidOcrLineSet RE_VALID_OCR_LINE{};

// Upper-case captions of the client's own panes and page; a line holding one is dropped.
inline constexpr std::array<std::string_view, 24> OVERLAY_IGNORE_MARKERS = {
    "QV PARLIVO",
    "QV ORVANTA",
    "CANLI \xC3\x87" "EV\xC4\xB0R\xC4\xB0",
    "TA\xC5\x9EI: S\xC3\x9CR\xC3\x9CKLE",
    "TIKLAMA K\xC4\xB0L\xC4\xB0TL\xC4\xB0",
    "S\xC4\xB0STEM HAZIR",
    "BEKLEN\xC4\xB0YOR",
    "TEM\xC4\xB0ZLE",
    "BULUT AI",
    "NORMALDE EKRANDA YER KAPLAMAZ",
    "HAYALET ALTYAZI",
    "OTOMAT\xC4\xB0K ALGIL",
    "OYUN PROF\xC4\xB0L\xC4\xB0",
    "S\xC3\x9CREKL\xC4\xB0 SES ALTYAZISI",
    "KULAKLI\xC4\x9E" "A OKU",
    "PANOYA KOPYALA",
    "\xC3\x87" "EV\xC4\xB0R\xC4\xB0 MOTORU",
    "OYUNA SESL\xC4\xB0 S\xC3\x96YLE",
    "SOHBETE \xC3\x87" "EV\xC4\xB0R",
    "VARSAYILAN 4,5 SN",
    "EKRANIN \xC3\x9CST-ORTASINDA",
    "SUNUCU_",
    "\xC3\x87" "EV\xC4\xB0R & YAYINLA",
    "S\xC3\x9CREKL\xC4\xB0 D\xC4\xB0NLEME",
};

// Lone words that count as chat (lower case, sorted).
inline constexpr std::array<std::string_view, 26> VALID_SINGLE_OCR_WORDS = {
    "1hp",   "ace",    "afk",   "arkanda", "baron", "behind", "clear", "cover", "defuse",
    "dikkat", "drake", "dur",   "eco",     "enemy", "flank",  "flash", "help",  "ko\xC5\x9F",
    "mid",   "peek",   "plant", "push",    "rotate", "rush",  "save",  "smoke"};

}  // namespace qv::display_reader

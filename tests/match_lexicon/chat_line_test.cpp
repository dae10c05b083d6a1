// Chat lines as OCR reads them: badge, speaker and message, noise lines, and the translated line
// put back behind a localised channel label.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "match_lexicon/chat_line.h"

namespace qv::match_lexicon {

// Checks how a raw line is split into channel, sender, body and a chat flag, and how such a record
// is turned back into a labelled line around a translation. Most parser cases are table rows that
// check() feeds to the parser with each row's flag, comparing whole records built by chat() and
// not_chat(). The formatter tests mostly take parsed records, so they cover the two steps
// together. PrintTo sits in the record's own namespace, where gtest finds it by argument-dependent
// lookup, so a mismatch prints readable fields.
void PrintTo(const ParsedChatLine& p, std::ostream* os) {
  *os << "{" << p.channel().value_or("<none>") << ", " << p.sender().value_or("<none>") << ", \"" << p.body()
      << "\", " << (p.is_chat_line() ? "chat" : "not chat") << "}";
}

namespace {

using std::nullopt;

// The bare field is passed on as allow_bare_sender, which lets a line without a badge or channel
// word count as chat.
struct Row {
  std::string line;
  bool bare;
  ParsedChatLine expected;
};

ParsedChatLine chat(std::optional<std::string> channel, std::optional<std::string> sender, std::string body) {
  return {std::move(channel), std::move(sender), std::move(body), true};
}
// A rejected line keeps its text in the body and has neither channel nor sender.
ParsedChatLine not_chat(std::string body) { return {nullopt, nullopt, std::move(body), false}; }

// Reports the line and the flag on a mismatch, since all rows share this one assertion.
void check(const Row rows[], size_t n) {
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(parse_ingame_chat_line(rows[i].line, {.allow_bare_sender = rows[i].bare}), rows[i].expected)
        << "\"" << rows[i].line << "\" bare=" << rows[i].bare;
  }
}

TEST(ParseChatLine, EmptyInput) {
  // An absent line, an empty one and one made of whitespace alone give the same record. The
  // no-break space counts as whitespace here.
  for (OptText in : {OptText(), OptText(""), OptText(" \t\u00a0\n ")}) {
    EXPECT_EQ(parse_ingame_chat_line(in, {.allow_bare_sender = true}), not_chat(""));
  }
}

TEST(ParseChatLine, BadgeRoad) {
  // Speaker length after a badge: 36 letters are still accepted but cut to 32, while with 37 the
  // text before the colon is no speaker and the whole rest stays in the body.
  const std::string name36(36, 'n');
  const std::string name37(37, 'n');
  // A clock stamp before the badge, or between the badge and plain text, is dropped, but one after
  // the speaker's colon belongs to the message. A clan tag before the name and a bracketed name
  // after it are dropped too. The channel is the canonical name and not the word that was read, as
  // GRUPO gives SQUAD. An unknown badge leaves the whole line untouched and not chat, even though
  // it has a colon.
  const Row rows[] = {
      {"12:34 [TEAM] Nova: push B", false, chat("TEAM", "Nova", "push B")},
      {"[12:34] [ALL] Nova: gg", false, chat("ALL", "Nova", "gg")},
      {"(TEAM) Nova (Sage): rotate", false, chat("TEAM", "Nova", "rotate")},
      {"ITEAMI Nova: go", false, chat("TEAM", "Nova", "go")},
      {"lTAKIMl Nova: tamam", false, chat("TEAM", "Nova", "tamam")},
      {"|ALL| Nova: hi", false, chat("ALL", "Nova", "hi")},
      {"【TEAM】 Nova: hi", false, chat("TEAM", "Nova", "hi")},
      {"[TEAM]", false, chat("TEAM", nullopt, "")},
      {"[TEAM] just text", false, chat("TEAM", nullopt, "just text")},
      {"[TEAM] 12:30 just text", false, chat("TEAM", nullopt, "just text")},
      {"[TEAM] Note: 12:30 plant", false, chat("TEAM", "Note", "12:30 plant")},
      {"[TEAM] " + name36 + ": hi", false, chat("TEAM", std::string(32, 'n'), "hi")},
      {"[TEAM] " + name37 + ": hi", false, chat("TEAM", nullopt, name37 + ": hi")},
      {"[TEAM] <Clan> [Nova]: hi", false, chat("TEAM", "Nova", "hi")},
      {"[Public] Nova: hi", false, chat("ALL", "Nova", "hi")},
      {"[TAKIM] Nova: hi", false, chat("TEAM", "Nova", "hi")},
      {"[全体] Nova: hi", false, chat("ALL", "Nova", "hi")},
      {"[GRUPO] Nova: hola", false, chat("SQUAD", "Nova", "hola")},
      {"[TRUPP] Nova: los", false, chat("TEAM", "Nova", "los")},
      {"[PUBLIC] Nova: hi", false, not_chat("[PUBLIC] Nova: hi")},  // PUBLIC lowers to "publıc"
      {"[ÉQUIPE] Nova: salut", false, not_chat("[ÉQUIPE] Nova: salut")},
      {"[ALL CHAT] Nova: hi", false, not_chat("[ALL CHAT] Nova: hi")},
  };
  check(rows, std::size(rows));
}

// A badge needs no colon after it: each closing character alone makes the line a chat line,
// as does the glitch badge's opening letter, after a clock stamp too.
TEST(ParseChatLine, EachBadgeFormWithoutAColon) {
  // The flag is off in every row but the last, so the badge alone has to make these lines chat.
  // The last row has the flag on and a channel word but neither badge nor colon, and it is
  // rejected. Its outer and repeated spaces are still removed, so a rejected body is not always
  // the raw input.
  const Row rows[] = {
      {"<TEAM> gg", false, chat("TEAM", nullopt, "gg")},
      {"{TEAM} gg", false, chat("TEAM", nullopt, "gg")},
      {"/TEAM/ gg", false, chat("TEAM", nullopt, "gg")},
      {"\\TEAM\\ gg", false, chat("TEAM", nullopt, "gg")},
      {"TEAM] gg", false, chat("TEAM", nullopt, "gg")},
      {"(TEAM) gg", false, chat("TEAM", nullopt, "gg")},
      {"【TEAM】 gg", false, chat("TEAM", nullopt, "gg")},
      {"|TEAM| gg", false, chat("TEAM", nullopt, "gg")},
      {"1TEAM1 gg", false, chat("TEAM", nullopt, "gg")},
      {"lTEAMl gg", false, chat("TEAM", nullopt, "gg")},
      {"ITEAMI gg", false, chat("TEAM", nullopt, "gg")},
      {"12.30 lTEAMl gg", false, chat("TEAM", nullopt, "gg")},
      {"(12.30 lTEAMl gg", false, chat("TEAM", nullopt, "gg")},
      {"[12.30 lTEAMl gg", false, chat("TEAM", nullopt, "gg")},
      {"\u0663.\u0664\u0665 lTEAMl gg", false, chat("TEAM", nullopt, "gg")},  // Arabic-Indic digits
      {"  TEAM   gg  ", true, not_chat("TEAM gg")},
  };
  check(rows, std::size(rows));
}

TEST(ParseChatLine, ChannelWordRoadNeedsNoFlag) {
  // A channel word at the start plus a colon is enough, and the speaker may have several words, as
  // "Alpha Squad" shows. The price is that ordinary text can match: "all right: lets go" becomes a
  // message on ALL from "right". "Nova Star" is refused because its first word names no channel.
  const Row rows[] = {
      {"TEAM Nova: push", false, chat("TEAM", "Nova", "push")},
      {"Team Alpha Squad: hi", false, chat("TEAM", "Alpha Squad", "hi")},
      {"all right: lets go", false, chat("ALL", "right", "lets go")},
      {"команда Вася: го", false, chat("TEAM", "Вася", "го")},
      {"Nova Star: hi", false, not_chat("Nova Star: hi")},
      {"Team Nova; push", false, not_chat("Team Nova; push")},  // a semicolon does not count here
  };
  check(rows, std::size(rows));
}

TEST(ParseChatLine, PlainSpeakerOnlyWithTheFlag) {
  // A bare speaker has 3 to 24 letters: "Abc" and 24 letters pass, "Ab" and 25 do not. This is
  // tighter than after a badge, because nothing else marks the line as chat.
  const std::string name24(24, 'a');
  const std::string name25(25, 'a');
  // Without a badge the speaker must be one word and not a reserved one such as "System" or "You",
  // and the message needs more than one character, so "Nova: x" fails. A semicolon serves as the
  // colon here, unlike on the channel-word road. The colon inside a clock stamp never makes a
  // speaker: "12:34 just a sentence" is rejected, while "12:34 Nova: hi there" loses the stamp and
  // passes.
  const Row rows[] = {
      {"Nova: hello there", false, not_chat("Nova: hello there")},
      {"Nova: hello there", true, chat(nullopt, "Nova", "hello there")},
      {"Abc: hello", true, chat(nullopt, "Abc", "hello")},
      {"Ab: hello", true, not_chat("Ab: hello")},
      {name24 + ": hello", true, chat(nullopt, name24, "hello")},
      {name25 + ": hello", true, not_chat(name25 + ": hello")},
      {"Nova Star: hi", true, not_chat("Nova Star: hi")},
      {"System: round starts", true, not_chat("System: round starts")},
      {"You: hi", true, not_chat("You: hi")},
      {"UYARI: dikkat", true, not_chat("UYARI: dikkat")},  // "uyarı" after Turkish lower-casing
      {"Nova: x", true, not_chat("Nova: x")},
      {"<Clan> Nova: hello", true, chat(nullopt, "Nova", "hello")},
      {"Nova; hi there", true, chat(nullopt, "Nova", "hi there")},
      {"[Clan] Nova: hi", true, not_chat("[Clan] Nova: hi")},
      {"  Nova:   hello    there  ", true, chat(nullopt, "Nova", "hello there")},
      {"12:34 just a sentence", true, not_chat("12:34 just a sentence")},
      {"12:34 Nova: hi there", true, chat(nullopt, "Nova", "hi there")},
      {"I think so", true, not_chat("I think so")},
  };
  check(rows, std::size(rows));
}

TEST(ParseChatLine, RecordEquality) {
  EXPECT_EQ(chat("TEAM", "Nova", "x"), chat("TEAM", "Nova", "x"));
  EXPECT_NE(chat("TEAM", "Nova", "x"), chat("TEAM", nullopt, "x"));
  // The chat flag takes part in equality, so two records with the same body and no names still
  // differ by it.
  EXPECT_NE(chat(nullopt, nullopt, "x"), not_chat("x"));
}

TEST(ResolveChannelToken, TurkishLowerCaseAndTrim) {
  // TAKIM lowers to a word with dotless ı and "Takim" to one with a dotted i, so both spellings
  // must be known to reach TEAM.
  EXPECT_EQ(_resolve_channel_token(" TAKIM "), "TEAM");
  EXPECT_EQ(_resolve_channel_token("Takim"), "TEAM");
  EXPECT_EQ(_resolve_channel_token("LOBBY"), "PARTY");
  EXPECT_EQ(_resolve_channel_token("ОТРЯД"), "SQUAD");
  EXPECT_EQ(_resolve_channel_token("PUBLIC"), nullopt);
  EXPECT_EQ(_resolve_channel_token(nullopt), nullopt);
}

TEST(ChatNoise, Table) {
  struct NoiseRow {
    std::string line;
    bool noise;
  };
  // One character is noise and two are not, also after a clock stamp: "12:34 x" has only "x" left.
  // A round word counts only with a separate number and nothing after it, so "round 5 starts" and
  // "round5" stay. A lone [TAKIM] is noise but a lone [TEAM] is not, so the badge parser still
  // gets the latter.
  const NoiseRow rows[] = {
      {"", true},
      {"a", true},
      {"gg", false},
      {"123", false},
      {"12:34", true},
      {"[12:34]", true},
      {"12.50", true},
      {"12:34 x", true},
      {"Round 5", true},
      {"ROUND 12", true},
      {"raunt 3", true},
      {"Tur 7", true},
      {"round 5 starts", false},
      {"round5", false},
      {"[TAKIM]", true},
      {"--- chat ---", true},
      {"Genel Sohbet:", true},
      {"[TEAM]", false},
      {"Press T to chat", true},
      {"PRESS T TO CHAT", true},
      {"Switching sides", true},
      {"SWITCHING SIDES", false},  // capital I lowers to dotless ı
      {"Nova has joined the game", true},
      {"OYUNA KATILDI", true},
      {"[ALL] Nova: gg", false},
  };
  for (const NoiseRow& row : rows) EXPECT_EQ(is_ingame_chat_noise(row.line), row.noise) << row.line;
  EXPECT_TRUE(is_ingame_chat_noise(nullopt));
}

TEST(FormatTranslatedChatLine, LabelsPerLanguage) {
  const ParsedChatLine team = parse_ingame_chat_line("[TEAM] Nova: push B");
  struct FormatRow {
    OptText lang;
    std::string expected;
  };
  // An absent or empty language means Turkish labels. Case, outer spaces and a region part after a
  // hyphen or an underscore do not matter, so "EN-us" is read as English and " DE " as German.
  const FormatRow rows[] = {
      {"tr", "[TAKIM] Nova: B ye git"}, {nullopt, "[TAKIM] Nova: B ye git"}, {"", "[TAKIM] Nova: B ye git"},
      {"EN-us", "[TEAM] Nova: B ye git"}, {"ru", "[КОМАНДА] Nova: B ye git"}, {"pt-BR", "[TEAM] Nova: B ye git"},
      {"zh_CN", "[TEAM] Nova: B ye git"}, {" DE ", "[TEAM] Nova: B ye git"},
  };
  for (const FormatRow& row : rows) {
    EXPECT_EQ(format_translated_chat_line(team, " B ye git ", row.lang), row.expected) << row.lang.value_or("<absent>");
  }
  EXPECT_EQ(format_translated_chat_line(team, " B ye git "), "[TAKIM] Nova: B ye git");
  // Without a sender there is no colon, just the label and the text.
  EXPECT_EQ(format_translated_chat_line(chat("SQUAD", nullopt, "x"), "selam"), "[EK\u0130P] selam");
  // The label follows the resolved channel and not the word on screen: GRUPO was read as SQUAD, so
  // Spanish gives ESCUADRA.
  EXPECT_EQ(format_translated_chat_line(parse_ingame_chat_line("[GRUPO] Nova: hola"), "hi", "es"),
            "[ESCUADRA] Nova: hi");
  EXPECT_EQ(format_translated_chat_line(parse_ingame_chat_line("[TRUPP] Nova: los"), "go", "de"), "[TEAM] Nova: go");
  EXPECT_EQ(format_translated_chat_line(parse_ingame_chat_line("[ALL] Nova: hi"), "salut", "fr"), "[TOUS] Nova: salut");
}

TEST(FormatTranslatedChatLine, NoChatLineOrEmptyTranslation) {
  const ParsedChatLine plain = parse_ingame_chat_line("Nova: hello there", {.allow_bare_sender = true});
  // A chat line without a channel gets no label, only the speaker in front.
  EXPECT_EQ(format_translated_chat_line(plain, "merhaba"), "Nova: merhaba");
  // A record that is no chat line gives the trimmed translation alone, even though its body looks
  // like a speaker and a message.
  EXPECT_EQ(format_translated_chat_line(not_chat("Nova: hi"), "  merhaba  "), "merhaba");
  // A blank translation gives an empty string and not a lone "Nova: ", so a caller can tell that
  // there is nothing to show.
  for (OptText body : {OptText(), OptText(""), OptText("  \t ")}) {
    EXPECT_EQ(format_translated_chat_line(plain, body), "");
  }
  // An empty sender is treated like an absent one, otherwise the result would start with a bare
  // colon.
  EXPECT_EQ(format_translated_chat_line(chat(nullopt, "", "x"), "merhaba"), "merhaba");
}

}  // namespace
}  // namespace qv::match_lexicon

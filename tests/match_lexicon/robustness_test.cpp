// Outside text of any shape: invalid UTF-8, very long lines, many colons, and many threads at
// once (the tables are built once and only read, so results must not depend on who runs first).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "match_lexicon/chat_line.h"
#include "match_lexicon/glossary_hint.h"

namespace qv::match_lexicon {
namespace {

// Feeds malformed, very long and colon-heavy lines through the chat parser, noise check,
// formatter, glossary hints, game key lookup and token cleaner. One helper runs them all on a line
// and joins the results into a single string, which lets the thread test compare everything at
// once. Two further tests pin exact parses for invalid bytes and for a long badge line.
std::vector<std::string> corpus() {
  // The invalid bytes cover different faults: bytes that never occur in UTF-8, sequences cut
  // short, an encoded surrogate (ED A0 80) and a value above U+10FFFF (F4 90 80 80). The last
  // entry passes its length, 6, because the constructor would otherwise stop at the embedded zero.
  std::vector<std::string> lines = {
      "12:34 [TEAM] Nova: push B",
      "ITEAMI Nova: go",
      "Round 5",
      "Nova: hello there",
      "[ALL] \xff\xfe Nova: g\xc3",
      "\xe2\x82 [TAKIM] \xed\xa0\x80: x",
      "Jett'i gördüm, Sageyi elmasta gördüm, pik atıyor; deadlok nerede?",
      "ΟΔΟΣ İstanbul IŞIK \xf4\x90\x80\x80",
      std::string(2000, 'a'),
      "[TEAM] " + std::string(2000, 'x') + ": y",
      std::string(500, ':'),
      "Nova" + std::string(500, ':') + " hi",
      "[" + std::string(500, '(') + "TEAM" + std::string(500, ')') + "] x: y",
      std::string("a\0b: c", 6),
  };
  std::string spaced;
  // Gives 500 places where a sender could end, in 1500 bytes, to exercise repeated splitting
  // attempts.
  for (int i = 0; i < 500; ++i) spaced += "a: ";
  lines.push_back(spaced);
  return lines;
}

// Parses the line with and without bare senders. Optional results print as "-", so an absent value
// still shows in the joined string.
std::string run_all(const std::string& line) {
  const ParsedChatLine plain = parse_ingame_chat_line(line);
  const ParsedChatLine bare = parse_ingame_chat_line(line, {.allow_bare_sender = true});
  std::string out = plain.body() + "|" + bare.sender().value_or("-") + "|" + (is_ingame_chat_noise(line) ? "n" : "c");
  out += "|" + format_translated_chat_line(bare, line, "ru");
  out += "|" + build_glossary_prompt_hint(line, "valorant") + "|" + build_glossary_prompt_hint(line);
  out += "|" + normalize_game_profile_key(line).value_or("-") + "|" + _clean_token(line);
  return out;
}

TEST(Robustness, AnyTextIsHandledWithoutThrowing) {
  for (const std::string& line : corpus()) EXPECT_NO_THROW(run_all(line)) << line.substr(0, 40);
}

// A lead byte with no continuation, C3 at the end, becomes U+FFFD, whose UTF-8 form is EF BF BD.
// The badge and sender around it still parse.
TEST(Robustness, InvalidUtf8BecomesReplacementCharacters) {
  const ParsedChatLine p = parse_ingame_chat_line("[ALL] Nova: g\xc3");
  EXPECT_EQ(p, ParsedChatLine("ALL", "Nova", "g\xef\xbf\xbd", true));
  EXPECT_EQ(parse_ingame_chat_line("\xff").body(), "\xef\xbf\xbd");
}

// With no colon after the badge there is no sender, and the whole 2000-character text must come
// back as the body.
TEST(Robustness, LongBadgeLineKeepsItsBody) {
  const std::string body(2000, 'x');
  const ParsedChatLine p = parse_ingame_chat_line("[TEAM] " + body);
  EXPECT_EQ(p, ParsedChatLine("TEAM", std::nullopt, body, true));
}

TEST(Robustness, ThreadsSeeWhatOneThreadSees) {
  const std::vector<std::string> lines = corpus();
  std::vector<std::string> expected;
  // The single-threaded results are the reference for every thread.
  for (const std::string& line : lines) expected.push_back(run_all(line));

  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread appends to its own inner vector and needs no
  // lock.
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < lines.size(); ++i) {
          // Each thread starts at another line, so different calls overlap.
          const std::string got = run_all(lines[(i + t) % lines.size()]);
          // Only the first round is kept for comparison; the later rounds add overlapping calls.
          if (round == 0) results[t].push_back(got);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[t].size(), lines.size());
    // Undoes the thread's offset: with 15 lines, result 10 of thread 7 belongs to line (10 + 7) %
    // 15 = 2.
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(results[t][i], expected[(i + t) % lines.size()]);
  }
}

}  // namespace
}  // namespace qv::match_lexicon

// The speech and chat echo guards: normalisation, the length limits, the windows, the cap of
// 30, the three kinds of match, and many threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "common/clock.h"
#include "delivery_rig.h"

namespace {

using qv::test::DeliveryRig;
using Strings = std::vector<std::string>;

// Single blanks join the copies, with none at the end: 70 times "ab" is 140 letters and 69 blanks,
// 209 characters, and 66 times gives 197.
std::string repeat_words(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

// The override is declared before the rig, so the bridge is built and destroyed while the fake
// clock is in place. The reference b reads rig.b and so has to come after the rig.
class EchoGuards : public ::testing::Test {
 protected:
  qv::FakeClock clock{500.0};
  qv::ScopedClockOverride clock_override{clock};
  DeliveryRig rig;
  qv::main_shell::DesktopWebViewBridge& b = *rig.b;
};

// The speech guard keeps texts from two code points up, the chat guard from three. The no-break
// and ideographic spaces become plain blanks, but the zero-width space stays part of the word.
TEST_F(EchoGuards, NormalisedTextsAndTheShortestRecorded) {
  struct Case {
    const char* text;
    Strings speech, chat;
  } cases[] = {
      {"  Hello\tWORLD \n again ", {"hello world again"}, {"hello world again"}},
      {"Iİ", {"ii\u0307"}, {"ii\u0307"}},
      {"İ", {"i\u0307"}, {}},  // one letter, two code points
      {"a\u00a0b\u3000c", {"a b c"}, {"a b c"}},
      {"a\u200bb", {"a\u200bb"}, {"a\u200bb"}},
      {"ab", {"ab"}, {}},
      {" x ", {}, {}},
      {"\t \n", {}, {}},
  };
  for (const Case& c : cases) {
    DeliveryRig fresh;
    fresh.b->_record_recent_tts(c.text);
    fresh.b->_record_own_sent(c.text);
    EXPECT_EQ(fresh.tts_records(), c.speech) << c.text;
    EXPECT_EQ(fresh.own_records(), c.chat) << c.text;
  }
}

// The ratio is twice the matching letters over both lengths: 18 shared letters in two texts of 25
// give 36/50 = 0.72, just enough, while "abc" and "abd" give only 4/6. "TAKIM" lowercases with a
// dotted i, so the first row matches by ratio and not by equality.
TEST_F(EchoGuards, MatchesByEqualityContainmentAndRatio) {
  const std::string head = "abcdefghijklmnopqr";
  struct Case {
    const char* what;
    std::string stored, candidate;
    bool speech, chat;
  } cases[] = {
      {"case and blanks", "Merhaba  Takım\tnasılsın", " merhaba TAKIM nasılsın ", true, true},
      {"five letters inside eleven", "kalem defter", "kalem", true, false},
      {"four letters, last differs", "abcd", "abce", true, true},
      {"three letters, last differs", "abc", "abd", false, false},
      {"ratio exactly 0.72", head + "stuvwxy", head + "1234567", true, true},
      {"popular letters of 209", repeat_words("ab", 70), "z" + repeat_words("ab", 70).substr(1), false, false},
      {"197 letters", repeat_words("ab", 66), "z" + repeat_words("ab", 66).substr(1), true, true},
      {"nothing alike", "günaydın", "xyzqwv", false, false},
  };
  for (const Case& c : cases) {
    DeliveryRig fresh;
    fresh.b->_record_recent_tts(c.stored);
    fresh.b->_record_own_sent(c.stored);
    EXPECT_EQ(fresh.b->_is_recent_tts_echo(c.candidate), c.speech) << c.what;
    EXPECT_EQ(fresh.b->_is_recent_own_sent(c.candidate), c.chat) << c.what;
  }
}

// After 100 s both entries are past their windows, yet they stay: a candidate that is too short
// returns before the pruning step.
TEST_F(EchoGuards, ShortCandidatesAreFalseAndLeaveTheEntries) {
  EXPECT_FALSE(b._is_recent_tts_echo("abc"));  // an empty guard
  b._record_recent_tts("ab");
  b._record_own_sent("abc");
  clock.advance(100.0);
  EXPECT_FALSE(b._is_recent_tts_echo(" AB "));
  EXPECT_FALSE(b._is_recent_own_sent("abc"));
  EXPECT_EQ(rig.tts_records(), Strings{"ab"});
  EXPECT_EQ(rig.own_records(), Strings{"abc"});
}

TEST_F(EchoGuards, WindowsAgesAndTheCap) {
  b._record_recent_tts("speech one");
  b._record_own_sent("chat one");
  clock.advance(12.0);
  EXPECT_TRUE(b._is_recent_tts_echo("speech one"));  // exactly 12.0 s old
  clock.advance(0.001);
  EXPECT_FALSE(b._is_recent_tts_echo("speech one"));
  // 12.0 + 0.001 + 12.999 brings the chat entry to the edge of its own, longer window.
  clock.advance(12.999);
  EXPECT_TRUE(b._is_recent_own_sent("chat one"));  // exactly 25.0 s old
  clock.advance(0.001);
  EXPECT_FALSE(b._is_recent_own_sent("chat one"));

  // The 31st record pushes out the oldest, "line number 0".
  for (int i = 0; i < 31; ++i) b._record_recent_tts("line number " + std::to_string(i));
  const Strings kept = rig.tts_records();
  ASSERT_EQ(kept.size(), 30u);
  EXPECT_EQ(kept.front(), "line number 1");

  // A short window prunes for every later check as well.
  clock.advance(5.0);
  b._record_recent_tts("fresh words");
  EXPECT_FALSE(b._is_recent_tts_echo("line number 3", 1.0));
  EXPECT_EQ(rig.tts_records(), Strings{"fresh words"});
  EXPECT_FALSE(b._is_recent_tts_echo("line number 3"));
}

TEST_F(EchoGuards, ManyThreadsRecordAndCheckAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i);
        b._record_recent_tts(text);
        b._record_own_sent(text);
        // Other threads may already have pushed this entry out of the 30, but the lines left
        // differ in a few digits and still match by ratio.
        EXPECT_TRUE(b._is_recent_tts_echo(text));
        b._is_recent_own_sent("thread 0 line 0");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(rig.tts_records().size(), 30u);
  EXPECT_EQ(rig.own_records().size(), 30u);
}

}  // namespace

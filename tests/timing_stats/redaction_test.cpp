/*
 * Checks that sanitize_error masks secrets in error text and leaves the rest byte for byte as it
 * was. A table pairs inputs with their full expected output; it covers key=, bearer tokens, named
 * headers and vendor key prefixes, with Unicode and broken UTF-8 around them. Random texts then
 * check that a second pass changes nothing, and several threads calling at once check that they
 * get the same answer.
 */
#include "timing_stats/redaction.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qv::timing_stats {
namespace {

// One table row. `out` is the complete output, so a row fails when too much is masked as well as
// when too little is; `what` names the row in the failure message.
struct Case {
  const char* what;
  std::string in;
  std::string out;
};

// Hex escapes are closed with "" "" so the next character is not read as a hex digit.
const std::vector<Case> kCases = {
    {"empty", "", ""},
    {"no secret", "HTTP 503 from upstream, retry later", "HTTP 503 from upstream, retry later"},
    {"query key in capitals", "GET https://api.x/v1?KEY=abc123&x=1 failed",
     "GET https://api.x/v1?KEY=[REDACTED]&x=1 failed"},
    {"comma and hash do not end a value", "key=abc,def#frag rest", "key=[REDACTED] rest"},
    {"value ends at a quote", "key=abc\"rest", "key=[REDACTED]\"rest"},
    {"quoted value masked between its quotes", "key=\"v w\" and KEY='v' key=\"a\\\"b\" key=\"\"",
     "key=\"[REDACTED]\" and KEY='[REDACTED]' key=\"[REDACTED]\" key=\"\""},
    {"unclosed quoted value masked to the end", "GET x?key=\"v w", "GET x?key=\"[REDACTED]"},
    {"longer names ending in key", "api_key=v monkey=w", "api_key=[REDACTED] monkey=[REDACTED]"},
    {"every match", "key=a&key=b", "key=[REDACTED]&key=[REDACTED]"},
    {"bearer keeps its white space", "Authorization: Bearer\t tok.en/x", "Authorization: Bearer\t [REDACTED]"},
    {"bearer any case", "bEaReR abc", "bEaReR [REDACTED]"},
    {"bearer without a value", "Bearer ", "Bearer "},
    {"xi header value only", "xi-api-key: v next", "xi-api-key: [REDACTED] next"},
    {"xi header mixed separators", "XI-API-KEY :=  v", "XI-API-KEY :=  [REDACTED]"},
    {"quoted header entries masked", "{\"xi-api-key\": \"v\", 'X-Goog-Api-Key': 'w x', \"a\": \"b\"}",
     "{\"xi-api-key\": \"[REDACTED]\", 'X-Goog-Api-Key': '[REDACTED]', \"a\": \"b\"}"},
    {"xi header with = taken by key=", "xi-api-key=v", "xi-api-key=[REDACTED]"},
    {"goog header", "X-Goog-Api-Key: secret1 x", "X-Goog-Api-Key: [REDACTED] x"},
    {"groq key", "bad key gsk_abcdefghij1 here", "bad key [REDACTED] here"},
    {"groq key too short", "gsk_abcdefghi", "gsk_abcdefghi"},
    {"google key", "AIzaSyA-1234_567890abc,x", "[REDACTED],x"},
    {"google key too short", "AIza12345678901234", "AIza12345678901234"},
    {"openai key", "sk-abcdefghij", "[REDACTED]"},
    {"openai key with underscore", "sk_ABCDEFGHIJ0", "[REDACTED]"},
    {"openai key greedy, hyphen ends it", "sk-abcdefghijklmn-tail", "[REDACTED]-tail"},
    {"openai run cut short by a hyphen", "sk-abc-defghijklmn", "sk-abc-defghijklmn"},
    {"openai project key", "key sk-proj-Ab_cD-1234567890_xyZ-9 refused", "key [REDACTED] refused"},
    {"openai service-account key", "(sk-svcacct-AbC_12-3456789xyz)", "([REDACTED])"},
    {"openai admin key", "sk-admin-0123456789abcdef", "[REDACTED]"},
    {"openai project prefix with a short run", "sk-proj-abc", "sk-proj-abc"},
    {"openai project key glued to a letter", "xsk-proj-Ab_cD-1234567890", "xsk-proj-Ab_cD-1234567890"},
    {"azure header to the line end", "Ocp-Apim-Subscription-Key: 0123abcd ef\r\nHost: x",
     "Ocp-Apim-Subscription-Key: [REDACTED]\r\nHost: x"},
    {"azure header any case", "ocp-apim-subscription-key=0123abcd", "ocp-apim-subscription-key=[REDACTED]"},
    {"azure header quoted entry", "{'Ocp-Apim-Subscription-Key': 'abc', 'Host': 'x'}",
     "{'Ocp-Apim-Subscription-Key': '[REDACTED]', 'Host': 'x'}"},
    {"azure header without a value", "Ocp-Apim-Subscription-Key:\nnext", "Ocp-Apim-Subscription-Key:\nnext"},
    {"prefix glued to a letter", "xgsk_abcdefghijkl", "xgsk_abcdefghijkl"},
    {"prefix glued to an underscore", "_AIzaSyA1234567890abcdef", "_AIzaSyA1234567890abcdef"},
    {"prefix glued to a digit", "1sk-abcdefghijkl", "1sk-abcdefghijkl"},
    {"prefix after punctuation", "(gsk_abcdefghijkl)", "([REDACTED])"},
    {"prefix after a non-ASCII letter", "\u00e9sk-abcdefghijkl", "\u00e9sk-abcdefghijkl"},
    {"prefix after a numeric sign", "\u00bdsk-abcdefghijkl", "\u00bdsk-abcdefghijkl"},
    {"prefix after an ideograph", "\u4e00sk-abcdefghijkl", "\u4e00sk-abcdefghijkl"},
    {"prefix after a no-break space", "\u00a0sk-abcdefghijkl", "\u00a0[REDACTED]"},
    {"bearer before vendor rows", "Bearer gsk_abcdefghijkl", "Bearer [REDACTED]"},
    {"kelvin sign is k", "\u212aey=v", "\u212aey=[REDACTED]"},
    {"dotted capital I", "x\u0130-api-key: v", "x\u0130-api-key: [REDACTED]"},
    {"dotless small i", "x\u0131-ap\u0131-\u212aEY: v", "x\u0131-ap\u0131-\u212aEY: [REDACTED]"},
    {"U+001C ends a value", "key=abc\x1c" "def", "key=[REDACTED]\x1c" "def"},
    {"U+001F ends a value", "key=abc\x1f" "def", "key=[REDACTED]\x1f" "def"},
    {"U+0085 ends a value", "key=abc\u0085def", "key=[REDACTED]\u0085def"},
    {"U+3000 ends a value", "key=abc\u3000def", "key=[REDACTED]\u3000def"},
    {"U+180E does not", "key=abc\u180edef g", "key=[REDACTED] g"},
    {"U+200B does not", "key=abc\u200bdef g", "key=[REDACTED] g"},
    {"invalid UTF-8 around a key", "\xc3(key=abc\xff" "def \xe2\x82", "\xc3(key=[REDACTED]\xff" "def \xe2\x82"},
    {"invalid byte right after key=", "key=\xff" "abc", "key=\xff" "abc"},
    {"vendor key after an invalid byte", "\xff" "sk-abcdefghijkl", "\xff[REDACTED]"},
    {"vendor key after a cut sequence", "\xe2\x82" "sk-abcdefghijkl", "\xe2\x82[REDACTED]"},
};

// Many rows come in pairs on either side of a limit: ten or more characters after gsk_ are masked,
// nine are not. A vendor prefix counts only where no letter, digit or underscore stands before it,
// and that includes non-ASCII ones such as an accented letter or an ideograph; a bracket, a
// no-break space or an invalid byte does not hold it back. White space follows Unicode more widely
// than C's isspace: U+001C and U+3000 end a value, while U+200B and U+180E do not.
TEST(SanitizeError, Table) {
  for (const Case& c : kCases) {
    EXPECT_EQ(sanitize_error(c.in), c.out) << c.what;
  }
}

// An absent error is a different input from the empty string in the table, though both give empty
// text.
TEST(SanitizeError, AbsentIsEmpty) {
  EXPECT_EQ(sanitize_error(std::nullopt), "");
}

// Text can pass through the redaction more than once: a trace redacts its error at construction
// and again in its dictionary. The mark itself is then read as a value, since key=[REDACTED] still
// has the form key=value, and masking it again must give the same text.
TEST(SanitizeError, RedactingTwiceChangesNothing) {
  // Pieces chosen to meet awkwardly when joined: names without separators, lone quotes and
  // backslashes, prefixes without their run, cut UTF-8 sequences, and the mark itself with a stray
  // bracket. For example, key= followed by a quote and then the mark makes an unclosed quoted
  // value that already holds the mark.
  const std::vector<std::string> fragments = {
      "key=", "KEY=", "\u212aey=", "api_key=", "=", "&", ",", "#", " ", "\t", "\"", "'", ":",
      "Bearer", "bearer ", "xi-api-key", "x\u0130-api-key", "x-goog-api-key", ": ", "=:",
      "gsk_", "AIza", "sk-", "sk_", "abcdefghij", "ABC123", "-", "_", "x", "1", "]", "[REDACTED]",
      "sk-proj-", "sk-svcacct-", "Ocp-Apim-Subscription-Key", "'xi-api-key'", "\\", "\n", "\r\n",
      "\u3000", "\x1c", "\u180e", "\u00e9", "\xff", "\xe2\x82", "\u4e00", "\u00bd"};
  // The fixed seed makes a failing text come up again on the next run with the same standard
  // library.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(1, 12);
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    // The length is drawn once, in the loop's initialiser, so each text joins 1 to 12 fragments.
    for (int n = length(rng); n > 0; --n) {
      text += fragments[pick(rng)];
    }
    const std::string once = sanitize_error(text);
    // This compares the second pass with the first and says nothing about whether the first masked
    // the right parts; that is the table's work. The input is printed because the output no longer
    // shows it, and the assertion stops at the first failing text.
    ASSERT_EQ(sanitize_error(once), once) << "input: " << text;
  }
}

// The patterns are compiled on first use; racing first calls must all see the whole table.
TEST(SanitizeError, ConcurrentCallsAgree) {
  // Three kinds of secret in one text: a bearer token, a key= value and a vendor key. A thread
  // that saw only part of the patterns would leave one of them unmasked.
  const std::string in = "Bearer x key=y gsk_abcdefghijkl";
  const std::string want = "Bearer [REDACTED] key=[REDACTED] [REDACTED]";
  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock. The slots are read only after the joins.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the other
    // names outlive the joins and are captured by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        got[t] = sanitize_error(in);
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  for (const auto& g : got) {
    EXPECT_EQ(g, want);
  }
}

}  // namespace
}  // namespace qv::timing_stats

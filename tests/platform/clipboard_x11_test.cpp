/*
 * Copies text to the X11 clipboard and reads it back through a test client, so the checks cover
 * what other programs would receive. The clipboard is shared by the whole display, so a test that
 * reads it first copies a text of its own. The last test needs no display and runs in a child
 * process instead.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include "support/fake_x11_client.h"
#include "support/services.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using qv::test::read_clipboard;

// The literal is split after `\x87` because the `e` that follows is a hex digit and would join the
// escape.
const std::string kTurkish = "\xC3\x87" "eviri \xC4\x9F\xC3\xBC\xC5\x9F\xC4\xB1\xC4\xB0 \xF0\x9F\x98\x80";

// In the Latin-1 form `Ç` and `ü` survive, while `ğ`, `ş`, `ı`, `İ` and the emoji become one `?`
// each, counted by character and not by byte.
TEST(ClipboardX11, OthersReadExactlyWhatWasCopied) {
  QV_REQUIRE_SERVICE("x11");
  qv::win::clipboard_copy(kTurkish);
  EXPECT_EQ(read_clipboard(), kTurkish);
  EXPECT_EQ(read_clipboard("", "TEXT"), kTurkish);
  // Latin-1 for old clients: what it cannot hold becomes "?".
  EXPECT_EQ(read_clipboard("", "STRING"), "\xC7" "eviri ?\xFC??? ?");
  auto targets = qv::test::clipboard_targets();
  // Sorted because the order of the targets does not matter.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"STRING", "TARGETS", "TEXT", "UTF8_STRING"}));

  // An empty copy must replace the earlier text, not leave it readable.
  qv::win::clipboard_copy("");
  EXPECT_EQ(read_clipboard(), "");
}

TEST(ClipboardX11, AnotherOwnerTakesItAndTheNextCopyTakesItBack) {
  QV_REQUIRE_SERVICE("x11");
  qv::win::clipboard_copy("first");
  {
    qv::test::ClipboardThief other;
    // `other` lives until the block ends, so the copy has to succeed while it is still there.
    qv::win::clipboard_copy("second");
    EXPECT_EQ(read_clipboard(), "second");
  }
}

TEST(ClipboardX11, ConcurrentCopiesLeaveOneWholeText) {
  QV_REQUIRE_SERVICE("x11");
  std::vector<std::string> texts;
  // Each text repeats its own letter 2000 times, so a blend of two copies would equal none of the
  // eight.
  for (int i = 0; i < 8; ++i) texts.push_back(std::string(2000, static_cast<char>('a' + i)) + kTurkish);
  std::vector<std::thread> threads;
  for (const auto& t : texts) {
    // The reference stays valid because `texts` is not changed before the threads are joined.
    threads.emplace_back([&t] {
      for (int k = 0; k < 5; ++k) qv::win::clipboard_copy(t);
    });
  }
  for (auto& t : threads) t.join();
  const auto got = read_clipboard();
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(std::find(texts.begin(), texts.end(), *got), texts.end());
}

TEST(ClipboardX11, TooLargeForOneRequestThrows) {
  QV_REQUIRE_SERVICE("x11");
  qv::win::clipboard_copy("small");
  // 17 MiB is refused, and the refusal must leave the earlier text in place.
  EXPECT_THROW(qv::win::clipboard_copy(std::string(17u << 20, 'x')), qv::win::ClipboardError);
  EXPECT_EQ(read_clipboard(), "small");
}

TEST(ClipboardX11DeathTest, NoDisplayThrows) {
  // This style starts the program afresh for the child, so unsetting DISPLAY there leaves the
  // other tests alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        try {
          qv::win::clipboard_copy("x");
        } catch (const qv::win::ClipboardError&) {
          std::_Exit(0);
        }
        std::_Exit(1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

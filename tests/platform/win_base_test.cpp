/*
 * Checks that the last error belongs to one thread and that UTF-8 text survives the way to UTF-16
 * and back.
 */
#include "platform/win_base.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(WinBase, LastErrorIsPerThread) {
  qv::win::SetLastError(qv::win::ERROR_NOT_FOUND);
  qv::win::DWORD other = 1;
  std::thread([&] { other = qv::win::GetLastError(); }).join();
  EXPECT_EQ(other, qv::win::ERROR_SUCCESS);
  EXPECT_EQ(qv::win::GetLastError(), qv::win::ERROR_NOT_FOUND);
}

TEST(WinBase, WideRoundTripKeepsAstralAndReplacesLoneSurrogates) {
  const std::string text = "Kaydet \xF0\x9F\x98\x80 \xC5\x9F";
  std::u16string wide = qv::win::to_wide(text);
  EXPECT_EQ(qv::win::from_wide(wide.c_str()), text);
  // 0xD800 needs a low surrogate after it but meets "b", so it alone becomes U+FFFD, in UTF-8 EF
  // BF BD.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(qv::win::from_wide(lone), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(qv::win::from_wide(nullptr), "");
}

}  // namespace

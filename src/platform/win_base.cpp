/*
 * Keeps a last-error code per thread, counts live heap blocks across all threads, and converts
 * strings between UTF-8 and UTF-16. Both conversions go through whole code points, so surrogate
 * pairs are split or joined here.
 */
#include "platform/win_base.h"

#include <atomic>
#include <cstdlib>

#include "common/utf8.h"

namespace qv::win {
namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;
std::atomic<int64_t> g_live_local{0};

}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

HLOCAL LocalAlloc(size_t bytes) {
  // A zero-byte request still takes one byte, so null can only mean that malloc failed.
  HLOCAL p = std::malloc(bytes ? bytes : 1);
  if (p) g_live_local.fetch_add(1);
  return p;
}

HLOCAL LocalFree(HLOCAL mem) {
  if (mem) {
    std::free(mem);
    g_live_local.fetch_sub(1);
  }
  return nullptr;
}

int64_t live_local_allocations() { return g_live_local.load(); }

std::u16string to_wide(const std::string& utf8) {
  std::u16string out;
  for (char32_t cp : qv::utf8_to_utf32(utf8)) {
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string from_wide(const WCHAR* wide) {
  std::string out;
  if (!wide) return out;
  for (size_t i = 0; wide[i]; ++i) {
    char32_t cp = wide[i];
    // wide[i + 1] is at worst the terminator, which fails the range test, so a trailing high
    // surrogate becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = qv::kReplacementChar;
    }
    qv::append_utf8(out, cp);
  }
  return out;
}

}  // namespace qv::win

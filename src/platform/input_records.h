#pragma once
// The records SendInput takes, field for field as the Windows SDK lays them out on 64-bit
// Windows, so code that fills them stays as it is written for Windows.
#include <cstddef>
#include <cstdint>

#include "platform/win_base.h"

namespace qv::win {

using WORD = uint16_t;
using LONG = int32_t;
using ULONG_PTR = uintptr_t;  // as wide as a pointer

inline constexpr DWORD INPUT_MOUSE = 0;
inline constexpr DWORD INPUT_KEYBOARD = 1;
inline constexpr DWORD INPUT_HARDWARE = 2;

struct MOUSEINPUT {
  LONG dx;
  LONG dy;
  DWORD mouseData;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};

struct KEYBDINPUT {
  WORD wVk;
  WORD wScan;  // hardware scan code, or one UTF-16 code unit for Unicode input
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};

struct HARDWAREINPUT {
  DWORD uMsg;
  WORD wParamL;
  WORD wParamH;
};

union INPUT_UNION {
  MOUSEINPUT mi;
  KEYBDINPUT ki;
  HARDWAREINPUT hi;
};

// `type` says which member is filled: INPUT_MOUSE, INPUT_KEYBOARD or INPUT_HARDWARE.
struct INPUT {
  DWORD type;
  union {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
    HARDWAREINPUT hi;
  };
};

static_assert(sizeof(void*) != 8 || sizeof(MOUSEINPUT) == 32, "MOUSEINPUT layout");
static_assert(sizeof(void*) != 8 || offsetof(MOUSEINPUT, dwExtraInfo) == 24, "MOUSEINPUT layout");
static_assert(sizeof(void*) != 8 || sizeof(KEYBDINPUT) == 24, "KEYBDINPUT layout");
static_assert(sizeof(void*) != 8 || offsetof(KEYBDINPUT, dwExtraInfo) == 16, "KEYBDINPUT layout");
static_assert(sizeof(HARDWAREINPUT) == 8, "HARDWAREINPUT layout");
static_assert(sizeof(void*) != 8 || sizeof(INPUT_UNION) == 32, "INPUT_UNION layout");
static_assert(sizeof(void*) != 8 || sizeof(INPUT) == 40, "INPUT layout");
static_assert(sizeof(void*) != 8 || offsetof(INPUT, ki) == 8, "INPUT layout");
static_assert(sizeof(ULONG_PTR) == sizeof(void*), "ULONG_PTR is pointer-wide");

}  // namespace qv::win

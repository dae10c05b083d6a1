// The flows' program: Xlib's thread support first (the client's threads share connections),
// then the client module's set-up as the host program runs it, then the tests.
#include <gtest/gtest.h>
// Xlib after gtest: its macros break gtest.
#include <X11/Xlib.h>

#include "main_shell/launch.h"

int main(int argc, char** argv) {
  XInitThreads();
  qv::main_shell::main_shell_setup();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

/*
 * Unsets DISPLAY, expects the region picker to throw the toolkit's own error, then restores the
 * variable for later tests in the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/tk/tk_runtime.h"
#include "sound_core/region_picker.h"

TEST(RegionPicker, WithoutADisplayTheToolkitErrorReachesTheCaller) {
  const char* was = std::getenv("DISPLAY");
  const std::string saved = was ? was : "";
  ::unsetenv("DISPLAY");
  EXPECT_THROW(qv::sound_core::pick_screen_region_interactive(), qv::win::TclError);
  if (was) ::setenv("DISPLAY", saved.c_str(), 1);
}

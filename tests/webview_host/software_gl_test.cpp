// When the web view gives up accelerated compositing: only where OpenGL would be software.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "webview_host/window.h"

namespace {

namespace fs = std::filesystem;
using qv::webview_host::detail::gl_is_software_only;

TEST(SoftwareGl, OnlyARenderNodeMeansAGpuAndMesaCanBeToldOtherwise) {
  // The process id keeps runs that happen at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("qv-dri-" + std::to_string(getpid()));
  fs::remove_all(root);
  const struct {
    const char* name;
    std::vector<const char*> nodes;  // empty names: the folder is missing
    // nullptr means the variable is unset. With a render node present, "1" and "Yes" force the
    // software answer, while "", "0" and "false" leave the GPU in use.
    const char* always_software;
    bool software;
  } cases[] = {
      {"no dri folder", {}, nullptr, true},
      {"card node alone (a display, no GPU)", {"card0"}, nullptr, true},
      {"render node", {"card0", "renderD128"}, nullptr, false},
      {"render node, Mesa told software", {"renderD128"}, "1", true},
      {"render node, told not to", {"renderD128"}, "0", false},
      {"render node, told false", {"renderD128"}, "false", false},
      {"render node, told yes", {"renderD128"}, "Yes", true},
      {"render node, set empty", {"renderD128"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root / c.name;
    // An empty node list creates nothing, so the function gets a path that does not exist and must
    // answer software.
    if (!c.nodes.empty()) fs::create_directories(dir);
    // Ordinary one-byte files take the place of device nodes, so the test needs no GPU and the
    // answer cannot depend on opening one.
    for (const char* node : c.nodes) std::ofstream(dir / node).put('\0');
    EXPECT_EQ(gl_is_software_only(dir.string(), c.always_software), c.software);
  }
  fs::remove_all(root);
}

}  // namespace

#include "main_shell/launch.h"

#include <cstdio>

namespace qv::main_shell {

void launch_webview_app(const std::string& /*server_url*/) {
  // The window, bridge and page are not wired yet; say so rather than exit silently.
  std::fputs("qv_parlivo: the desktop window is not built yet in this version\n", stderr);
}

}  // namespace qv::main_shell

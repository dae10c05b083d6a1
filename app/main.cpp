// Host program: starts the desktop client and returns when its window has closed.
#include <X11/Xlib.h>

#include <cstdio>
#include <exception>
#include <string>

#include "main_shell/launch.h"

int main(int argc, char** argv) {
  // Several threads talk to the X server (overlay, hotkeys, input); Xlib must know first.
  XInitThreads();
  std::string server_url = argc > 1 ? argv[1] : "";
  try {
    qv::main_shell::launch_webview_app(server_url);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv_parlivo: %s\n", e.what());
    return 1;
  }
  return 0;
}

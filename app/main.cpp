// Host program: sets up the desktop client and runs it until its window has closed.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cxxabi.h>
#include <exception>
#include <string>
#include <typeinfo>

#include "main_shell/launch.h"

namespace {

// Daemon threads may still run when the window has closed: end without static destructors.
[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

std::string type_name(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(e).name();
  std::free(name);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Several threads talk to the X server (overlay, hotkeys, input); Xlib must know first.
  XInitThreads();
  try {
    qv::main_shell::main_shell_setup();
    qv::main_shell::launch_webview_app(argc > 1 ? argv[1] : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv_parlivo: %s: %s\n", type_name(e).c_str(), e.what());
    finish(1);
  } catch (...) {
    std::fprintf(stderr, "qv_parlivo: unknown error\n");
    finish(1);
  }
  finish(0);
}

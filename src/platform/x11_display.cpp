#include "platform/x11_display.h"

#include <X11/Xatom.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>

namespace qv::win::x11 {
namespace {

std::mutex g_layer_mutex;                // guards the shared connection and its atom cache
Display* g_display = nullptr;            // the shared connection (under g_layer_mutex)
std::map<std::string, Atom>* g_atoms = nullptr;
std::optional<std::string> g_name_override;  // under g_layer_mutex
bool g_exiting = false;                      // under g_layer_mutex: no more Xlib from the layer

// Our connections, read by the error handler on any thread.
constexpr size_t kMaxOwn = 8;
std::array<std::atomic<Display*>, kMaxOwn> g_own{};
std::atomic<XErrorHandler> g_previous{nullptr};
std::mutex g_handler_mutex;
thread_local int t_error = 0;

bool is_own(Display* d) {
  for (auto& slot : g_own) {
    if (slot.load() == d) return true;
  }
  return false;
}

int on_x_error(Display* d, XErrorEvent* e) {
  if (is_own(d)) {
    t_error = e->error_code ? e->error_code : 1;
    return 0;
  }
  XErrorHandler prev = g_previous.load();
  return prev ? prev(d, e) : 0;
}

// A broken connection must not take the process down with it; the layer then answers neutrally.
void on_io_exit(Display*, void*) {}

void install_handler() {
  std::lock_guard lock(g_handler_mutex);
  XErrorHandler prev = XSetErrorHandler(on_x_error);
  if (prev != on_x_error) g_previous.store(prev);
}

std::string display_name() {
  if (g_name_override) return *g_name_override;
  const char* v = std::getenv("DISPLAY");
  return v ? std::string(v) : std::string();
}

void close_shared() {
  if (!g_display) return;
  release_connection(g_display);
  XCloseDisplay(g_display);
  g_display = nullptr;
  delete g_atoms;
  g_atoms = nullptr;
}

// Runs from exit(), before libX11's destructor frees its locks: a daemon thread still using the
// layer then finds no display instead of a half-torn-down Xlib.
void close_at_exit() {
  std::lock_guard lock(g_layer_mutex);
  g_exiting = true;
  close_shared();
}

}  // namespace

void adopt_connection(Display* display) {
  if (!display) return;
  install_handler();
  XSetIOErrorExitHandler(display, on_io_exit, nullptr);
  if (is_own(display)) return;
  for (auto& slot : g_own) {
    Display* expected = nullptr;
    if (slot.compare_exchange_strong(expected, display)) return;
  }
}

void release_connection(Display* display) {
  for (auto& slot : g_own) {
    Display* expected = display;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

int take_thread_error() {
  const int e = t_error;
  t_error = 0;
  return e;
}

Session::Session() : lock_(g_layer_mutex) {
  if (!g_display && !g_exiting) {
    const std::string name = display_name();
    if (!name.empty()) {
      g_display = XOpenDisplay(name.c_str());
      if (g_display) {
        g_atoms = new std::map<std::string, Atom>;
        static const bool hooked = std::atexit(close_at_exit) == 0;
        (void)hooked;
      }
    }
  }
  if (g_display) adopt_connection(g_display);
  display_ = g_display;
  take_thread_error();
}

Session::~Session() { take_thread_error(); }

Window Session::root() const { return display_ ? DefaultRootWindow(display_) : 0; }

Atom Session::atom(const char* name) const {
  if (!display_) return None;
  auto it = g_atoms->find(name);
  if (it != g_atoms->end()) return it->second;
  const Atom a = XInternAtom(display_, name, False);
  g_atoms->emplace(name, a);
  return a;
}

bool Session::sync() {
  if (!display_) return false;
  XSync(display_, False);
  return take_thread_error() == 0;
}

ScopedDisplayName::ScopedDisplayName(const std::string& name) {
  std::lock_guard lock(g_layer_mutex);
  had_previous_ = g_name_override.has_value();
  if (had_previous_) previous_ = *g_name_override;
  g_name_override = name;
  close_shared();
}

ScopedDisplayName::~ScopedDisplayName() {
  std::lock_guard lock(g_layer_mutex);
  if (had_previous_) {
    g_name_override = previous_;
  } else {
    g_name_override.reset();
  }
  close_shared();
}

}  // namespace qv::win::x11

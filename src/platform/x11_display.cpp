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
std::array<std::atomic<Display*>, kMaxOwn> g_lost{};  // own connections whose link broke
std::atomic<XErrorHandler> g_previous{nullptr};
std::atomic<XIOErrorHandler> g_previous_io{nullptr};
std::mutex g_handler_mutex;
thread_local int t_error = 0;

bool in_slots(const std::array<std::atomic<Display*>, kMaxOwn>& slots, Display* d) {
  for (const auto& slot : slots) {
    if (slot.load() == d) return true;
  }
  return false;
}

void put_in_slots(std::array<std::atomic<Display*>, kMaxOwn>& slots, Display* d) {
  if (in_slots(slots, d)) return;
  for (auto& slot : slots) {
    Display* expected = nullptr;
    if (slot.compare_exchange_strong(expected, d)) return;
  }
}

void take_from_slots(std::array<std::atomic<Display*>, kMaxOwn>& slots, Display* d) {
  for (auto& slot : slots) {
    Display* expected = d;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

bool is_own(Display* d) { return in_slots(g_own, d); }

int on_x_error(Display* d, XErrorEvent* e) {
  if (is_own(d)) {
    t_error = e->error_code ? e->error_code : 1;
    return 0;
  }
  XErrorHandler prev = g_previous.load();
  return prev ? prev(d, e) : 0;
}

// A broken connection must not take the process down with it: Xlib's default handler exits,
// and from a daemon thread that runs the exit handlers beside threads still at work (and our own
// close_at_exit would wait on the layer lock its thread may hold). The connection is marked
// lost instead; Xlib answers neutrally on it from then on, and the layer opens a fresh one.
int on_io_error(Display* d) {
  if (is_own(d)) return 0;
  XIOErrorHandler prev = g_previous_io.load();
  return prev ? prev(d) : 0;
}

void on_io_exit(Display* d, void*) { put_in_slots(g_lost, d); }

void install_handler() {
  std::lock_guard lock(g_handler_mutex);
  XErrorHandler prev = XSetErrorHandler(on_x_error);
  if (prev != on_x_error) g_previous.store(prev);
  XIOErrorHandler prev_io = XSetIOErrorHandler(on_io_error);
  if (prev_io != on_io_error) g_previous_io.store(prev_io);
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
  put_in_slots(g_own, display);
}

void release_connection(Display* display) {
  take_from_slots(g_own, display);
  take_from_slots(g_lost, display);
}

bool connection_lost(Display* display) { return display && in_slots(g_lost, display); }

int take_thread_error() {
  const int e = t_error;
  t_error = 0;
  return e;
}

Session::Session() : lock_(g_layer_mutex) {
  if (connection_lost(g_display)) close_shared();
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
  return take_thread_error() == 0 && !connection_lost(display_);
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

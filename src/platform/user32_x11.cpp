/*
 * Window lookup, focus, style and placement calls answered through Xlib requests and window
 * properties. Each method of the implementation class opens its own Session, checks that the
 * window still exists, then reads properties or issues requests. Xlib reports errors apart from
 * the calls that cause them, so reads take the thread's error right after the round trip, and
 * writes are followed by a sync whose result decides the answer. No window state is kept between
 * calls: styles live in properties on the window itself. The free functions at the end forward to
 * whichever implementation is current.
 */
#include "platform/user32.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11_display.h"

namespace qv::win {
namespace {

using x11::Session;

constexpr long kIconicState = 3;  // ICCCM WM_STATE
constexpr long kSourcePager = 2;  // EWMH: a request on the user's behalf

// A copy of one property value, independent of Xlib's buffer; items counts elements, not bytes.
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // for format 32 these are longs, as Xlib hands them out
  unsigned long items = 0;
};

// Empty both when the request fails and when the property is absent: a missing property still
// returns Success, but with type None. The length limit counts 32-bit units, so 1 << 16 reads up
// to 262144 bytes, and anything past that is left out.
std::optional<Property> get_property(Session& s, Window w, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(s.display(), w, name, 0, 1 << 16, False, AnyPropertyType, &type, &format,
                                    &items, &after, &data);
  // The error is taken first so that it is consumed even when rc already tells of a failure.
  const bool failed = x11::take_thread_error() != 0 || rc != Success;
  if (failed || type == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property p;
  p.type = type;
  p.format = format;
  p.items = items;
  // Xlib returns format 32 items as C longs, which take 8 bytes each on 64-bit Linux: 3 items are
  // 24 bytes, not 12. Formats 8 and 16 use 1 and 2 bytes.
  const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
  if (data) {
    p.bytes.assign(data, data + items * unit);
    XFree(data);
  }
  return p;
}

// A missing property, one of another format and one with no items all come back as an empty
// vector, so callers need only test for empty before reading element 0.
std::vector<unsigned long> longs_of(const std::optional<Property>& p) {
  std::vector<unsigned long> out;
  if (!p || p->format != 32) return out;
  const auto* v = reinterpret_cast<const unsigned long*>(p->bytes.data());
  out.assign(v, v + p->items);
  return out;
}

// Also false without a display, so a method that starts with this check needs no display check of
// its own. The answer holds only for this moment: another client may destroy the window before the
// next request, which is why later steps check for errors again.
bool window_alive(Session& s, Window w) {
  if (!s.display() || w == 0) return false;
  XWindowAttributes attrs;
  const Status ok = XGetWindowAttributes(s.display(), w, &attrs);
  return x11::take_thread_error() == 0 && ok != 0;
}

// The same probe as window_alive, for callers that need the map state, window class or
// override-redirect flag; the result is a snapshot.
std::optional<XWindowAttributes> attributes(Session& s, Window w) {
  if (!s.display() || w == 0) return std::nullopt;
  XWindowAttributes attrs;
  const Status ok = XGetWindowAttributes(s.display(), w, &attrs);
  if (x11::take_thread_error() != 0 || ok == 0) return std::nullopt;
  return attrs;
}

// An EWMH manager announces itself with a check window that names itself.
bool manager_running(Session& s) {
  const Atom check = s.atom("_NET_SUPPORTING_WM_CHECK");
  const auto on_root = longs_of(get_property(s, s.root(), check));
  // The property on the root can outlive the manager that set it, so it proves nothing alone. If
  // the check window is gone, the second read comes back empty and the answer is false.
  if (on_root.empty() || on_root[0] == 0) return false;
  const auto on_child = longs_of(get_property(s, on_root[0], check));
  return !on_child.empty() && on_child[0] == on_root[0];
}

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up becomes two UTF-8
// bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Empty means the window has no usable title property; an empty string means that it has one with
// no text or that its text could not be converted. FindWindowW relies on this: a window without a
// title matches no name, not even an empty one.
std::optional<std::string> window_title(Session& s, Window w) {
  const Atom utf8 = s.atom("UTF8_STRING");
  if (auto p = get_property(s, w, s.atom("_NET_WM_NAME")); p && p->type == utf8 && p->format == 8) {
    return std::string(p->bytes.begin(), p->bytes.end());
  }
  auto p = get_property(s, w, XA_WM_NAME);
  if (!p || p->format != 8) return std::nullopt;
  if (p->type == utf8) return std::string(p->bytes.begin(), p->bytes.end());
  if (p->type == XA_STRING) return latin1_to_utf8(p->bytes);
  // COMPOUND_TEXT and other encodings: let Xlib convert.
  XTextProperty prop{};
  // prop only borrows the bytes held by p, so p must outlive the conversion and prop.value must
  // not be freed.
  prop.value = p->bytes.data();
  prop.encoding = p->type;
  prop.format = 8;
  prop.nitems = p->items;
  char** list = nullptr;
  int count = 0;
  std::string out;
  // A positive result counts characters that could not be converted and still yields a list; only
  // negative values are errors. The first string of the list is taken as the title.
  if (Xutf8TextPropertyToTextList(s.display(), &prop, &list, &count) >= Success && list) {
    if (count > 0 && list[0]) out = list[0];
    XFreeStringList(list);
  }
  return out;
}

// With a reparenting manager the root's children are frames rather than client windows, so the
// manager's own list is used. Both sources run from oldest or bottommost upward, hence the
// reversal at the end.
std::vector<Window> top_level_clients(Session& s, bool managed) {
  std::vector<Window> out;
  if (managed) {
    for (unsigned long w : longs_of(get_property(s, s.root(), s.atom("_NET_CLIENT_LIST")))) out.push_back(w);
  } else {
    Window root_ret = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(s.display(), s.root(), &root_ret, &parent, &children, &n) && children) {
      out.assign(children, children + n);
      XFree(children);
    }
    x11::take_thread_error();
  }
  std::reverse(out.begin(), out.end());  // the most recent (or topmost) first
  return out;
}

// Either sign is enough: the ICCCM state, whose first item is the state number, or the EWMH hidden
// atom.
bool is_iconic(Session& s, Window w) {
  const auto state = longs_of(get_property(s, w, s.atom("WM_STATE")));
  if (!state.empty() && static_cast<long>(state[0]) == kIconicState) return true;
  const Atom hidden = s.atom("_NET_WM_STATE_HIDDEN");
  for (unsigned long a : longs_of(get_property(s, w, s.atom("_NET_WM_STATE")))) {
    if (a == hidden) return true;
  }
  return false;
}

Window active_window(Session& s) {
  const auto v = longs_of(get_property(s, s.root(), s.atom("_NET_ACTIVE_WINDOW")));
  return v.empty() ? 0 : v[0];
}

// The message goes to the root with the substructure masks, which is how the manager gets to see
// it. True means that the sending went through, not that the manager has acted on it yet.
bool request_activation(Session& s, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = s.atom("_NET_ACTIVE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = kSourcePager;
  ev.xclient.data.l[1] = CurrentTime;
  // EWMH has the requester name its currently active window here; 0 stands for none.
  ev.xclient.data.l[2] = static_cast<long>(active_window(s));
  XSendEvent(s.display(), s.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  return s.sync();
}

// The top-level window (a child of the root) that holds `w`.
Window top_level_of(Session& s, Window w) {
  // Walks up one parent at a time, so a client inside a frame yields the frame, and a direct child
  // of the root yields itself. The root, 0 and a window that vanishes on the way yield 0.
  const Window root = s.root();
  while (w != 0 && w != root) {
    Window root_ret = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    const Status ok = XQueryTree(s.display(), w, &root_ret, &parent, &children, &n);
    // Freed before the error check, so the early return leaks nothing.
    if (children) XFree(children);
    if (x11::take_thread_error() != 0 || !ok) return 0;
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

// ---- overlay styles ----

constexpr const char* kExStyleProperty = "_QV_WIN32_EXSTYLE";
constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourceApplication = 1;

// Empty means that no style was ever written, which callers treat as 0.
std::optional<uint32_t> stored_exstyle(Session& s, Window w) {
  const auto v = longs_of(get_property(s, w, s.atom(kExStyleProperty)));
  if (v.empty()) return std::nullopt;
  return static_cast<uint32_t>(v[0]);
}

void put_cardinal(Session& s, Window w, const char* name, uint32_t value) {
  // Format 32 data must be passed as a long, since Xlib reads a whole long per item. The request
  // is only queued here; the caller syncs.
  long v = static_cast<long>(value);
  XChangeProperty(s.display(), w, s.atom(name), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v),
                  1);
}

bool has_topmost(Session& s, Window w) {
  const auto style = stored_exstyle(s, w);
  return style && (*style & static_cast<uint32_t>(WS_EX_TOPMOST)) != 0;
}

// True when a mapped window stacked above `w`'s top-level window lacks TOPMOST: on Windows no
// such window can be above a topmost one, so `w` has left the topmost band. A window manager's
// frame counts by the client it holds.
bool covered_by_non_topmost(Session& s, Window w) {
  const Window top = top_level_of(s, w);
  // Without a known place in the stack nothing can be shown to cover the window, so the stored bit
  // stands. The other early exits answer false for the same reason.
  if (top == 0) return false;
  Window root_ret = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(s.display(), s.root(), &root_ret, &parent, &children, &n) || !children) {
    x11::take_thread_error();
    return false;
  }
  std::vector<Window> stack(children, children + n);  // bottom to top
  XFree(children);
  auto it = std::find(stack.begin(), stack.end(), top);
  if (it == stack.end()) return false;
  // Only the stacking order counts, not whether the windows overlap. With the stack A, W, B, C and
  // W asked about, A is never looked at; if B has TOPMOST it is passed over, and a plain visible C
  // makes the answer true.
  for (++it; it != stack.end(); ++it) {
    const auto attrs = attributes(s, *it);
    // Unmapped and input-only windows draw nothing, and a window may have gone since the list was
    // read; none of these can push w out of the band.
    if (!attrs || attrs->map_state != IsViewable || attrs->c_class == InputOnly) continue;
    if (has_topmost(s, *it)) continue;
    // The style property sits on the client, not on the frame around it, so the direct children
    // are searched before the window counts as a plain one.
    bool client_topmost = false;
    Window r = 0, p = 0;
    Window* kids = nullptr;
    unsigned int k = 0;
    if (XQueryTree(s.display(), *it, &r, &p, &kids, &k) && kids) {
      for (unsigned int i = 0; i < k && !client_topmost; ++i) client_topmost = has_topmost(s, kids[i]);
      XFree(kids);
    }
    x11::take_thread_error();
    if (!client_topmost) return true;
  }
  return false;
}

// Adds or removes EWMH states: the manager is asked for a mapped managed window, and the
// property is kept in step as well (for unmapped and override-redirect windows it is all there is).
void set_net_wm_states(Session& s, Window w, const std::vector<std::pair<Atom, bool>>& states) {
  const Atom prop = s.atom("_NET_WM_STATE");
  std::vector<unsigned long> current = longs_of(get_property(s, w, prop));
  // Changes are made on a copy of the present list, so states set by others, such as fullscreen,
  // survive.
  std::vector<unsigned long> next = current;
  for (const auto& [atom, on] : states) {
    auto it = std::find(next.begin(), next.end(), atom);
    if (on && it == next.end()) next.push_back(atom);
    if (!on && it != next.end()) next.erase(it);
  }
  const auto attrs = attributes(s, w);
  if (attrs && attrs->map_state != IsUnmapped && !attrs->override_redirect && manager_running(s)) {
    for (const auto& [atom, on] : states) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = prop;
      ev.xclient.format = 32;
      // One message per state; data.l[2] stays 0 because it could name a second state to change
      // along with the first.
      ev.xclient.data.l[0] = on ? kNetWmStateAdd : kNetWmStateRemove;
      ev.xclient.data.l[1] = static_cast<long>(atom);
      ev.xclient.data.l[3] = kSourceApplication;
      XSendEvent(s.display(), s.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }
  }
  // An unchanged list is not written again, which spares property watchers a needless
  // notification.
  if (next == current) return;
  std::vector<long> out(next.begin(), next.end());
  XChangeProperty(s.display(), w, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(out.data()),
                  static_cast<int>(out.size()));
}

// Every realised bit is applied in both directions, so clearing a bit undoes its effect. Bits not
// handled here, such as LAYERED and NOACTIVATE, exist only as stored values.
void apply_exstyle_bits(Session& s, Window w, uint32_t style) {
  if (style & static_cast<uint32_t>(WS_EX_TRANSPARENT)) {
    // Zero rectangles make an empty input region, so pointer events pass to the window below. The
    // None mask in the other branch removes the region and restores the default shape.
    XShapeCombineRectangles(s.display(), w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  } else {
    XShapeCombineMask(s.display(), w, ShapeInput, 0, 0, None, ShapeSet);
  }
  const bool tool = (style & static_cast<uint32_t>(WS_EX_TOOLWINDOW)) != 0;
  set_net_wm_states(s, w,
                    {{s.atom("_NET_WM_STATE_ABOVE"), (style & static_cast<uint32_t>(WS_EX_TOPMOST)) != 0},
                     {s.atom("_NET_WM_STATE_SKIP_TASKBAR"), tool},
                     {s.atom("_NET_WM_STATE_SKIP_PAGER"), tool}});
}

// Sets the last error and answers zero in one expression; methods returning handles, counts or
// styles use that same zero as their neutral result.
BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE_;
}

class X11User32 final : public User32 {
 public:
  HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) override {
    if (class_name) return fail(ERROR_INVALID_PARAMETER);
    Session s;
    if (!s.display()) return fail(ERROR_INVALID_WINDOW_HANDLE);
    const std::optional<std::string> wanted =
        window_name ? std::optional<std::string>(from_wide(window_name)) : std::nullopt;
    for (Window w : top_level_clients(s, manager_running(s))) {
      // A null name matches any window, so the first in the list is returned.
      if (!wanted) return w;
      if (auto title = window_title(s, w); title && *title == *wanted) return w;
    }
    return fail(ERROR_FILE_NOT_FOUND);
  }

  BOOL IsWindow(HWND window) override {
    Session s;
    return window_alive(s, window) ? TRUE_ : FALSE_;
  }

  BOOL IsIconic(HWND window) override {
    Session s;
    if (!window_alive(s, window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    return is_iconic(s, window) ? TRUE_ : FALSE_;
  }

  BOOL ShowWindow(HWND window, int command) override {
    if (command != SW_RESTORE) return fail(ERROR_INVALID_PARAMETER);
    Session s;
    // Read before anything is mapped, because the answer concerns the visibility before this call.
    const auto attrs = attributes(s, window);
    if (!attrs) return fail(ERROR_INVALID_WINDOW_HANDLE);
    const bool was_visible = attrs->map_state == IsViewable;
    if (manager_running(s)) {
      // A withdrawn window is not yet managed, so it is mapped first; an iconic one is left for
      // the manager to restore through the activation request.
      if (attrs->map_state == IsUnmapped && !is_iconic(s, window)) XMapWindow(s.display(), window);
      if (!request_activation(s, window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    } else {
      XMapRaised(s.display(), window);
      if (!s.sync()) return fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    return was_visible ? TRUE_ : FALSE_;
  }

  BOOL SetForegroundWindow(HWND window) override {
    Session s;
    if (!window_alive(s, window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    if (manager_running(s)) return request_activation(s, window) ? TRUE_ : fail(ERROR_INVALID_WINDOW_HANDLE);
    XRaiseWindow(s.display(), window);
    // X refuses focus to a window that is not viewable, so without a manager a hidden window must
    // go through ShowWindow first; otherwise the sync reports the error and the call ends in
    // ERROR_ACCESS_DENIED.
    XSetInputFocus(s.display(), window, RevertToParent, CurrentTime);
    return s.sync() ? TRUE_ : fail(ERROR_ACCESS_DENIED);
  }

  HWND GetForegroundWindow() override {
    Session s;
    if (!s.display()) return 0;
    if (manager_running(s)) return active_window(s);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(s.display(), &focus, &revert);
    // None and PointerRoot are focus modes rather than windows and must not reach the tree walk.
    if (x11::take_thread_error() != 0 || focus == None || focus == PointerRoot) return 0;
    // The focus may sit on an inner window, while callers expect a top-level handle.
    return top_level_of(s, focus);
  }

  int GetWindowTextW(HWND window, LPWSTR buffer, int max_count) override {
    if (!buffer || max_count <= 0) return 0;
    // Terminated before any check can fail, so the caller can read the buffer whatever the result.
    buffer[0] = 0;
    Session s;
    if (!window_alive(s, window)) return static_cast<int>(fail(ERROR_INVALID_WINDOW_HANDLE));
    const std::u16string wide = to_wide(window_title(s, window).value_or(""));
    // One unit is kept for the NUL, which copy does not add: with max_count 5, a title of 7 units
    // is cut to 4, and max_count 1 leaves just the NUL.
    const size_t n = std::min(wide.size(), static_cast<size_t>(max_count - 1));
    wide.copy(buffer, n);
    buffer[n] = 0;
    return static_cast<int>(n);
  }

  DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) override {
    // Zeroed first, so a failed call leaves no stale id behind.
    if (process_id) *process_id = 0;
    Session s;
    if (!window_alive(s, window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    const auto v = longs_of(get_property(s, window, s.atom("_NET_WM_PID")));
    const DWORD pid = v.empty() ? 0 : static_cast<DWORD>(v[0]);
    if (process_id) *process_id = pid;
    return pid;
  }

  HWND GetParent(HWND window) override {
    Session s;
    if (!window_alive(s, window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    Window root_ret = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    const Status ok = XQueryTree(s.display(), window, &root_ret, &parent, &children, &n);
    if (children) XFree(children);
    if (x11::take_thread_error() != 0 || !ok) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // A child of the root and a failure both give 0; only the failure sets the last error.
    return parent == s.root() ? 0 : parent;
  }

  LONG GetWindowLongW(HWND window, int index) override {
    if (index != GWL_EXSTYLE) return static_cast<LONG>(fail(ERROR_INVALID_PARAMETER));
    Session s;
    if (!window_alive(s, window)) return static_cast<LONG>(fail(ERROR_INVALID_WINDOW_HANDLE));
    uint32_t style = stored_exstyle(s, window).value_or(0);
    if ((style & static_cast<uint32_t>(WS_EX_TOPMOST)) && covered_by_non_topmost(s, window)) {
      // Masked in the answer only. The stored property keeps the bit, so it reads as set again
      // once the covering window is lowered, unmapped or gone.
      style &= ~static_cast<uint32_t>(WS_EX_TOPMOST);
    }
    return static_cast<LONG>(style);
  }

  LONG SetWindowLongW(HWND window, int index, LONG value) override {
    if (index != GWL_EXSTYLE) return static_cast<LONG>(fail(ERROR_INVALID_PARAMETER));
    Session s;
    if (!window_alive(s, window)) return static_cast<LONG>(fail(ERROR_INVALID_WINDOW_HANDLE));
    // The stored value is returned as it is, so it may hold a TOPMOST bit that GetWindowLongW
    // would mask at this moment.
    const uint32_t previous = stored_exstyle(s, window).value_or(0);
    const auto style = static_cast<uint32_t>(value);
    put_cardinal(s, window, kExStyleProperty, style);
    apply_exstyle_bits(s, window, style);
    if (!s.sync()) return static_cast<LONG>(fail(ERROR_INVALID_WINDOW_HANDLE));
    // A previous style of 0 is a valid answer, so the last error is cleared to let the caller tell
    // it from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<LONG>(previous);
  }

  BOOL SetLayeredWindowAttributes(HWND window, COLORREF, BYTE alpha, DWORD flags) override {
    Session s;
    if (!window_alive(s, window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // Repeats the byte four times to spread 0..255 over the full 32-bit range: 128 becomes
    // 0x80808080 and 255 becomes 0xFFFFFFFF, fully opaque. Without LWA_ALPHA nothing is written
    // and the call still succeeds.
    if (flags & LWA_ALPHA) put_cardinal(s, window, "_NET_WM_WINDOW_OPACITY", alpha * 0x01010101u);
    return s.sync() ? TRUE_ : fail(ERROR_INVALID_WINDOW_HANDLE);
  }

  BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags) override {
    Session s;
    if (!window_alive(s, window)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    Display* d = s.display();
    // Position and size are requested before the mapping, so a newly shown window does not first
    // appear in its old place.
    if (!(flags & SWP_NOMOVE)) XMoveWindow(d, window, x, y);
    // X rejects a width or height of 0, so such a size is skipped and the window keeps its present
    // one.
    if (!(flags & SWP_NOSIZE) && cx > 0 && cy > 0) {
      XResizeWindow(d, window, static_cast<unsigned>(cx), static_cast<unsigned>(cy));
    }
    if (flags & SWP_SHOWWINDOW) XMapWindow(d, window);
    // This raises the window once and stores no style; the lasting TOPMOST bit comes from
    // SetWindowLongW. Any other insert_after value leaves the stacking alone.
    if (insert_after == HWND_TOPMOST) XRaiseWindow(d, window);
    return s.sync() ? TRUE_ : fail(ERROR_INVALID_WINDOW_HANDLE);
  }
};

}  // namespace

template <>
std::atomic<User32*>& override_slot<User32>() {
  // One slot for the whole process, starting out null; being atomic, it can be swapped while other
  // threads read it.
  static std::atomic<User32*> slot{nullptr};
  return slot;
}

template <>
User32& default_impl<User32>() {
  return make_default<User32, X11User32>();
}

// The current implementation is looked up anew on each call and not cached, here and in the
// forwarders below.
HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  return current_impl<User32>().FindWindowW(class_name, window_name);
}
BOOL IsWindow(HWND window) { return current_impl<User32>().IsWindow(window); }
BOOL IsIconic(HWND window) { return current_impl<User32>().IsIconic(window); }
BOOL ShowWindow(HWND window, int command) { return current_impl<User32>().ShowWindow(window, command); }
BOOL SetForegroundWindow(HWND window) { return current_impl<User32>().SetForegroundWindow(window); }
HWND GetForegroundWindow() { return current_impl<User32>().GetForegroundWindow(); }
int GetWindowTextW(HWND window, LPWSTR buffer, int max_count) {
  return current_impl<User32>().GetWindowTextW(window, buffer, max_count);
}
DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) {
  return current_impl<User32>().GetWindowThreadProcessId(window, process_id);
}
HWND GetParent(HWND window) { return current_impl<User32>().GetParent(window); }
LONG GetWindowLongW(HWND window, int index) { return current_impl<User32>().GetWindowLongW(window, index); }
LONG SetWindowLongW(HWND window, int index, LONG value) {
  return current_impl<User32>().SetWindowLongW(window, index, value);
}
BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags) {
  return current_impl<User32>().SetLayeredWindowAttributes(window, key, alpha, flags);
}
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  return current_impl<User32>().SetWindowPos(window, insert_after, x, y, cx, cy, flags);
}

}  // namespace qv::win

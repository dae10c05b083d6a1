/*
 * Lets a thread put text on the X11 clipboard while one background thread owns the X connection
 * and answers the clients that paste. copy() leaves the text and a new id in the Shared block,
 * wakes that thread through an eventfd and waits on a condition variable until the id is reported
 * done. The thread gains the selection in take_ownership() and from then on serves pastes from its
 * own copy of the text. The request and its result are guarded by one mutex, whereas Owner's own
 * fields are used by the background thread alone and need no lock.
 */
#include "platform/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/daemon.h"
#include "common/utf8.h"
#include "platform/x11_display.h"

namespace qv::win {
namespace {

constexpr auto kReplyTimeout = std::chrono::seconds(5);

// Builds the form for the STRING target, which is Latin-1: each code point becomes one byte.
// U+00E9 (bytes C3 A9) turns into the single byte E9, while U+20AC lies above FF and turns into a
// question mark.
std::string utf8_to_latin1(const std::string& text) {
  std::string out;
  for (char32_t cp : qv::utf8_to_utf32(text)) out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
  return out;
}

// Everything the clipboard thread and the copying threads share sits behind `mu`.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;       // the thread has its connection and serves requests
  bool start_failed = false;  // the last start found no display
  std::optional<std::string> request;
  // Ids only grow, and a copy is finished once done_id has reached its own id. If copy 7 timed out
  // and is answered late, done_id becomes 7, which does not end the wait of copy 8.
  uint64_t request_id = 0;
  uint64_t done_id = 0;
  std::string failure;  // of the request done last; empty on success
  int wake_fd = -1;
};

class Owner {
 public:
  explicit Owner(Shared& shared) : sh_(shared) {}
  ~Owner() {
    if (dpy_) {
      x11::release_connection(dpy_);
      XCloseDisplay(dpy_);
    }
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  bool open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    dpy_ = XOpenDisplay(name);
    if (!dpy_) return false;
    x11::adopt_connection(dpy_);
    XSetWindowAttributes attrs{};
    // take_ownership() waits for a PropertyNotify on this window, which the server sends only when
    // this mask is selected; without it that wait would not end.
    attrs.event_mask = PropertyChangeMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                         CopyFromParent, CWEventMask, &attrs);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    text_ = XInternAtom(dpy_, "TEXT", False);
    stamp_ = XInternAtom(dpy_, "QV_CLIPBOARD_TIME", False);
    // Both calls count in units of four bytes, and the extended one gives 0 when the server lacks
    // big requests. With 65535 units the limit is 65535 * 4 - 256 = 261884 bytes, which leaves
    // room for the request's own header.
    long units = XExtendedMaxRequestSize(dpy_);
    if (units == 0) units = XMaxRequestSize(dpy_);
    max_bytes_ = static_cast<size_t>(units) * 4 - 256;
    // X errors arrive asynchronously, so this round trip brings in those of the window and atom
    // calls before the result is read.
    XSync(dpy_, False);
    return x11::take_thread_error() == 0;
  }

  void run() {
    const int xfd = ConnectionNumber(dpy_);
    for (;;) {
      // An earlier round trip may have moved events from the socket into Xlib's own queue, where
      // poll() cannot see them. The queue must be drained before the thread sleeps.
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        handle(ev);
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {sh_.wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents & (POLLERR | POLLHUP)) break;
      if (fds[1].revents & POLLIN) {
        uint64_t n = 0;
        if (::read(sh_.wake_fd, &n, sizeof n) < 0) continue;
        serve_request();
      }
    }
    // The server is gone: later copies must fail instead of waiting on a dead thread.
    std::lock_guard lock(sh_.mu);
    sh_.running = false;
    sh_.failure = "clipboard connection lost";
    // Counts a request still waiting as done, so its copy() wakes with the failure text instead of
    // running into the timeout.
    sh_.done_id = sh_.request_id;
    sh_.cv.notify_all();
  }

 private:
  void serve_request() {
    std::string text;
    uint64_t id = 0;
    {
      // The lock is held just long enough to move the request out, so no X round trip runs under
      // the mutex that copying threads need.
      std::lock_guard lock(sh_.mu);
      if (!sh_.request) return;
      text = std::move(*sh_.request);
      sh_.request.reset();
      id = sh_.request_id;
    }
    const std::string failure = take_ownership(std::move(text));
    std::lock_guard lock(sh_.mu);
    sh_.failure = failure;
    sh_.done_id = id;
    sh_.cv.notify_all();
  }

  std::string take_ownership(std::string text) {
    if (text.size() > max_bytes_) return "text too large for the clipboard";
    // A server time stamp for the ownership: an empty append to our own property.
    XChangeProperty(dpy_, win_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    // Takes out the matching event alone; the others stay queued in order for run().
    XIfEvent(dpy_, &ev, &Owner::is_stamp, reinterpret_cast<XPointer>(this));
    const Time when = ev.xproperty.time;
    XSetSelectionOwner(dpy_, clipboard_, win_, when);
    // XSetSelectionOwner does not report a refusal, so the server is asked who owns the selection.
    // The text and its time change only after this check, as answer() must not serve text whose
    // ownership was not gained.
    if (XGetSelectionOwner(dpy_, clipboard_) != win_) return "clipboard ownership refused";
    text_owned_ = std::move(text);
    owned_ = true;
    owned_since_ = when;
    return "";
  }

  static Bool is_stamp(Display*, XEvent* ev, XPointer self) {
    auto* me = reinterpret_cast<Owner*>(self);
    return ev->type == PropertyNotify && ev->xproperty.window == me->win_ && ev->xproperty.atom == me->stamp_;
  }

  void handle(XEvent& ev) {
    if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard_) {
      // A clear queued before our latest take-over must not drop the text we own again.
      if (XGetSelectionOwner(dpy_, clipboard_) == win_) return;
      owned_ = false;
      text_owned_.clear();
      text_owned_.shrink_to_fit();
    } else if (ev.type == SelectionRequest) {
      answer(ev.xselectionrequest);
    }
  }

  void answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // None tells the requestor that it was refused, and it stays that way unless a branch below
    // has stored the data.
    reply.property = None;
    const Atom property = req.property == None ? req.target : req.property;
    // A request stamped before the take-over was not meant for this text: with owned_since_ at
    // 5000, time 4000 is refused and 5000 is served. CurrentTime carries no stamp and is accepted.
    const bool in_time = req.time == CurrentTime || req.time >= owned_since_;
    if (owned_ && req.selection == clipboard_ && in_time) {
      if (req.target == targets_) {
        // Xlib takes format 32 data as an array of long, even where long has 64 bits, and Atom has
        // that size.
        const Atom offered[] = {targets_, utf8_, XA_STRING, text_};
        XChangeProperty(dpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
        reply.property = property;
      } else if (req.target == utf8_ || req.target == text_) {
        XChangeProperty(dpy_, req.requestor, property, utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_owned_.data()),
                        static_cast<int>(text_owned_.size()));
        reply.property = property;
      } else if (req.target == XA_STRING) {
        const std::string latin1 = utf8_to_latin1(text_owned_);
        XChangeProperty(dpy_, req.requestor, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
        reply.property = property;
      }
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    // A requestor that vanished meanwhile only costs an error, which our handler records.
    XSync(dpy_, False);
    x11::take_thread_error();
  }

  Shared& sh_;
  Display* dpy_ = nullptr;
  Window win_ = 0;
  Atom clipboard_ = None, targets_ = None, utf8_ = None, text_ = None, stamp_ = None;
  size_t max_bytes_ = 0;
  bool owned_ = false;
  Time owned_since_ = CurrentTime;
  std::string text_owned_;
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard() { sh_.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

  void copy(const std::string& utf8_text) override {
    std::lock_guard one_at_a_time(copy_mu_);
    std::unique_lock lock(sh_.mu);
    if (!sh_.running) start(lock);
    // The mutex stays held until wait_for() releases it, so the thread sees the text and its id
    // change together.
    sh_.request = utf8_text;
    const uint64_t id = ++sh_.request_id;
    const uint64_t one = 1;
    if (::write(sh_.wake_fd, &one, sizeof one) < 0) throw ClipboardError("clipboard thread unreachable");
    if (!sh_.cv.wait_for(lock, kReplyTimeout, [&] { return sh_.done_id >= id; })) {
      throw ClipboardError("clipboard thread did not answer");
    }
    if (!sh_.failure.empty()) throw ClipboardError(sh_.failure);
  }

 private:
  // Expects the caller to hold copy_mu_, so that two copies cannot both start a thread, and sh_.mu
  // through `lock`. The wait at the end releases sh_.mu, which the new thread needs to report its
  // result.
  void start(std::unique_lock<std::mutex>& lock) {
    if (sh_.wake_fd < 0) throw ClipboardError("clipboard wake-up channel missing");
    // Cleared first, or the result of an earlier failed start would end the wait below at once.
    sh_.start_failed = false;
    Shared* sh = &sh_;
    qv::spawn_daemon("qv-clipboard", [sh] {
      // The owner lives as long as the process: SelectionRequests may come at any time.
      auto* owner = new Owner(*sh);
      const bool ok = owner->open();
      {
        std::lock_guard l(sh->mu);
        sh->running = ok;
        sh->start_failed = !ok;
        sh->cv.notify_all();
      }
      if (ok) {
        owner->run();
      } else {
        delete owner;
      }
    });
    sh_.cv.wait(lock, [&] { return sh_.running || sh_.start_failed; });
    if (!sh_.running) throw ClipboardError("no X display for the clipboard");
  }

  std::mutex copy_mu_;
  Shared sh_;
};

}  // namespace

template <>
std::atomic<Clipboard*>& override_slot<Clipboard>() {
  static std::atomic<Clipboard*> slot{nullptr};
  return slot;
}

template <>
Clipboard& default_impl<Clipboard>() {
  return make_default<Clipboard, X11Clipboard>();
}

void clipboard_copy(const std::string& utf8_text) { current_impl<Clipboard>().copy(utf8_text); }

}  // namespace qv::win

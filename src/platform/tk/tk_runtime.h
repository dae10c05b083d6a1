#pragma once
// Tcl/Tk through its C API, for the overlay panes and the region picker. An interpreter belongs
// to the thread that made it: it is used and deleted there, and other threads reach it only by
// LoopHandle::post. Outside text reaches Tcl only as separate words (one Tcl_Obj each), never
// inside a script; scripts we build hold only generated command names and %-fields.
//
// Text crosses in both directions through Tcl's utf-8 encoding: Tcl 8.6 keeps characters past
// U+FFFF as surrogate pairs internally, and the conversion turns them back into 4-byte UTF-8.
// Callbacks (commands, timers, posts) catch at their top; a failure is reported as a Tcl
// background error, which the interpreter hands to its background-error handler (stderr by
// default), and the loop goes on.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;

namespace qv::win {

// A Tcl command that answered TCL_ERROR; what() is the interpreter's result text.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TkTimerId = uint64_t;

// The pointer fields of a bound mouse event (%x %y %X %Y).
struct TkMouseEvent {
  int x = 0;
  int y = 0;
  int x_root = 0;
  int y_root = 0;
};

// Hands work to an interpreter's thread from any thread.
class LoopHandle {
 public:
  LoopHandle() = default;
  // Queues `fn` to run on the loop's thread; calls from one thread run in their order. False
  // (and `fn` dropped) once the loop has ended or the interpreter is gone.
  bool post(std::function<void()> fn) const;

  struct State;
  explicit LoopHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class TkInterp {
 public:
  // Starts Tcl and Tk on the calling thread. `display`: an X display name (nullopt: $DISPLAY).
  // The root window "." is withdrawn at once. Throws TclError when Tk cannot start.
  explicit TkInterp(const std::optional<std::string>& display = std::nullopt);
  // Ends the loop for posters, cancels every timer, deletes the interpreter and releases the
  // thread's Tcl state (owner thread only). A thread holds at most one interpreter at a time.
  ~TkInterp();
  TkInterp(const TkInterp&) = delete;
  TkInterp& operator=(const TkInterp&) = delete;

  // One command of separate words; answers its result. TCL_ERROR throws TclError.
  std::string call(std::initializer_list<std::string_view> words);
  std::string call(const std::vector<std::string>& words);
  // The result as an integer / a double (TclError when it is not one).
  long call_int(std::initializer_list<std::string_view> words);
  double call_double(std::initializer_list<std::string_view> words);

  // A Tcl command under a generated name that calls `fn` with its words after the name and
  // answers what `fn` returns. With `owner` (a window path) the command is deleted when that
  // window is destroyed.
  using CommandFn = std::function<std::string(const std::vector<std::string>& args)>;
  std::string create_command(CommandFn fn, const std::string& owner = "");
  void delete_command(const std::string& name);
  // Binds `sequence` on `widget` to `fn` with the event's pointer fields; the binding's command
  // goes with the widget.
  void bind_mouse(const std::string& widget, const std::string& sequence, std::function<void(const TkMouseEvent&)> fn);
  // Binds `sequence` on `widget` to `fn` without event fields.
  void bind(const std::string& widget, const std::string& sequence, std::function<void()> fn);

  // A one-shot timer owned by `window`: destroying that window cancels it. Throws TclError when
  // the window does not exist.
  TkTimerId after(const std::string& window, int ms, std::function<void()> fn);
  // Cancels a pending timer; a spent or unknown id is ignored.
  void after_cancel(TkTimerId id);
  bool timer_pending(TkTimerId id) const;
  // Pending timers owned by `window`.
  size_t timers_of(const std::string& window) const;

  // Calls `fn` once when `window` is destroyed, by any means, after its timers and commands are
  // gone; the id withdraws it before that. Throws TclError when the window does not exist.
  uint64_t on_destroy(const std::string& window, std::function<void()> fn);
  void cancel_on_destroy(uint64_t id);

  LoopHandle loop() const;
  // Runs events until stop(); afterwards post() answers false.
  void run();
  // Ends run() after the current event; safe from any thread.
  void stop();
  // One event (waiting for one when `wait`); true when one was handled.
  bool do_one_event(bool wait);
  // Makes the X server process everything Tk has sent (so another connection sees it).
  void sync_display();
  // Gives the X input focus to a mapped top-level `window`: Tk's `focus -force` leaves the X
  // focus alone for override-redirect windows. False when the window is not mapped or the
  // server refused.
  bool set_input_focus(const std::string& window);

  // Where background errors go (default: one line on stderr).
  void set_background_error_handler(std::function<void(const std::string& message)> handler);

  Tcl_Interp* raw() const;
  // The interpreter the calling thread holds, or null: code queued onto a Tk thread finds it here.
  static TkInterp* on_this_thread();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::win

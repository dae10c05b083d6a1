#include "platform/tk/tk_runtime.h"

#include <X11/Xft/Xft.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "common/tolerated.h"
#include "common/utf8.h"

namespace qv::win {

struct LoopHandle::State {
  std::mutex mu;
  std::deque<std::function<void()>> queue;  // guarded by mu
  bool ended = false;                       // guarded by mu
  bool event_queued = false;                // guarded by mu: one Tcl event drains the queue
  Tcl_ThreadId owner = nullptr;
  TkInterp::Impl* impl = nullptr;  // used on the owner thread only
};

namespace {

struct PostEvent {
  Tcl_Event header;
  LoopHandle::State* state;
};

int post_event_proc(Tcl_Event* ev, int flags);

// Queues the drain event when none is pending; the caller holds state.mu.
void queue_drain_locked(LoopHandle::State& s) {
  if (s.event_queued) return;
  s.event_queued = true;
  auto* ev = reinterpret_cast<PostEvent*>(Tcl_Alloc(sizeof(PostEvent)));
  ev->header.proc = post_event_proc;
  ev->header.nextPtr = nullptr;
  ev->state = &s;
  Tcl_ThreadQueueEvent(s.owner, &ev->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(s.owner);
}

std::string self_exe() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

struct TkInterp::Impl {
  Tcl_Interp* interp = nullptr;
  Tcl_Encoding utf8 = nullptr;
  Tcl_ThreadId owner = nullptr;
  std::shared_ptr<LoopHandle::State> loop;
  std::atomic<bool> stopping{false};
  uint64_t next_id = 1;
  std::function<void(const std::string&)> background_handler;

  struct Timer {
    Impl* impl;
    TkTimerId id;
    Tcl_TimerToken token;
    std::string window;
    std::function<void()> fn;
  };
  std::map<TkTimerId, std::unique_ptr<Timer>> timers;

  struct Command {
    Impl* impl;
    std::string name;
    std::string owner;
    // Shared, so that a command whose window its own call destroys lives until it returns.
    std::shared_ptr<CommandFn> fn;
  };

  // What goes with a window when it is destroyed.
  struct Watch {
    Impl* impl;
    std::string path;
    Tk_Window win;
    std::set<TkTimerId> timers;
    std::set<std::string> commands;
    std::set<uint64_t> destroy_hooks;
  };
  std::map<std::string, std::unique_ptr<Watch>> watches;
  // on_destroy() hooks: id -> window and action.
  std::map<uint64_t, std::pair<std::string, std::function<void()>>> destroy_hooks;

  // ---- text ----

  Tcl_Obj* to_obj(std::string_view text) const {
    std::string clean;
    if (!utf8_valid(text)) {
      clean = utf8_sanitize(text);
      text = clean;
    }
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8, text.data(), static_cast<int>(text.size()), &ds);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
  }

  std::string from_obj(Tcl_Obj* obj) const {
    int len = 0;
    const char* p = Tcl_GetStringFromObj(obj, &len);
    Tcl_DString ds;
    Tcl_UtfToExternalDString(utf8, p, len, &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
  }

  std::string result() const { return from_obj(Tcl_GetObjResult(interp)); }

  // ---- evaluation ----

  std::string eval_words(const std::string_view* words, size_t n) {
    std::vector<Tcl_Obj*> objs;
    objs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      Tcl_Obj* o = to_obj(words[i]);
      Tcl_IncrRefCount(o);
      objs.push_back(o);
    }
    const int rc = Tcl_EvalObjv(interp, static_cast<int>(n), objs.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
    std::string out = result();
    Tcl_ResetResult(interp);
    if (rc == TCL_ERROR) throw TclError(out);
    return out;
  }

  // A failure inside one of our callbacks, handed to Tcl's background-error machinery.
  void report(const std::string& message) {
    Tcl_SetObjResult(interp, to_obj(message));
    Tcl_BackgroundException(interp, TCL_ERROR);
    Tcl_ResetResult(interp);
  }

  void run_guarded(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("unknown error");
    }
  }

  // ---- windows ----

  Watch& watch(const std::string& path) {
    if (auto it = watches.find(path); it != watches.end()) return *it->second;
    Tk_Window main = Tk_MainWindow(interp);
    Tk_Window win = main ? Tk_NameToWindow(interp, path.c_str(), main) : nullptr;
    if (!win) {
      std::string msg = result();
      Tcl_ResetResult(interp);
      throw TclError(msg.empty() ? "bad window path name \"" + path + "\"" : msg);
    }
    auto w = std::make_unique<Watch>(Watch{this, path, win, {}, {}, {}});
    Tk_CreateEventHandler(win, StructureNotifyMask, &Impl::on_structure, w.get());
    Watch& ref = *w;
    watches.emplace(path, std::move(w));
    return ref;
  }

  static void on_structure(ClientData data, XEvent* ev) {
    auto* w = static_cast<Watch*>(data);
    if (ev->type != DestroyNotify || ev->xdestroywindow.window != Tk_WindowId(w->win)) return;
    Impl* self = w->impl;
    for (TkTimerId id : w->timers) {
      if (auto it = self->timers.find(id); it != self->timers.end()) {
        Tcl_DeleteTimerHandler(it->second->token);
        self->timers.erase(it);
      }
    }
    const std::set<std::string> commands = w->commands;
    std::vector<std::function<void()>> hooks;
    for (uint64_t id : w->destroy_hooks) {
      if (auto it = self->destroy_hooks.find(id); it != self->destroy_hooks.end()) {
        hooks.push_back(std::move(it->second.second));
        self->destroy_hooks.erase(it);
      }
    }
    Tk_DeleteEventHandler(w->win, StructureNotifyMask, &Impl::on_structure, w);
    self->watches.erase(w->path);  // frees w
    for (const auto& name : commands) Tcl_DeleteCommand(self->interp, name.c_str());
    for (auto& fn : hooks) self->run_guarded(fn);
  }

  static void on_timer(ClientData data) {
    auto* t = static_cast<Timer*>(data);
    Impl* self = t->impl;
    std::function<void()> fn = std::move(t->fn);
    const TkTimerId id = t->id;
    if (auto w = self->watches.find(t->window); w != self->watches.end()) w->second->timers.erase(id);
    self->timers.erase(id);  // frees t
    self->run_guarded(fn);
  }

  static int on_command(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    auto* c = static_cast<Command*>(data);
    Impl* self = c->impl;
    std::vector<std::string> args;
    args.reserve(objc > 1 ? static_cast<size_t>(objc - 1) : 0);
    for (int i = 1; i < objc; ++i) args.push_back(self->from_obj(objv[i]));
    std::string out;
    const std::shared_ptr<CommandFn> fn = c->fn;
    self->run_guarded([&] { out = (*fn)(args); });
    Tcl_SetObjResult(self->interp, self->to_obj(out));
    return TCL_OK;
  }

  static void on_command_deleted(ClientData data) {
    auto* c = static_cast<Command*>(data);
    if (!c->owner.empty()) {
      if (auto w = c->impl->watches.find(c->owner); w != c->impl->watches.end()) w->second->commands.erase(c->name);
    }
    delete c;
  }

  static int on_background_error(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    auto* self = static_cast<Impl*>(data);
    const std::string message = objc > 1 ? self->from_obj(objv[1]) : std::string();
    try {
      if (self->background_handler) {
        self->background_handler(message);
      } else {
        std::fprintf(stderr, "Tk background error: %s\n", message.c_str());
      }
    } catch (...) {
      // A failing handler must not feed the machinery that called it.
    }
    Tcl_ResetResult(self->interp);
    return TCL_OK;
  }

  std::string new_command(CommandFn fn, const std::string& owner) {
    const std::string name = "::qv_cb" + std::to_string(next_id++);
    Watch* w = owner.empty() ? nullptr : &watch(owner);
    auto* c = new Command{this, name, owner, std::make_shared<CommandFn>(std::move(fn))};
    Tcl_CreateObjCommand(interp, name.c_str(), &Impl::on_command, c, &Impl::on_command_deleted);
    if (w) w->commands.insert(name);
    return name;
  }
};

namespace {

int post_event_proc(Tcl_Event* ev, int flags) {
  // Tk services the queue from loops of its own (a toplevel's map wait takes window events
  // only, `update idletasks` idle ones); a job run in there may destroy the window Tk is still
  // working on. Posts run only from a full loop; until then the event stays queued.
  if (!(flags & TCL_FILE_EVENTS)) return 0;
  LoopHandle::State& s = *reinterpret_cast<PostEvent*>(ev)->state;
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(s.mu);
    s.event_queued = false;
    batch.swap(s.queue);
  }
  for (auto& fn : batch) s.impl->run_guarded(fn);
  return 1;
}

int is_post_event_of(Tcl_Event* ev, ClientData state) {
  return ev->proc == post_event_proc && reinterpret_cast<PostEvent*>(ev)->state == state ? 1 : 0;
}

}  // namespace

bool LoopHandle::post(std::function<void()> fn) const {
  if (!state_ || !fn) return false;
  std::lock_guard lock(state_->mu);
  if (state_->ended) return false;
  state_->queue.push_back(std::move(fn));
  queue_drain_locked(*state_);
  return true;
}

namespace {
// The interpreter each thread holds (at most one at a time).
thread_local TkInterp* t_this_thread = nullptr;
}  // namespace

TkInterp* TkInterp::on_this_thread() { return t_this_thread; }

TkInterp::TkInterp(const std::optional<std::string>& display) : impl_(std::make_unique<Impl>()) {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string exe = self_exe();
    Tcl_FindExecutable(exe.empty() ? nullptr : exe.c_str());
  });
  Impl& m = *impl_;
  m.owner = Tcl_GetCurrentThread();
  m.utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  m.interp = Tcl_CreateInterp();
  auto fail = [&](const std::string& what) {
    std::string msg = what + ": " + Tcl_GetStringResult(m.interp);
    Tcl_DeleteInterp(m.interp);
    if (m.utf8) Tcl_FreeEncoding(m.utf8);
    Tcl_FinalizeThread();  // see the destructor
    throw TclError(msg);
  };
  if (!m.utf8) fail("no utf-8 encoding");
  if (Tcl_Init(m.interp) != TCL_OK) fail("Tcl did not start");
  // Tcl's env array writes through to the process environment, and Tk sets env(DISPLAY) from
  // its -display option: a copy that is not linked keeps this thread from changing $DISPLAY
  // under every other thread.
  if (Tcl_EvalEx(m.interp, "set ::qv_env [array get ::env]; unset ::env; array set ::env $::qv_env; unset ::qv_env", -1,
                 TCL_EVAL_GLOBAL) != TCL_OK) {
    fail("Tcl did not start");
  }
  // Tk reads its options from argv; the display name goes there as one list element.
  Tcl_Obj* argv = Tcl_NewListObj(0, nullptr);
  if (display) {
    Tcl_ListObjAppendElement(nullptr, argv, Tcl_NewStringObj("-display", -1));
    Tcl_ListObjAppendElement(nullptr, argv, m.to_obj(*display));
  }
  Tcl_SetVar2Ex(m.interp, "argv", nullptr, argv, TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(m.interp, "argc", nullptr, Tcl_NewIntObj(display ? 2 : 0), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(m.interp, "argv0", nullptr, Tcl_NewStringObj("qv", -1), TCL_GLOBAL_ONLY);
  if (Tk_Init(m.interp) != TCL_OK) fail("Tk did not start");
  // Xft keeps closed fonts cached and frees them only while the display closes, when its calls
  // register the dying connection with Xrender again: the next connection at the same address
  // then gets stale request codes. Freeing fonts as they close leaves nothing for that moment.
  if (Tk_Window main = Tk_MainWindow(m.interp)) {
    if (FcPattern* defaults = FcPatternBuild(nullptr, XFT_MAX_UNREF_FONTS, FcTypeInteger, 0, nullptr)) {
      XftDefaultSet(Tk_Display(main), defaults);  // takes the pattern
    }
  }
  Tcl_CreateObjCommand(m.interp, "::qv_bgerror", &Impl::on_background_error, &m, nullptr);
  try {
    m.eval_words(std::initializer_list<std::string_view>{"interp", "bgerror", "", "::qv_bgerror"}.begin(), 4);
    m.eval_words(std::initializer_list<std::string_view>{"wm", "withdraw", "."}.begin(), 3);
  } catch (const TclError& e) {
    fail(e.what());
  }
  m.loop = std::make_shared<LoopHandle::State>();
  m.loop->owner = m.owner;
  m.loop->impl = &m;
  t_this_thread = this;
}

TkInterp::~TkInterp() {
  if (t_this_thread == this) t_this_thread = nullptr;
  Impl& m = *impl_;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m.loop->mu);
    m.loop->ended = true;
    dropped.swap(m.loop->queue);
  }
  Tcl_DeleteEvents(is_post_event_of, m.loop.get());
  dropped.clear();
  // Destroying the root takes every window with it, and with them their timers and commands.
  if (Tk_MainWindow(m.interp)) {
    ignoring_failure("a destructor never throws; the interpreter goes below either way", [&] {
      m.eval_words(std::initializer_list<std::string_view>{"destroy", "."}.begin(), 2);
    });
  }
  for (auto& [id, t] : m.timers) Tcl_DeleteTimerHandler(t->token);
  m.timers.clear();
  m.watches.clear();
  Tcl_DeleteInterp(m.interp);
  Tcl_FreeEncoding(m.utf8);
  // Tcl finds a thread's notifier by thread id, and ids are reused: without this, the next
  // thread that gets this id would share our dead notifier and never see its events. It also
  // closes the display connections Tk opened for this thread.
  Tcl_FinalizeThread();
}

std::string TkInterp::call(std::initializer_list<std::string_view> words) {
  return impl_->eval_words(words.begin(), words.size());
}

std::string TkInterp::call(const std::vector<std::string>& words) {
  std::vector<std::string_view> views(words.begin(), words.end());
  return impl_->eval_words(views.data(), views.size());
}

namespace {

// Reads a result text with one of Tcl's number parsers; TclError when it holds no such number.
template <class T, class Parse>
T parse_number(Tcl_Interp* interp, Tcl_Obj* obj, const std::string& text, Parse parse, const char* what) {
  Tcl_IncrRefCount(obj);
  T v{};
  const int rc = parse(interp, obj, &v);
  Tcl_DecrRefCount(obj);
  if (rc != TCL_OK) {
    Tcl_ResetResult(interp);
    throw TclError(std::string("expected ") + what + " but got \"" + text + "\"");
  }
  return v;
}

}  // namespace

long TkInterp::call_int(std::initializer_list<std::string_view> words) {
  const std::string text = call(words);
  return parse_number<long>(impl_->interp, impl_->to_obj(text), text, Tcl_GetLongFromObj, "integer");
}

double TkInterp::call_double(std::initializer_list<std::string_view> words) {
  const std::string text = call(words);
  return parse_number<double>(impl_->interp, impl_->to_obj(text), text, Tcl_GetDoubleFromObj, "floating-point number");
}

std::string TkInterp::create_command(CommandFn fn, const std::string& owner) {
  return impl_->new_command(std::move(fn), owner);
}

void TkInterp::delete_command(const std::string& name) { Tcl_DeleteCommand(impl_->interp, name.c_str()); }

void TkInterp::bind_mouse(const std::string& widget, const std::string& sequence,
                          std::function<void(const TkMouseEvent&)> fn) {
  const std::string name = impl_->new_command(
      [fn = std::move(fn)](const std::vector<std::string>& a) {
        TkMouseEvent ev;
        if (a.size() == 4) {
          ev.x = std::stoi(a[0]);
          ev.y = std::stoi(a[1]);
          ev.x_root = std::stoi(a[2]);
          ev.y_root = std::stoi(a[3]);
        }
        fn(ev);
        return std::string();
      },
      widget);
  call({"bind", widget, sequence, name + " %x %y %X %Y"});
}

void TkInterp::bind(const std::string& widget, const std::string& sequence, std::function<void()> fn) {
  const std::string name = impl_->new_command(
      [fn = std::move(fn)](const std::vector<std::string>&) {
        fn();
        return std::string();
      },
      widget);
  call({"bind", widget, sequence, name});
}

TkTimerId TkInterp::after(const std::string& window, int ms, std::function<void()> fn) {
  Impl& m = *impl_;
  Impl::Watch& w = m.watch(window);
  const TkTimerId id = m.next_id++;
  auto t = std::make_unique<Impl::Timer>(Impl::Timer{&m, id, nullptr, window, std::move(fn)});
  t->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, &Impl::on_timer, t.get());
  w.timers.insert(id);
  m.timers.emplace(id, std::move(t));
  return id;
}

void TkInterp::after_cancel(TkTimerId id) {
  Impl& m = *impl_;
  auto it = m.timers.find(id);
  if (it == m.timers.end()) return;
  Tcl_DeleteTimerHandler(it->second->token);
  if (auto w = m.watches.find(it->second->window); w != m.watches.end()) w->second->timers.erase(id);
  m.timers.erase(it);
}

uint64_t TkInterp::on_destroy(const std::string& window, std::function<void()> fn) {
  Impl& m = *impl_;
  Impl::Watch& w = m.watch(window);
  const uint64_t id = m.next_id++;
  m.destroy_hooks.emplace(id, std::make_pair(window, std::move(fn)));
  w.destroy_hooks.insert(id);
  return id;
}

void TkInterp::cancel_on_destroy(uint64_t id) {
  Impl& m = *impl_;
  auto it = m.destroy_hooks.find(id);
  if (it == m.destroy_hooks.end()) return;
  if (auto w = m.watches.find(it->second.first); w != m.watches.end()) w->second->destroy_hooks.erase(id);
  m.destroy_hooks.erase(it);
}

bool TkInterp::timer_pending(TkTimerId id) const { return impl_->timers.count(id) != 0; }

size_t TkInterp::timers_of(const std::string& window) const {
  auto it = impl_->watches.find(window);
  return it == impl_->watches.end() ? 0 : it->second->timers.size();
}

LoopHandle TkInterp::loop() const { return LoopHandle(impl_->loop); }

void TkInterp::run() {
  while (!impl_->stopping.load()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(impl_->loop->mu);
    impl_->loop->ended = true;
    dropped.swap(impl_->loop->queue);
  }
}

void TkInterp::stop() {
  impl_->stopping.store(true);
  if (Tcl_GetCurrentThread() == impl_->owner) return;
  // Wake the loop: a drain event makes Tcl_DoOneEvent return.
  std::lock_guard lock(impl_->loop->mu);
  if (!impl_->loop->ended) queue_drain_locked(*impl_->loop);
}

bool TkInterp::do_one_event(bool wait) { return Tcl_DoOneEvent(TCL_ALL_EVENTS | (wait ? 0 : TCL_DONT_WAIT)) != 0; }

bool TkInterp::set_input_focus(const std::string& window) {
  Impl& m = *impl_;
  Tk_Window main = Tk_MainWindow(m.interp);
  Tk_Window win = main ? Tk_NameToWindow(m.interp, window.c_str(), main) : nullptr;
  Tcl_ResetResult(m.interp);
  if (!win || !Tk_IsMapped(win) || Tk_WindowId(win) == None) return false;
  Display* d = Tk_Display(win);
  bool refused = false;
  Tk_ErrorHandler guard = Tk_CreateErrorHandler(
      d, -1, -1, -1,
      [](ClientData data, XErrorEvent*) {
        *static_cast<bool*>(data) = true;
        return 0;
      },
      &refused);
  XSetInputFocus(d, Tk_WindowId(win), RevertToParent, CurrentTime);
  XSync(d, False);
  Tk_DeleteErrorHandler(guard);
  return !refused;
}

void TkInterp::sync_display() {
  Tk_Window main = Tk_MainWindow(impl_->interp);
  if (main) XSync(Tk_Display(main), False);
}

void TkInterp::set_background_error_handler(std::function<void(const std::string&)> handler) {
  impl_->background_handler = std::move(handler);
}

Tcl_Interp* TkInterp::raw() const { return impl_->interp; }

}  // namespace qv::win

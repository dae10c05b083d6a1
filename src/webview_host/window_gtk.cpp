#include <glib-unix.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <thread>

#include "common/daemon.h"
#include "common/json_text.h"
#include "webview_host/page_call.h"
#include "webview_host/window.h"

namespace qv::webview_host {

// ---- loaded event ---------------------------------------------------------------------------

LoadedEvent& LoadedEvent::operator+=(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_.push_back(std::move(handler));
  return *this;
}

std::vector<LoadedEvent::Handler> LoadedEvent::handlers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handlers_;
}

void LoadedEvent::fire_on_new_thread() const {
  auto list = handlers();
  if (list.empty()) return;
  qv::spawn_daemon("qv-webview-loaded", [list = std::move(list)] {
    for (const auto& h : list) {
      try {
        if (h) h();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "webview loaded handler failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "webview loaded handler failed\n");
      }
    }
  });
}

namespace detail {

bool gl_is_software_only(const std::string& dri_dir, const char* always_software) {
  // Mesa's own reading of the flag: these words turn it on, anything else leaves it off.
  if (always_software) {
    std::string v(always_software);
    for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (v == "1" || v == "y" || v == "yes" || v == "t" || v == "true") return true;
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
  }
  return true;
}

}  // namespace detail

// ---- window state -------------------------------------------------------------------------

namespace {

std::atomic<std::thread::id> g_gtk_thread{};

bool on_gtk_thread() { return g_gtk_thread.load() == std::this_thread::get_id(); }

struct EvalRequest {
  std::string script;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string error;

  void finish(std::string err = {}) {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return;
    done = true;
    error = std::move(err);
    cv.notify_all();
  }
};

enum class State { pending, open, closed };

std::string without_fragment(const char* uri) {
  std::string s = uri ? uri : "";
  auto hash = s.find('#');
  return hash == std::string::npos ? s : s.substr(0, hash);
}

}  // namespace

struct Window::Impl {
  WindowSettings settings;
  std::string page_uri;
  std::weak_ptr<Impl> self;
  Window* owner = nullptr;  // for the loaded event; the registry keeps both alive

  mutable std::mutex mu;
  State state = State::pending;
  std::list<std::shared_ptr<EvalRequest>> waiting;  // queued or running scripts

  // GTK thread only.
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  // The last button press on the view, for a move or maximise the page asks for (drag regions).
  struct Press {
    GdkEvent* event = nullptr;  // a copy of the press
    bool held = false;
    bool is_double = false;
    bool in_drag_region = false;  // the page said so
    bool used = false;
  } press;

  void fail_waiting(const std::string& why) {
    std::list<std::shared_ptr<EvalRequest>> list;
    {
      std::lock_guard<std::mutex> lock(mu);
      list.swap(waiting);
    }
    for (auto& r : list) r->finish(why);
  }

  void close(const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(mu);
      state = State::closed;
    }
    fail_waiting(why);
  }

  void forget(const std::shared_ptr<EvalRequest>& r) {
    std::lock_guard<std::mutex> lock(mu);
    waiting.remove(r);
  }

  bool is_open() const {
    std::lock_guard<std::mutex> lock(mu);
    return state == State::open;
  }
};

namespace {

// Work for the GTK thread goes through our own queue (a std::mutex TSan can see) and one idle
// callback drains it; GLib's own locking is invisible to the race detector. The queue is never
// destroyed: a page call's thread may still post its reply while the process exits.
struct PostQueue {
  std::mutex mu;
  std::vector<std::function<void()>> posted;  // under mu
};

PostQueue& post_queue() {
  static PostQueue* q = new PostQueue;
  return *q;
}

gboolean drain_posted(gpointer) {
  PostQueue& q = post_queue();
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    batch.swap(q.posted);
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

void post_to_gtk(std::function<void()> fn) {
  PostQueue& q = post_queue();
  bool first;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    first = q.posted.empty();
    q.posted.push_back(std::move(fn));
  }
  if (first) g_idle_add(drain_posted, nullptr);
}

std::mutex g_registry_mu;
std::vector<std::shared_ptr<Window>> g_windows;  // lives for the process: callbacks hold raw pointers

struct EvalCall {
  std::shared_ptr<Window::Impl> impl;
  std::shared_ptr<EvalRequest> req;
};

void on_eval_done(GObject* view, GAsyncResult* res, gpointer data) {
  auto* call = static_cast<EvalCall*>(data);
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &err);
  if (value) g_object_unref(value);
  // A script that throws has still run; its error is the page's business.
  g_clear_error(&err);
  call->impl->forget(call->req);
  call->req->finish();
  delete call;
}

// GTK thread: starts one queued script.
void run_eval(EvalCall* call) {
  if (!call->impl->is_open() || !call->impl->view) {
    call->impl->forget(call->req);
    call->req->finish("the window is closed");
    delete call;
    return;
  }
  webkit_web_view_evaluate_javascript(call->impl->view, call->req->script.c_str(), -1, nullptr, nullptr, nullptr,
                                      on_eval_done, call);
}

// ---- page calls -----------------------------------------------------------------------------

struct PageCall {
  std::shared_ptr<Window::Impl> impl;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::string answer;  // JSON text
  std::string error;   // non-empty: reject
};

void drop_call(PageCall* call) {
  if (call->reply) webkit_script_message_reply_unref(call->reply);
  if (call->context) g_object_unref(call->context);
  delete call;
}

void deliver_reply(PageCall* call) {
  if (call->impl->is_open() && call->impl->view) {
    if (call->error.empty()) {
      JSCValue* v = jsc_value_new_string(call->context, call->answer.c_str());
      webkit_script_message_reply_return_value(call->reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(call->reply, call->error.c_str());
    }
  }
  drop_call(call);
}

void reject_now(WebKitScriptMessageReply* reply, const std::string& why) {
  webkit_script_message_reply_return_error_message(reply, why.c_str());
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
  std::shared_ptr<Window::Impl> impl = static_cast<Window::Impl*>(data)->self.lock();
  if (!impl || !impl->view) {
    reject_now(reply, "window is not open");
    return TRUE;
  }
  if (without_fragment(webkit_web_view_get_uri(impl->view)) != impl->page_uri) {
    reject_now(reply, "calls are accepted only from the client's own page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    reject_now(reply, "malformed call");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  DecodedPageCall decoded = decode_page_call(text ? text : "", impl->settings.js_api);
  g_free(text);
  if (!decoded.handler) {
    reject_now(reply, decoded.refusal);
    return TRUE;
  }

  auto* call = new PageCall{impl, webkit_script_message_reply_ref(reply),
                            JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}, {}};
  ApiHandler fn = *decoded.handler;
  qv::spawn_daemon("qv-webview-call", [call, fn, args = std::move(decoded.args)] {
    try {
      call->answer = qv::json_text(fn(args));
    } catch (const std::exception& e) {
      call->error = e.what()[0] ? e.what() : "error";
    } catch (...) {
      call->error = "error";
    }
    post_to_gtk([call] { deliver_reply(call); });
  });
  return TRUE;
}

// ---- drag regions ----------------------------------------------------------------------------
// WebKitGTK ignores -webkit-app-region, so the page marks its drag regions with the inherited
// custom property --app-region ("drag", "no-drag" inside). The api script tells the host when a
// left press lands in one; the host then hands the press on to the window manager as a move once
// the held pointer passes GTK's drag threshold (as a header bar does: a plain click never starts
// one), or, for a double press, toggles maximised.

// Presses pair up as double presses by themselves: a press within the double-click time and
// distance of a lone press before it. GDK's own 2BUTTON_PRESS is not used: GDK counts a third
// press within twice the double-click time as a triple and the fourth as a lone one, so a second
// double-click soon after the first (maximise, then restore) would be lost.
bool pairs_with(const Window::Impl::Press& before, GtkWidget* view, const GdkEventButton& ev) {
  if (!before.event || before.is_double || before.used) return false;  // a double or a move ends a pair
  const GdkEventButton& first = before.event->button;
  if (first.button != ev.button || first.window != ev.window) return false;
  gint time = 0, distance = 0;
  g_object_get(gtk_widget_get_settings(view), "gtk-double-click-time", &time, "gtk-double-click-distance", &distance,
               nullptr);
  return ev.time - first.time <= static_cast<guint32>(time) && std::abs(ev.x - first.x) <= distance &&
         std::abs(ev.y - first.y) <= distance;
}

gboolean on_view_button(GtkWidget* view, GdkEventButton* ev, gpointer data) {
  auto& press = static_cast<Window::Impl*>(data)->press;
  if (ev->type == GDK_BUTTON_PRESS) {
    const bool is_double = pairs_with(press, view, *ev);
    if (press.event) gdk_event_free(press.event);
    press = {gdk_event_copy(reinterpret_cast<GdkEvent*>(ev)), true, is_double, false, false};
  } else if (ev->type == GDK_BUTTON_RELEASE && press.event && ev->button == press.event->button.button) {
    press.held = false;
  }
  return FALSE;  // the page sees every press and release as before
}

gboolean on_view_motion(GtkWidget* view, GdkEventMotion* ev, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  auto& press = impl->press;
  if (!press.event || !press.in_drag_region || !press.held || press.used || !impl->gtk_window) return FALSE;
  const GdkEventButton& down = press.event->button;
  if (!gtk_drag_check_threshold(view, static_cast<gint>(down.x), static_cast<gint>(down.y), static_cast<gint>(ev->x),
                                static_cast<gint>(ev->y))) {
    return FALSE;
  }
  press.used = true;
  // From the press's own point: the window follows the pointer by exactly the drag.
  gtk_window_begin_move_drag(GTK_WINDOW(impl->gtk_window), static_cast<gint>(down.button),
                             static_cast<gint>(down.x_root), static_cast<gint>(down.y_root), ev->time);
  return FALSE;
}

// The message itself says nothing more (its value type differs between WebKitGTK APIs).
void on_drag_region_press(WebKitUserContentManager*, gpointer, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (!impl->view || !impl->gtk_window) return;
  if (without_fragment(webkit_web_view_get_uri(impl->view)) != impl->page_uri) return;
  auto& press = impl->press;
  if (!press.event || press.event->button.button != 1 || press.used) return;
  if (press.is_double) {
    press.used = true;
    GtkWindow* win = GTK_WINDOW(impl->gtk_window);
    GdkWindow* gdk = gtk_widget_get_window(impl->gtk_window);
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED)) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
  } else {
    press.in_drag_region = true;  // the move starts with the motion that passes the threshold
  }
}

// ---- navigation, loads, lifetime -------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (without_fragment(webkit_uri_request_get_uri(request)) != impl->page_uri) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (event == WEBKIT_LOAD_FINISHED && impl->owner) impl->owner->events.loaded.fire_on_new_thread();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<Window::Impl*>(data)->fail_waiting("the page's web process ended");
}

bool any_window_open() {
  std::lock_guard<std::mutex> lock(g_registry_mu);
  for (auto& w : g_windows) {
    if (!w->is_closed()) return true;
  }
  return false;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  impl->view = nullptr;
  impl->gtk_window = nullptr;
  impl->close("the window is closed");
  if (!any_window_open()) gtk_main_quit();
}

const char* kApiScript = R"JS((function () {
  var names = %NAMES%;
  var channel = window.webkit.messageHandlers.qv;
  var api = {};
  names.forEach(function (name) {
    api[name] = function () {
      var args = Array.prototype.slice.call(arguments);
      return channel.postMessage(JSON.stringify({name: name, args: args})).then(function (text) {
        return JSON.parse(text);
      });
    };
  });
  window.qv = Object.freeze({api: Object.freeze(api)});
  var mover = window.webkit.messageHandlers.qvwindow;
  window.addEventListener("mousedown", function (ev) {
    if (ev.button !== 0 || !(ev.target instanceof Element)) return;
    if (getComputedStyle(ev.target).getPropertyValue("--app-region").trim() === "drag") mover.postMessage("drag");
  }, true);
})();)JS";

std::string api_script(const ApiTable& table) {
  json names = json::array();
  for (const auto& entry : table) names.push_back(entry.first);
  std::string script = kApiScript;
  script.replace(script.find("%NAMES%"), 7, qv::json_text(names));
  return script;
}

void build_window(Window::Impl& impl, bool debug, const std::optional<std::string>& icon) {
  const WindowSettings& s = impl.settings;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qv", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::qv", G_CALLBACK(on_page_message), &impl);
  webkit_user_content_manager_register_script_message_handler(content, "qvwindow");
  g_signal_connect(content, "script-message-received::qvwindow", G_CALLBACK(on_drag_region_press), &impl);
  WebKitUserScript* script =
      webkit_user_script_new(api_script(s.js_api).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  impl.view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* ws = webkit_web_view_get_settings(impl.view);
  webkit_settings_set_enable_developer_extras(ws, debug ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
  if (detail::gl_is_software_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"))) {
    webkit_settings_set_hardware_acceleration_policy(ws, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  GdkRGBA bg{};
  if (!s.background_color.empty() && gdk_rgba_parse(&bg, s.background_color.c_str())) {
    webkit_web_view_set_background_color(impl.view, &bg);
    // GTK draws the page's pop-ups (a select's list, menus): on a dark page they follow it.
    if (0.2126 * bg.red + 0.7152 * bg.green + 0.0722 * bg.blue < 0.5) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
  }

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl.gtk_window = win;
  gtk_window_set_title(GTK_WINDOW(win), s.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), s.width, s.height);
  if (s.min_size.first > 0 || s.min_size.second > 0) {
    GdkGeometry geo{};
    geo.min_width = s.min_size.first;
    geo.min_height = s.min_size.second;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(win), s.frameless ? FALSE : TRUE);
  if (!s.background_color.empty()) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + s.background_color + "; }";
    if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr)) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(css);
  }
  if (icon) gtk_window_set_icon_from_file(GTK_WINDOW(win), icon->c_str(), nullptr);
  gtk_container_add(GTK_CONTAINER(win), view);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &impl);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_button), &impl);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_view_button), &impl);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_view_motion), &impl);
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), &impl);

  {
    std::lock_guard<std::mutex> lock(impl.mu);
    impl.state = State::open;
  }
  gtk_widget_show_all(win);
  if (s.html) {
    webkit_web_view_load_html(impl.view, s.html->c_str(), kHtmlBaseUri);
  } else {
    webkit_web_view_load_uri(impl.view, impl.page_uri.c_str());
  }
}

std::string file_uri(const std::string& path) {
  gchar* abs = g_canonicalize_filename(path.c_str(), nullptr);
  gchar* uri = g_filename_to_uri(abs, nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_free(abs);
  return out;
}

}  // namespace

// ---- public operations ----------------------------------------------------------------------

// A null impl is a test double that overrides the operations it is used for.
Window::Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
  if (impl_) impl_->owner = this;
}
Window::~Window() = default;

const std::string& Window::page_uri() const { return impl_->page_uri; }

bool Window::is_closed() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->state == State::closed;
}

void Window::evaluate_js(const std::string& script) {
  auto req = std::make_shared<EvalRequest>();
  req->script = script;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->state == State::closed) throw WindowError("the window is closed");
    impl_->waiting.push_back(req);
  }
  auto* call = new EvalCall{impl_, req};
  post_to_gtk([call] { run_eval(call); });
  if (on_gtk_thread()) return;  // waiting here would stall the loop that runs it
  std::unique_lock<std::mutex> lock(req->mu);
  req->cv.wait(lock, [&] { return req->done; });
  if (!req->error.empty()) throw WindowError(req->error);
}

void Window::minimize() {
  post_to_gtk([impl = impl_] {
    if (impl->gtk_window) gtk_window_iconify(GTK_WINDOW(impl->gtk_window));
  });
}

void Window::destroy() {
  if (!impl_->is_open()) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->state == State::pending) impl_->state = State::closed;
  }
  post_to_gtk([impl = impl_] {
    if (impl->gtk_window) gtk_widget_destroy(impl->gtk_window);
  });
}

std::shared_ptr<Window> create_window(WindowSettings settings) {
  if (settings.html.has_value() == settings.url.has_value()) {
    throw std::invalid_argument("create_window needs exactly one of html and url");
  }
  auto impl = std::make_shared<Window::Impl>();
  impl->page_uri = settings.html ? std::string(kHtmlBaseUri) : file_uri(*settings.url);
  impl->settings = std::move(settings);
  impl->self = impl;
  auto window = std::make_shared<Window>(impl);
  std::lock_guard<std::mutex> lock(g_registry_mu);
  g_windows.push_back(window);
  return window;
}

namespace {

// ---- quit signals ----------------------------------------------------------------------------
// A desktop session ends programs with SIGTERM (SIGHUP when the terminal goes, SIGINT on ^C):
// each closes every window, as the user closing them would, so the caller's clean-up runs.
// GLib dispatches the signal on the loop, never in a raw handler. Once one has come, all three
// sources are removed and the default actions are back, so a second signal ends the process.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
guint g_quit_sources[3] = {0, 0, 0};  // GTK thread only
std::atomic<int> g_quit_signal{0};

void remove_quit_sources(guint keep_current = 0) {
  for (guint& id : g_quit_sources) {
    if (id != 0 && id != keep_current) g_source_remove(id);
    id = 0;
  }
}

gboolean on_quit_signal(gpointer data) {
  const int index = GPOINTER_TO_INT(data);
  g_quit_signal.store(kQuitSignals[index]);
  // This source ends by its return value; the other two are removed here.
  remove_quit_sources(g_quit_sources[index]);
  std::vector<GtkWidget*> open;
  {
    std::lock_guard<std::mutex> lock(g_registry_mu);
    for (auto& w : g_windows) {
      if (GtkWidget* gw = w->impl_for_host()->gtk_window) open.push_back(gw);
    }
  }
  for (GtkWidget* gw : open) gtk_widget_destroy(gw);
  if (open.empty()) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void add_quit_sources() {
  for (int i = 0; i < 3; ++i) {
    g_quit_sources[i] = g_unix_signal_add(kQuitSignals[i], on_quit_signal, GINT_TO_POINTER(i));
  }
}

}  // namespace

int quit_signal() { return g_quit_signal.load(); }

namespace {

// The web view keeps cookies, local storage and its cache under folders named after the
// program in the user's data and cache homes; it would make them 0755. They are made (or
// tightened) 0700 first, when they are the user's own real folders.
void make_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0) ::fchmod(fd, 0700);
  ::close(fd);
}

void make_web_data_dirs_private() {
  const char* prg = g_get_prgname();
  const std::string name = prg && *prg ? prg : "webkitgtk";
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    if (!base || !*base) continue;
    if (g_mkdir_with_parents(base, 0700) != 0) continue;
    make_private_dir(std::string(base) + "/" + name);
  }
}

}  // namespace

void start(bool debug, const std::optional<std::string>& icon) {
  std::vector<std::shared_ptr<Window>> windows;
  {
    std::lock_guard<std::mutex> lock(g_registry_mu);
    for (auto& w : g_windows) {
      if (!w->is_closed()) windows.push_back(w);
    }
  }
  if (windows.empty()) throw WindowError("no window was created");
  if (!gtk_init_check(nullptr, nullptr)) throw WindowError("cannot open the display");
  g_gtk_thread.store(std::this_thread::get_id());
  make_web_data_dirs_private();
  // Before any window can be mapped: a signal that comes once the window shows is always caught.
  add_quit_sources();
  bool any = false;
  for (auto& w : windows) {
    if (w->is_closed()) continue;
    build_window(*w->impl_for_host(), debug, icon);
    any = true;
  }
  if (any) gtk_main();
  remove_quit_sources();
  for (auto& w : windows) w->impl_for_host()->close("the window loop has ended");
  // Run what is already queued (scripts fail fast, replies are dropped) so nothing is left behind.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  g_gtk_thread.store(std::thread::id{});
}

}  // namespace qv::webview_host

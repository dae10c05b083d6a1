#pragma once
// The client's one window: a frameless WebKitGTK view that shows the UI page, lets the page's
// script call an explicit table of native handlers, evaluates scripts in the page and reports
// finished page loads. Only our own page may call in: the host answers calls only while the
// main frame shows the URI it loaded, and refuses every other navigation and new window.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv::webview_host {

using json = nlohmann::ordered_json;

// A page-callable handler: the call's arguments as a JSON array in, its answer out. It runs
// on a host thread, never the GTK one; a thrown error rejects the page's promise with its text.
using ApiHandler = std::function<json(const json& args)>;
using ApiTable = std::vector<std::pair<std::string, ApiHandler>>;

// create_window's settings, in the order the entry passes them; exactly one of html/url.
struct WindowSettings {
  std::string title;
  ApiTable js_api;
  int width = 0;
  int height = 0;
  std::pair<int, int> min_size{0, 0};
  bool frameless = false;
  std::string background_color;
  std::optional<std::string> html;  // the page as text
  std::optional<std::string> url;   // plain file-system path of the page file
};

class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Handlers run after each finished main-frame load, in order, on a new thread; one that
// throws stops no other.
class LoadedEvent {
 public:
  using Handler = std::function<void()>;
  LoadedEvent& operator+=(Handler handler);
  std::vector<Handler> handlers() const;
  void fire_on_new_thread() const;

 private:
  mutable std::mutex mu_;
  std::vector<Handler> handlers_;
};

// What the bridge needs of a page window; tests/support's recording page window implements it too.
class ScriptSink {
 public:
  virtual ~ScriptSink() = default;
  virtual void evaluate_js(const std::string& script) = 0;
  virtual LoadedEvent& loaded_event() = 0;
  virtual void minimize() = 0;
  virtual void destroy() = 0;
};

class Window : public ScriptSink {
 public:
  struct Events {
    LoadedEvent loaded;
  };
  Events events;

  // Runs the script in the page and returns once it has run. Throws WindowError at once when
  // the window is gone or the loop has ended; a call waiting when the window closes or the web
  // process dies is released with WindowError. On the GTK thread it only queues the script.
  void evaluate_js(const std::string& script) override;
  LoadedEvent& loaded_event() override { return events.loaded; }
  void minimize() override;
  void destroy() override;

  // The URI of our own page (escaped file URI, or the fixed base of the html form).
  const std::string& page_uri() const;
  bool is_closed() const;

  struct Impl;
  explicit Window(std::shared_ptr<Impl> impl);
  Impl* impl_for_host() const { return impl_.get(); }
  ~Window() override;

 private:
  std::shared_ptr<Impl> impl_;
};

std::shared_ptr<Window> create_window(WindowSettings settings);

// start takes an icon (the entry passes one only when the start operation declares it).
inline constexpr bool kStartTakesIcon = true;
// Runs the GTK loop on the calling thread until every created window has closed.
// Throws WindowError when the display cannot be opened or no window was created.
void start(bool debug = false, const std::optional<std::string>& icon = std::nullopt);

// While the loop runs, SIGTERM, SIGINT and SIGHUP close every window (start then returns as
// after the user closed them) and restore their default actions. The signal that ended the
// last loop this way, or 0.
int quit_signal();

namespace detail {
// Whether OpenGL can only be drawn in software here: no GPU render node under dri_dir, or Mesa
// told to draw in software (always_software: LIBGL_ALWAYS_SOFTWARE's value, null when unset).
// The view then draws without accelerated compositing: software compositing keeps the tiles
// of the page's scrolled layers in the web process's own memory, about 8 KB per pixel of a
// scrolled list's height.
bool gl_is_software_only(const std::string& dri_dir, const char* always_software);
}  // namespace detail

// The fixed base URI of pages given as text.
inline constexpr const char* kHtmlBaseUri = "qv-parlivo://page/";

}  // namespace qv::webview_host

// The web view host in a real WebKitGTK window on the test display.
#include "support/services.h"  // gtest before Xlib

#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/web_window_run.h"
#include "support/window_watch_x11.h"
#include "webview_host/window.h"

namespace wh = qv::webview_host;
using wh::json;

namespace {

using qv::test::run_until_closed;

// Size, title and background come from main_window_settings, so the figures the window test
// expects further down are set there.
wh::WindowSettings page(std::string html, wh::ApiTable api) {
  return qv::test::main_window_settings(std::move(html), std::move(api));
}

class WebViewHost : public ::testing::Test {
 protected:
  void SetUp() override { QV_REQUIRE_SERVICE("web"); }
};

// The page drives this test: its onload makes the calls in turn and ends with report, which stores
// the collected answers and destroys the window. That lets run_until_closed return, and the checks
// follow.
TEST_F(WebViewHost, PageCallsRoundTripOnHostThreadsAndErrorsReject) {
  const auto loop_thread = std::this_thread::get_id();
  // These plain variables are written on host threads and read here after run_until_closed
  // returns. The counters are atomic because two slow calls run at once.
  json echoed;
  std::thread::id echo_thread;
  json report;
  std::atomic<int> running{0}, max_running{0};
  // Declared ahead of the table because the report handler captures it by reference; it is
  // assigned before the loop runs and so before the page can call.
  std::shared_ptr<wh::Window> w;
  wh::ApiTable api = {
      {"echo", [&](const json& args) {
         echoed = args;
         echo_thread = std::this_thread::get_id();
         return json{{"ok", true}, {"t", "\xC4\x9F"}, {"f", 1.0}};
       }},
      {"slow", [&](const json&) {
         int now = ++running;
         int prev = max_running.load();
         // Raises the maximum without a lock. A failed exchange reloads prev, so the loop ends
         // once another thread has stored a value at least as high. With two overlapping calls,
         // now is 1 and then 2, and 2 stays.
         while (now > prev && !max_running.compare_exchange_weak(prev, now)) {
         }
         // Holds the first call open long enough for the second to enter; calls run one after
         // another would leave the maximum at 1.
         std::this_thread::sleep_for(std::chrono::milliseconds(500));
         --running;
         return json(true);
       }},
      {"fail", [](const json&) -> json { throw std::runtime_error("bozuk istek"); }},
      {"nan", [](const json&) { return json(std::nan("")); }},
      {"report", [&](const json& args) {
         report = args.at(0);
         w->destroy();
         return json(nullptr);
       }},
  };
  // The raw message handler goes round qv.api, so the page can send what the wrapper would not: an
  // unknown name, "_snapshot", args that are no array, and 60000 nested arrays, which must be
  // turned down without exhausting the stack. err gives back the rejection text, or "resolved" if
  // the call went through.
  const char* html = R"(<html><body><script>
    async function err(p) { try { await p; return 'resolved'; } catch (e) { return String(e && e.message || e); } }
    window.onload = async () => {
      const r = await qv.api.echo(1, "ş", {"a": [2.5]}, null);
      await Promise.all([qv.api.slow(), qv.api.slow()]);
      const raw = window.webkit.messageHandlers.qv;
      const errors = {
        fail: await err(qv.api.fail()),
        nan: await err(qv.api.nan()),
        unknown: await err(raw.postMessage(JSON.stringify({name: "nope", args: []}))),
        snapshot: await err(raw.postMessage(JSON.stringify({name: "_snapshot", args: []}))),
        notarray: await err(raw.postMessage(JSON.stringify({name: "echo", args: 5}))),
        deep: await err(raw.postMessage('{"args": [' + '['.repeat(60000) + ']'.repeat(60000) + '], "name": "echo"}')),
        listed: Object.keys(qv.api).sort().join(",")
      };
      qv.api.report({r: r, errors: errors});
    };
  </script></body></html>)";
  w = wh::create_window(page(html, api));
  run_until_closed(w);

  EXPECT_EQ(echoed, json::parse(R"([1, "ş", {"a": [2.5]}, null])"));
  EXPECT_NE(echo_thread, loop_thread);
  EXPECT_EQ(report["r"], json::parse(R"({"ok": true, "t": "ğ", "f": 1.0})"));
  EXPECT_EQ(max_running.load(), 2) << "two blocking calls must overlap";
  const json& e = report["errors"];
  EXPECT_EQ(e["fail"], "bozuk istek");
  EXPECT_EQ(e["deep"], "malformed call");
  // For these the wording is left open; what counts is that the promise did not resolve.
  for (const char* k : {"nan", "unknown", "snapshot", "notarray"}) {
    EXPECT_NE(e[k], "resolved") << k;
  }
  // The page sees the names in the table and no internal one such as "_snapshot".
  EXPECT_EQ(e["listed"], "echo,fail,nan,report,slow");
}

// run_until_closed holds the main thread, so a driver thread does the work: it waits for the first
// load, pushes from eight threads, reads the result back through report, and then closes the
// window under a blocked call.
TEST_F(WebViewHost, EvaluateJsFromManyThreadsAndFailsFastAfterClose) {
  std::shared_ptr<wh::Window> w;
  json marks;
  std::promise<void> loaded;
  std::atomic<bool> loaded_once{false};
  wh::ApiTable api = {{"report", [&](const json& args) {
                         marks = args.at(0);
                         return json(nullptr);
                       }}};
  w = wh::create_window(page("<html><body><script>window.marks = [];</script></body></html>", api));
  // A promise may be set once and a second set_value throws, so the flag lets a repeated loaded
  // event pass.
  w->events.loaded += [&] {
    if (!loaded_once.exchange(true)) loaded.set_value();
  };
  std::atomic<int> released_with_error{0};
  std::thread driver([&] {
    loaded.get_future().wait();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] { w->evaluate_js("window.marks.push(" + std::to_string(i) + ");"); });
    }
    // Joining first means the eight evaluate_js calls have returned before the array is read.
    for (auto& t : threads) t.join();
    // The threads push in any order, hence the sort. The default sort compares as text, which is
    // right for single digits but would put 10 before 2.
    w->evaluate_js("qv.api.report(window.marks.slice().sort());");
    // A call blocked in a modal alert is released when the window goes.
    std::thread blocked([&] {
      try {
        w->evaluate_js("alert('wait');");
      } catch (const wh::WindowError&) {
        ++released_with_error;
      }
    });
    // Gives the alert time to open, so that destroy meets a call that is already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    w->destroy();
    blocked.join();
  });
  // The loop must run before the join: the driver waits for loaded, which cannot fire until the
  // window is being served.
  run_until_closed(w);
  driver.join();

  EXPECT_EQ(marks, json::parse("[0, 1, 2, 3, 4, 5, 6, 7]"));
  EXPECT_EQ(released_with_error.load(), 1);
  EXPECT_TRUE(w->is_closed());
  // The shared pointer still holds the closed window, so a late call must throw instead of waiting
  // for a page that is gone.
  EXPECT_THROW(w->evaluate_js("1"), wh::WindowError);
}

// The first load asks for a reload and the second closes the window, so at least two handler runs
// are recorded, with the thread of each.
TEST_F(WebViewHost, LoadedFiresAfterEachLoadOnFreshThreads) {
  const auto loop_thread = std::this_thread::get_id();
  std::mutex mu;
  std::vector<std::thread::id> threads;
  std::vector<int> earlier_runs_on_thread;  // ids may be reused; a thread-local count may not
  std::shared_ptr<wh::Window> w;
  w = wh::create_window(page("<html><body>x</body></html>", {}));
  // Registered first on purpose: its exception must not keep the next handler from running.
  w->events.loaded += [] { throw std::runtime_error("first handler fails"); };
  w->events.loaded += [&] {
    // A new thread starts with its own zero. If a thread served two events, the second run would
    // record 1.
    static thread_local int runs_here = 0;
    size_t n;
    {
      std::lock_guard<std::mutex> lock(mu);
      threads.push_back(std::this_thread::get_id());
      earlier_runs_on_thread.push_back(runs_here++);
      n = threads.size();
    }
    // n was copied under the lock, which is released by now, so a handler for the next load can
    // take it while this call is still in progress.
    if (n == 1) w->evaluate_js("location.reload();");
    if (n == 2) w->destroy();
  };
  run_until_closed(w);
  std::lock_guard<std::mutex> lock(mu);
  // A slow (instrumented) run may see one more finished load before the close lands.
  ASSERT_GE(threads.size(), 2u);
  for (size_t i = 0; i < threads.size(); ++i) {
    EXPECT_NE(threads[i], loop_thread);
    EXPECT_EQ(earlier_runs_on_thread[i], 0) << "handler " << i << " ran on a reused thread";
  }
}

// What the only top-level window named `title` on the display shows another client. GTK's
// windows come and go meanwhile: reads through the watch fail instead of ending the program.
struct XWindowFacts {
  std::string net_wm_name;
  long pid = 0;
  int width = 0, height = 0, min_w = 0, min_h = 0;
  // Stays -1 when no decoration hint is read, which keeps a missing hint apart from 0, a request
  // for no decorations.
  long motif_decorations = -1;
  bool has_icon = false;
  unsigned long centre_pixel = 0;
};

// Searches depth first and returns 0 if nothing matches. The descent is needed because a window
// manager may put a client window inside a frame of its own, below the root's direct children.
Window find_by_name(Display* d, Window root, const std::string& name) {
  Window r, p, *kids = nullptr;
  unsigned n = 0;
  // A window can vanish between being listed and being queried; that branch then counts as empty.
  if (!XQueryTree(d, root, &r, &p, &kids, &n)) return 0;
  Window found = 0;
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  for (unsigned i = 0; i < n && !found; ++i) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so up to 1024 bytes of title are read. Xlib adds a zero byte
    // after the data, which lets it be compared as a C string.
    if (XGetWindowProperty(d, kids[i], net_name, 0, 256, False, utf8, &type, &format, &count, &after, &data) ==
            Success && data) {
      if (name == reinterpret_cast<char*>(data)) found = kids[i];
      XFree(data);
    }
    if (!found) found = find_by_name(d, kids[i], name);
  }
  if (kids) XFree(kids);
  return found;
}

// Opens its own connection through the watch, as another client would. If the title is not found,
// the defaults come back and the caller's checks fail.
XWindowFacts read_facts(const std::string& title) {
  XWindowFacts f;
  const qv::test::WindowWatch watch;
  Display* d = watch.display();
  Window win = find_by_name(d, DefaultRootWindow(d), title);
  if (win) {
    f.net_wm_name = title;
    // Reads a property of any type and hands out its first item, its item count, or both. It
    // returns false if the property could not be read.
    auto card = [&](const char* prop, long* out, unsigned long* count_out = nullptr) {
      Atom type;
      int format;
      unsigned long count = 0, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, win, XInternAtom(d, prop, False), 0, 64, False, AnyPropertyType, &type, &format,
                             &count, &after, &data) == Success && data) {
        // Xlib delivers 32-bit items as an array of C long, even where long has 64 bits, so the
        // cast must be to long and not to a 32-bit type.
        if (out && count > 0) *out = reinterpret_cast<long*>(data)[0];
        if (count_out) *count_out = count;
        XFree(data);
        return true;
      }
      return false;
    };
    card("_NET_WM_PID", &f.pid);
    unsigned long motif_count = 0;
    // Read apart from card because several items are needed, not just the first. Items the window
    // did not set stay 0.
    long motif[5] = {};
    {
      Atom type;
      int format;
      unsigned long after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, win, XInternAtom(d, "_MOTIF_WM_HINTS", False), 0, 5, False, AnyPropertyType, &type,
                             &format, &motif_count, &after, &data) == Success && data) {
        for (unsigned long i = 0; i < motif_count && i < 5; ++i) motif[i] = reinterpret_cast<long*>(data)[i];
        XFree(data);
      }
    }
    // The first item holds flags, and bit 2 says that the third, the decorations, is valid. Items
    // 2, 0, 0 thus give 0, while flags without that bit leave -1.
    if (motif_count >= 3 && (motif[0] & 2)) f.motif_decorations = motif[2];
    unsigned long icon_count = 0;
    // A large icon is cut off at 64 items, which does no harm as the count need only be above
    // zero.
    f.has_icon = card("_NET_WM_ICON", nullptr, &icon_count) && icon_count > 0;
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, win, &attrs);
    f.width = attrs.width;
    f.height = attrs.height;
    XSizeHints hints{};
    long supplied = 0;
    // The minimum size means something only if PMinSize is set; otherwise both values stay 0.
    if (XGetWMNormalHints(d, win, &hints, &supplied) && (hints.flags & PMinSize)) {
      f.min_w = hints.min_width;
      f.min_h = hints.min_height;
    }
    // Fetches a single pixel: for a window of 1140 by 760 it is the one at 570, 380. A failed read
    // gives null and leaves the colour 0.
    XImage* img = XGetImage(d, win, attrs.width / 2, attrs.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (img) {
      // Keeps the 24 colour bits, since the upper byte of a 32-bit pixel may hold alpha or
      // padding.
      f.centre_pixel = XGetPixel(img, 0, 0) & 0xFFFFFF;
      XDestroyImage(img);
    }
  }
  return f;
}

TEST_F(WebViewHost, WindowShowsTitleSizeHintsAndBackground) {
  XWindowFacts facts, with_icon;
  // Two windows run one after the other, without and with an icon file, so the icon check has a
  // counterexample from the same code.
  for (bool icon : {false, true}) {
    std::shared_ptr<wh::Window> w = wh::create_window(page("<html><body></body></html>", {}));
    std::atomic<bool> once{false};
    // icon is captured by value, the rest by reference to variables that outlive the run.
    w->events.loaded += [&, icon] {
      if (once.exchange(true)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(700));  // let the first frame paint
      (icon ? with_icon : facts) = read_facts("QV Parlivo");
      w->destroy();
    };
    std::optional<std::string> icon_path;
    if (icon) icon_path = std::string(QV_TEST_ICON);
    run_until_closed(w, icon_path);
  }
  EXPECT_EQ(facts.net_wm_name, "QV Parlivo");
  EXPECT_EQ(facts.pid, static_cast<long>(getpid()));
  EXPECT_EQ(facts.width, 1140);
  EXPECT_EQ(facts.height, 760);
  EXPECT_EQ(facts.min_w, 960);
  EXPECT_EQ(facts.min_h, 660);
  EXPECT_EQ(facts.motif_decorations, 0);
  // The body is empty, so the centre shows the window's background colour, which also differs from
  // an unset 0.
  EXPECT_EQ(facts.centre_pixel, 0x080b10u);
  EXPECT_FALSE(facts.has_icon);
  EXPECT_TRUE(with_icon.has_icon);
}

TEST_F(WebViewHost, ADarkPageGetsGtksDarkPopUps) {
  // Reads the setting for the whole process; without a GTK settings object it gives false.
  auto prefer_dark = [] {
    gboolean dark = FALSE;
    if (GtkSettings* st = gtk_settings_get_default()) g_object_get(st, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark == TRUE;
  };
  // Clears what an earlier window may have left, so the light page is judged from a known start.
  if (GtkSettings* st = gtk_settings_get_default()) g_object_set(st, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  std::vector<bool> seen;
  for (const char* background : {"#f4f4f4", "#080b10"}) {
    wh::WindowSettings s = page("<html><body></body></html>", {});
    s.background_color = background;
    std::shared_ptr<wh::Window> w = wh::create_window(std::move(s));
    w->events.loaded += [&w] { w->destroy(); };  // by reference: a copy would keep the window alive for good
    run_until_closed(w);
    // The setting belongs to the process and not to the window, so it can still be read after the
    // close. The light page runs first, which makes the later true the dark page's doing.
    seen.push_back(prefer_dark());
  }
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

// Counts connections to a loopback port: a refused navigation never reaches it.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which makes the kernel pick a free one; getsockname below reads
    // back which.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int c = accept(fd_, nullptr, nullptr);
        // The shutdown in the destructor makes accept fail, and that ends the thread.
        if (c < 0) return;
        if (stop_) {
          close(c);
          return;
        }
        ++count_;
        close(c);
      }
    });
  }
  // The order matters: stop_ is set first so that a connection accepted during teardown is not
  // counted, and shutdown wakes the blocked accept, which close alone need not do on Linux. The
  // join comes last because the thread uses the members.
  ~ConnectionCounter() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int count() const { return count_; }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<int> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(WebViewHost, OwnPageFromFileAnswersAndOtherNavigationsAreRefused) {
  namespace fs = std::filesystem;
  ConnectionCounter server;
  // The space, "#" and "ü" force the host to percent-encode the path. A bare "#" would start a
  // fragment and cut the file name short.
  const fs::path root = fs::temp_directory_path() / ("QV #1 \xC3\xBC-" + std::to_string(getpid()));
  fs::create_directories(root / "ui");
  const fs::path file = root / "ui" / "desktop_ui.html";
  // The timers try a web address, a data address and a new window, at 0, 100 and 200 ms. At 1200
  // ms, with those settled, the page changes its own address by pushState, expects done to reject,
  // restores the address and calls done again with both results.
  std::ofstream(file) << "<html><body><script>window.onload = () => {"
                         "  setTimeout(() => location.assign('http://127.0.0.1:" + std::to_string(server.port()) +
                             "/x'), 0);"
                         "  setTimeout(() => location.assign('data:text/html,<b>x</b>'), 100);"
                         "  setTimeout(() => window.open('http://127.0.0.1:" + std::to_string(server.port()) +
                             "/y'), 200);"
                         // A page that moved off its own address (without loading) may not call.
                         "  setTimeout(async () => {"
                         "    const own = location.href;"
                         "    history.pushState(null, '', '?moved=1');"
                         "    let moved = 'resolved';"
                         "    try { await qv.api.done('moved'); } catch (e) { moved = String(e && e.message || e); }"
                         "    history.replaceState(null, '', own);"
                         "    qv.api.done(location.href, moved);"
                         "  }, 1200);"
                         "};</script></body></html>";
  std::string href;
  json moved;
  int loads = 0;
  std::shared_ptr<wh::Window> w;
  wh::WindowSettings s = page("", {{"done", [&](const json& args) {
                                      href = args.at(0).get<std::string>();
                                      moved = args.size() > 1 ? args.at(1) : json();
                                      w->destroy();
                                      return json(nullptr);
                                    }}});
  // Drops the inline page so that the file path in url is what gets loaded.
  s.html.reset();
  s.url = file.string();
  w = wh::create_window(std::move(s));
  w->events.loaded += [&] { ++loads; };
  run_until_closed(w);
  fs::remove_all(root);

  // If the call from the moved address had gone through, href would hold "moved" at some point and
  // the window would have closed early.
  EXPECT_EQ(href, w->page_uri());
  EXPECT_EQ(moved, "calls are accepted only from the client's own page");
  EXPECT_NE(w->page_uri().find("%23"), std::string::npos) << w->page_uri();
  // The port really listens, so zero means that neither the navigation nor the new window sent a
  // request. The single load shows that no refused address replaced the page.
  EXPECT_EQ(server.count(), 0);
  EXPECT_EQ(loads, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before other Xlib calls: the tests use Xlib from handler threads while GTK runs on
  // the main one.
  XInitThreads();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

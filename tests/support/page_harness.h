#pragma once
// The UI page in a real web view window beside a recording bridge: every page-callable method
// of the bridge's list is offered by its own name, records the call with its arguments bound
// as the bridge binds them, and answers as the test scripted ({"ok": true} unless told
// otherwise). Given a real bridge's table instead, it records and forwards to it. A test body runs on its own thread while the window's loop runs on the calling
// one; eval() runs a script expression in the page and brings its (awaited) value back through
// the test-only method "probe".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json_text.h"
#include "main_shell/page_methods.h"
#include "webview_host/window.h"

namespace qv::test {

using page_json = qv::webview_host::json;

struct RecordedCall {
  std::string name;
  page_json args;     // as the page sent them
  page_json bound;    // as the bridge's table binds them, or null when it refused them
  std::string refusal;
};

inline std::string read_page_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PageHarness {
 public:
  using Answer = std::function<page_json(const page_json& args)>;

  explicit PageHarness(std::string page_path) : page_path_(std::move(page_path)) {}

  // What a method answers from now on.
  void answer(const std::string& name, page_json reply) {
    answer_with(name, [reply](const page_json&) { return reply; });
  }
  void answer_with(const std::string& name, Answer fn) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[name] = std::move(fn);
  }

  // Calls go to this table (a real bridge's) instead of the scripted answers; `created` sees
  // the window before its loop starts (to attach the bridge).
  void forward_to(qv::webview_host::ApiTable real,
                  std::function<void(const std::shared_ptr<qv::webview_host::Window>&)> created = {}) {
    real_ = std::move(real);
    created_ = std::move(created);
  }

  // The client's own window, made by its entry instead of by run(): wrap_table gives the table
  // to open it with (the real table's calls recorded and forwarded, plus "probe"), and attach
  // hands over the window made from it, before its loop starts.
  qv::webview_host::ApiTable wrap_table(qv::webview_host::ApiTable real) {
    real_ = std::move(real);
    return table();
  }
  void attach(std::shared_ptr<qv::webview_host::Window> window) { window_ = std::move(window); }

  // Loads the page as text (the sealed form) instead of from its file.
  void load_as_html() { as_html_ = true; }
  // The window's title (a test on a shared display finds its window by it).
  void set_title(std::string title) { title_ = std::move(title); }

  std::vector<RecordedCall> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<RecordedCall> calls_of(const std::string& name) const {
    std::vector<RecordedCall> out;
    for (auto& c : calls()) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }
  void forget_calls() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }
  // Waits until `name` was called at least `n` times.
  bool wait_calls(const std::string& name, size_t n = 1, double seconds = 5.0) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      size_t k = 0;
      for (auto& c : calls_) k += c.name == name;
      return k >= n;
    });
  }

  // Runs `expr` in the page (a Promise is awaited) and answers its JSON value; a script error
  // comes back as std::runtime_error with the page's message.
  page_json eval(const std::string& expr, double seconds = 10.0) {
    const long id = ++next_probe_;
    const std::string script = "(async () => { let r; try { r = await (" + expr +
                               "); qv.api.probe(" + std::to_string(id) +
                               ", r === undefined ? null : r); } catch (e) { qv.api.probe(" + std::to_string(id) +
                               ", {__error: e && e.message !== undefined ? e.message + ' ' + e.stack : String(e)}); } })();";
    window_->evaluate_js(script);
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return probes_.count(id) > 0; })) {
      throw std::runtime_error("the page did not answer: " + expr);
    }
    page_json v = probes_[id];
    probes_.erase(id);
    if (v.is_object() && v.contains("__error")) throw std::runtime_error("page: " + v["__error"].get<std::string>());
    return v;
  }
  // A call of page functions as the bridge makes it (no value comes back).
  void run_script(const std::string& script) { window_->evaluate_js(script); }

  // Opens the window, waits for the page load, runs `body` on a thread of its own and closes
  // the window when it returns (a watchdog closes it after `limit_sec`). Throws what body threw.
  void run(const std::function<void(PageHarness&)>& body, int width = 1140, int height = 760, double limit_sec = 120) {
    qv::webview_host::WindowSettings s;
    s.title = title_;
    s.js_api = table();
    s.width = width;
    s.height = height;
    s.min_size = {960, 660};
    s.frameless = true;
    s.background_color = "#080b10";
    if (as_html_) {
      s.html = read_page_file(page_path_);
    } else {
      s.url = page_path_;
    }
    window_ = qv::webview_host::create_window(std::move(s));
    if (created_) created_(window_);
    std::exception_ptr failure;
    std::mutex driver_mu;  // the loaded handler runs on a thread of its own
    std::thread driver;
    std::atomic<bool> done{false};
    window_->events.loaded += [&] {
      std::lock_guard<std::mutex> lock(driver_mu);
      if (driver.joinable()) return;  // a reload: the body already runs
      driver = std::thread([&] {
        try {
          body(*this);
        } catch (...) {
          failure = std::current_exception();
        }
        done = true;
        window_->destroy();
      });
    };
    std::thread watchdog([&] {
      for (int i = 0; i < limit_sec * 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done) window_->destroy();
    });
    qv::webview_host::start(false);
    done = true;
    watchdog.join();
    std::thread body_thread;
    {
      std::lock_guard<std::mutex> lock(driver_mu);
      body_thread = std::move(driver);
    }
    if (body_thread.joinable()) body_thread.join();
    window_.reset();
    if (failure) std::rethrow_exception(failure);
  }

  qv::webview_host::Window& window() { return *window_; }

 private:
  void record(RecordedCall c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(std::move(c));
    }
    cv_.notify_all();
  }

  qv::webview_host::ApiTable table() {
    qv::webview_host::ApiTable t;
    for (const auto& [name, handler] : real_) {
      const std::string n = name;
      const qv::webview_host::ApiHandler h = handler;
      t.emplace_back(n, [this, n, h](const page_json& args) {
        record({n, args, nullptr, {}});
        return h(args);
      });
    }
    for (const auto& m : qv::main_shell::page_methods()) {
      if (!real_.empty()) break;
      const std::string name(m.name);
      const qv::main_shell::PageMethod* method = &m;
      t.emplace_back(name, [this, name, method](const page_json& args) {
        RecordedCall c{name, args, nullptr, {}};
        try {
          page_json b = page_json::array();
          for (auto& v : qv::main_shell::bind_page_args(*method, args)) b.push_back(v);
          c.bound = b;
        } catch (const std::exception& e) {
          c.refusal = e.what();
        }
        Answer fn;
        {
          std::lock_guard<std::mutex> lock(mu_);
          calls_.push_back(c);
          auto it = answers_.find(name);
          if (it != answers_.end()) fn = it->second;
        }
        cv_.notify_all();
        if (!c.refusal.empty()) throw std::invalid_argument(c.refusal);
        return fn ? fn(args) : page_json{{"ok", true}};
      });
    }
    t.emplace_back("probe", [this](const page_json& args) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        probes_[args.at(0).get<long>()] = args.size() > 1 ? args.at(1) : page_json(nullptr);
      }
      cv_.notify_all();
      return page_json(nullptr);
    });
    return t;
  }

  std::string page_path_;
  std::string title_ = "QV Parlivo";
  bool as_html_ = false;
  qv::webview_host::ApiTable real_;
  std::function<void(const std::shared_ptr<qv::webview_host::Window>&)> created_;
  std::shared_ptr<qv::webview_host::Window> window_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedCall> calls_;
  std::map<std::string, Answer> answers_;
  std::map<long, page_json> probes_;
  std::atomic<long> next_probe_{0};
};

}  // namespace qv::test

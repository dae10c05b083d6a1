// The start windows in Tk. The keyring wait is shown while the start's own thread is blocked in
// the keyring call, so that window runs on a thread of its own; the dialogs run on the caller's
// thread, before the main window exists or after it has gone. Every window has an interpreter of
// its own, deleted before the call returns.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "main_shell/start_windows.h"
#include "platform/tk/tk_runtime.h"

namespace qv::main_shell {
namespace {

constexpr const char* kWindow = ".qv_start";

struct Button {
  std::string id;
  std::string label;
};

// The sentences start in lower case (they follow "qv_parlivo: " on stderr); a window starts them
// with a capital.
std::string as_window_text(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// Shows a window with `text` and `buttons` (the focus on `focus_id`) until a button or the
// window's close ends it; answers the button's id, "" for a close. `opened` gets the loop once
// the window is up, so another thread can end it.
std::string run_window(const std::string& title, const std::string& text, const std::vector<Button>& buttons,
                       const std::string& focus_id, const std::function<void(win::LoopHandle)>& opened = {}) {
  win::TkInterp tk;
  std::string chosen;
  const std::string w = kWindow;
  const auto finish = [&tk, &chosen, w](const std::string& id) {
    chosen = id;
    if (tk.call({"winfo", "exists", w}) == "1") tk.call({"destroy", w});
  };
  tk.call({"toplevel", w, "-padx", "20", "-pady", "16"});
  tk.call({"wm", "title", w, title});
  tk.call({"wm", "resizable", w, "0", "0"});
  tk.call({"message", w + ".text", "-text", as_window_text(text), "-width", "480", "-justify", "left"});
  tk.call({"pack", w + ".text", "-side", "top", "-anchor", "w", "-fill", "x"});
  if (!buttons.empty()) {
    tk.call({"frame", w + ".buttons"});
    tk.call({"pack", w + ".buttons", "-side", "top", "-anchor", "e", "-pady", "12 0"});
  }
  std::string focus;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const std::string b = w + ".buttons.b" + std::to_string(i);
    const std::string id = buttons[i].id;
    const std::string cmd = tk.create_command([finish, id](const std::vector<std::string>&) {
      finish(id);
      return std::string();
    });
    tk.call({"button", b, "-text", buttons[i].label, "-command", cmd});
    tk.call({"pack", b, "-side", "left", "-padx", "4 0"});
    tk.call({"bind", b, "<Return>", b + " invoke"});
    if (id == focus_id) focus = b;
  }
  const std::string close_cmd = tk.create_command([finish](const std::vector<std::string>&) {
    finish("");
    return std::string();
  });
  tk.call({"wm", "protocol", w, "WM_DELETE_WINDOW", close_cmd});
  tk.call({"bind", w, "<Escape>", close_cmd});
  tk.on_destroy(w, [&tk] { tk.stop(); });
  // In the middle of the screen, where a window manager does not place it itself.
  tk.call({"update", "idletasks"});
  const long x = (tk.call_int({"winfo", "screenwidth", w}) - tk.call_int({"winfo", "reqwidth", w})) / 2;
  const long y = (tk.call_int({"winfo", "screenheight", w}) - tk.call_int({"winfo", "reqheight", w})) / 3;
  tk.call({"wm", "geometry", w, "+" + std::to_string(x > 0 ? x : 0) + "+" + std::to_string(y > 0 ? y : 0)});
  if (!focus.empty()) tk.call({"bind", w, "<Map>", "focus -force " + focus});
  if (opened) opened(tk.loop());
  tk.run();
  return chosen;
}

class TkStartWindows final : public StartWindows {
 public:
  ~TkStartWindows() override { keyring_wait_over(); }

  void keyring_wait_began(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (wait_thread_.joinable()) return;  // one wait at a time
    over_ = false;
    loop_ = win::LoopHandle();
    wait_thread_ = std::thread([this, text] {
      try {
        run_window("QV Parlivo: waiting for the system keyring", text, {}, "", [this](win::LoopHandle loop) {
          std::lock_guard<std::mutex> lock(mu_);
          loop_ = loop;
          if (over_) end_loop(loop_);
        });
      } catch (...) {
        // No window: the notice already went to stderr and the log.
      }
    });
  }

  void keyring_wait_over() override {
    std::thread done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      over_ = true;
      end_loop(loop_);
      done = std::move(wait_thread_);
    }
    if (done.joinable()) done.join();
  }

  void show_failure(const std::string& sentence) override {
    run_window("QV Parlivo: cannot start", sentence, {{"close", "Close"}}, "close");
  }

  bool offer_new_identity(const std::string& text) override {
    return run_window("QV Parlivo: damaged device identity", text,
                      {{"new", "Make a new device identity"}, {"quit", "Quit"}}, "quit") == "new";
  }

 private:
  static void end_loop(const win::LoopHandle& loop) {
    loop.post([] {
      if (win::TkInterp* tk = win::TkInterp::on_this_thread()) {
        if (tk->call({"winfo", "exists", kWindow}) == "1") tk->call({"destroy", kWindow});
        tk->stop();
      }
    });
  }

  std::mutex mu_;
  std::thread wait_thread_;  // under mu_
  win::LoopHandle loop_;     // under mu_
  bool over_ = false;        // under mu_
};

}  // namespace

std::unique_ptr<StartWindows> make_tk_start_windows() { return std::make_unique<TkStartWindows>(); }

}  // namespace qv::main_shell

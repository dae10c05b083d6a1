// The Tk runtime on the test display: text in and out, window-owned timers, posts from other
// threads, and failures inside callbacks.
#include "platform/tk/tk_runtime.h"

#include <gtest/gtest.h>

#include "support/services.h"
#include "support/tk_thread.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using qv::test::TkThread;
using qv::win::TclError;
using qv::win::TkInterp;

TEST(TkRuntime, OutsideTextStaysLiteralAndReadsBackAsUtf8) {
  QV_REQUIRE_SERVICE("x11");
  TkThread tk;
  const std::string dir = std::filesystem::temp_directory_path() / ("qv-tk-" + std::to_string(::getpid()));
  const std::string marker = dir + "/F";
  std::filesystem::create_directories(dir);
  const std::vector<std::string> texts = {
      "[exec touch " + marker + "] $env(HOME) {",
      "\xF0\x9F\x8E\xAF Ash",  // "🎯 Ash": 8 bytes, one code point past U+FFFF
      "a\\b\"c}",
      std::string("nul\0inside", 10),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::string back = tk.sync([&](TkInterp& in) {
      in.call({"label", ".l", "-text", text});
      std::string got = in.call({".l", "cget", "-text"});
      in.call({"destroy", ".l"});
      return got;
    });
    EXPECT_EQ(back, text);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir);
}

TEST(TkRuntime, FailingCommandsThrowTheirMessage) {
  QV_REQUIRE_SERVICE("x11");
  TkThread tk;
  const std::string message = tk.sync([](TkInterp& in) {
    try {
      in.call({"winfo", "id", ".missing"});
    } catch (const TclError& e) {
      return std::string(e.what());
    }
    return std::string();
  });
  EXPECT_NE(message.find(".missing"), std::string::npos) << message;
  EXPECT_THROW(tk.sync([](TkInterp& in) { return in.after(".nowhere", 10, [] {}); }), TclError);
}

TEST(TkRuntime, ADisplayNameLeavesTheProcessEnvironmentAlone) {
  QV_REQUIRE_SERVICE("x11");
  const std::string before = std::getenv("DISPLAY");
  EXPECT_THROW(TkThread(std::string(":9999")), TclError);
  {
    TkThread named(before);
    EXPECT_EQ(named.sync([](TkInterp& in) { return in.call({"winfo", "screen", "."}); }).rfind(before, 0), 0u);
  }
  EXPECT_EQ(std::getenv("DISPLAY"), before);
}

TEST(TkRuntime, InterpretersComeAndGoAfterDrawingText) {
  QV_REQUIRE_SERVICE("x11");
  // Each cycle draws glyphs and closes its display; a stale font cache once broke the next one.
  for (int cycle = 0; cycle < 4; ++cycle) {
    TkThread tk;
    EXPECT_EQ(tk.sync([](TkInterp& in) {
      in.call({"label", ".l", "-text",
               "\xC3\x87"
               "eviri \xF0\x9F\x8E\xAF",
               "-font", "{DejaVu Sans} -15 bold"});
      in.call({"pack", ".l"});
      in.call({"wm", "deiconify", "."});
      in.call({"update"});
      return in.call({"winfo", "ismapped", ".l"});
    }),
              "1")
        << cycle;
  }
}

TEST(TkRuntime, CodeQueuedOntoATkThreadFindsThatThreadsInterpreterOnly) {
  QV_REQUIRE_SERVICE("x11");
  EXPECT_EQ(TkInterp::on_this_thread(), nullptr);
  {
    TkThread tk;
    EXPECT_TRUE(tk.sync([](TkInterp& in) { return TkInterp::on_this_thread() == &in; }));
    EXPECT_EQ(TkInterp::on_this_thread(), nullptr);
  }
  // A thread whose interpreter is gone holds none (its pointer must not dangle).
  std::thread([] {
    { TkInterp in; }
    EXPECT_EQ(TkInterp::on_this_thread(), nullptr);
  }).join();
}

TEST(TkRuntime, WindowTimersFireOnceAndGoWithTheirWindow) {
  QV_REQUIRE_SERVICE("x11");
  TkThread tk;
  std::atomic<int> fired_kept{0}, fired_gone{0}, fired_cancelled{0};
  tk.sync([&](TkInterp& in) {
    in.call({"toplevel", ".kept"});
    in.call({"toplevel", ".gone"});
    in.after(".kept", 20, [&] { ++fired_kept; });
    in.after(".gone", 20, [&] { ++fired_gone; });
    const auto id = in.after(".kept", 20, [&] { ++fired_cancelled; });
    in.after_cancel(id);
    in.after_cancel(id);  // twice: ignored
    EXPECT_EQ(in.timers_of(".gone"), 1u);
    in.call({"destroy", ".gone"});
    EXPECT_EQ(in.timers_of(".gone"), 0u);
    return 0;
  });
  tk.pump(200);
  EXPECT_EQ(fired_kept.load(), 1);
  EXPECT_EQ(fired_gone.load(), 0);
  EXPECT_EQ(fired_cancelled.load(), 0);
  // A window made again under the same name owns only its own timers.
  tk.sync([&](TkInterp& in) {
    in.call({"toplevel", ".gone"});
    in.after(".gone", 10, [&] { ++fired_gone; });
    return 0;
  });
  tk.pump(150);
  EXPECT_EQ(fired_gone.load(), 1);
}

TEST(TkRuntime, PostsKeepEachThreadsOrderAndFailOnceTheLoopHasEnded) {
  QV_REQUIRE_SERVICE("x11");
  qv::win::LoopHandle handle;
  std::vector<std::pair<int, int>> seen;  // touched on the Tk thread only
  {
    TkThread tk;
    handle = tk.loop();
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < 1000; ++i) EXPECT_TRUE(handle.post([&seen, t, i] { seen.emplace_back(t, i); }));
      });
    }
    for (auto& p : posters) p.join();
    tk.sync([](TkInterp&) { return 0; });
  }
  ASSERT_EQ(seen.size(), 4000u);
  int next[4] = {0, 0, 0, 0};
  for (const auto& [t, i] : seen) {
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
  EXPECT_FALSE(handle.post([] {}));
}

// Tk runs loops of its own inside some commands (mapping a toplevel waits for its MapNotify,
// `update idletasks` runs idle handlers); a posted job run in there could destroy the window Tk
// is still working on. Posts wait for the loop itself.
TEST(TkRuntime, PostsNeverRunInsideTksOwnNestedLoops) {
  QV_REQUIRE_SERVICE("x11");
  TkThread tk;
  bool ran = false;  // Tk thread only
  for (const bool override_redirect : {false, true}) {
    SCOPED_TRACE(override_redirect);
    const auto [ran_inside, mapped] = tk.sync([&](TkInterp& in) {
      in.call({"toplevel", ".t"});
      if (override_redirect) in.call({"wm", "overrideredirect", ".t", "1"});
      ran = false;
      EXPECT_TRUE(tk.loop().post([&in, &ran] {
        ran = true;
        in.call({"destroy", ".t"});
      }));
      in.call({"update", "idletasks"});  // maps .t
      const bool inside = ran;
      const std::string ismapped = inside ? "" : in.call({"winfo", "ismapped", ".t"});
      return std::make_pair(inside, ismapped);
    });
    EXPECT_FALSE(ran_inside);
    EXPECT_EQ(mapped, "1");
    EXPECT_EQ(tk.sync([](TkInterp& in) { return in.call({"winfo", "exists", ".t"}); }), "0");
  }
}

TEST(TkRuntime, FailingCallbacksAreReportedAndTheLoopGoesOn) {
  QV_REQUIRE_SERVICE("x11");
  TkThread tk;
  std::vector<std::string> reported;  // Tk thread only until the final sync
  tk.sync([&](TkInterp& in) {
    in.set_background_error_handler([&](const std::string& m) { reported.push_back(m); });
    in.call({"toplevel", ".t"});
    in.after(".t", 0, [] { throw std::runtime_error("timer failed"); });
    const std::string cmd = in.create_command([](const std::vector<std::string>& args) -> std::string {
      throw std::invalid_argument("command failed with " + args.at(0));
    });
    // Called from a script (as a binding would): the failure does not reach the caller.
    EXPECT_EQ(in.call({cmd, "x"}), "");
    return 0;
  });
  tk.loop().post([] { throw std::runtime_error("post failed"); });
  tk.pump(100);
  auto got = tk.sync([&](TkInterp&) { return reported; });
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"command failed with x", "post failed", "timer failed"}));
  EXPECT_EQ(tk.sync([](TkInterp& in) { return in.call({"expr", "6 * 7"}); }), "42");
}

TEST(TkRuntime, MouseBindingsCarryThePointerFields) {
  QV_REQUIRE_SERVICE("x11");
  TkThread tk;
  std::vector<qv::win::TkMouseEvent> events;
  tk.sync([&](TkInterp& in) {
    in.call({"toplevel", ".m"});
    in.call({"wm", "geometry", ".m", "100x80+300+200"});
    in.bind_mouse(".m", "<ButtonPress-1>", [&](const qv::win::TkMouseEvent& e) { events.push_back(e); });
    in.call({"update"});
    in.call({"event", "generate", ".m", "<ButtonPress-1>", "-x", "7", "-y", "9", "-rootx", "307", "-rooty", "209"});
    in.call({"destroy", ".m"});
    return 0;
  });
  const auto got = tk.sync([&](TkInterp&) { return events; });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, 7);
  EXPECT_EQ(got[0].y, 9);
  EXPECT_EQ(got[0].x_root, 307);
  EXPECT_EQ(got[0].y_root, 209);
}

}  // namespace

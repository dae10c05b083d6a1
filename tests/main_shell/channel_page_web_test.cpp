// The script channel and the device refresh against a real WebKitGTK window whose test page
// records the page functions the bridge calls.
#include "support/services.h"  // gtest before Xlib

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/daemon.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_devices.h"
#include "main_shell/page_script.h"
#include "support/fake_bridge_ports.h"
#include "support/web_window_run.h"
#include "webview_host/window.h"

namespace ms = qv::main_shell;
namespace wh = qv::webview_host;
using qv::json;
using P = qv::test::BridgeTestPeer;

namespace {

// Eight producers with 25 rounds of two scripts make 400 scripts in a burst. That can overrun the
// bounded event queue, so the tests check order and never expect every feed item to arrive.
constexpr int kProducers = 8;
constexpr int kScriptsEach = 25;

// The page keeps what it receives in rec and sends it back once, in report(), when a snapshot
// marked final arrives. onload awaits the device refresh before calling ready(), so the refresh
// result is in place before a producer starts.
const char* const kRecordingPage = R"(<html><body><script>
  window.rec = {feeds: [], syncs: [], devices: null, refresh: null};
  window.__qvAppendFeed = (item) => rec.feeds.push(item);
  window.__qvPopulateAudioDevices = (lists) => { rec.devices = lists; };
  window.__qvSyncState = (s) => {
    rec.syncs.push(s.n);
    if (s.final) qv.api.report(rec);
  };
  window.onload = async () => {
    rec.refresh = await qv.api.refresh_audio_devices();
    qv.api.ready();
  };
</script></body></html>)";

wh::WindowSettings settings(wh::ApiTable api) { return qv::test::main_window_settings(kRecordingPage, std::move(api)); }
using qv::test::run_until_closed;

// The item's fields are reused as test data: prefix carries the producer and original its running
// number, so the order can be checked per producer afterwards. The non-ASCII text travels along.
std::string feed(int producer, int n) {
  return ms::page_script("__qvAppendFeed", {json{{"prefix", producer}, {"original", n}, {"translated", "çeviri"}, {"source_tag", "SEN"}}});
}
std::string snap(const json& state) { return ms::page_script("__qvSyncState", {state}); }

// Runs the bridge against a real window: bridge scripts go into the page, and page calls come back
// through the API table.
class ChannelInPage : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("web");
    bridge = home.make();
  }

  // The bridge's page table plus the test's own "ready" and "report".
  std::shared_ptr<wh::Window> open(std::function<void()> on_ready, std::function<void(const json&)> on_report) {
    // The table must be complete before the window is created, because it is moved into the
    // window's settings.
    wh::ApiTable api = bridge->js_api();
    api.emplace_back("ready", [on_ready](const json&) {
      on_ready();
      return json(nullptr);
    });
    api.emplace_back("report", [on_report](const json& args) {
      // at(0) is the page's rec object; report() is called with that single argument.
      on_report(args.at(0));
      return json(nullptr);
    });
    auto w = wh::create_window(settings(std::move(api)));
    bridge->attach_window(w);
    return w;
  }

  // Fixed devices make the refresh independent of the machine. Declared before the bridge, the
  // override is in force for the bridge's whole life, and the Turkish letters check that names
  // reach the page intact.
  ms::ScopedAudioDeviceListingOverride listing{[] {
    qv::sound_core::AudioDeviceLists l;
    l.inputs = {{0, "[0] Kulaklık mikrofonu (ğüşiöç)"}};
    l.outputs = {{1, "[1] qv_cable"}};
    return l;
  }};
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
};

void produce(ms::DesktopWebViewBridge& b, int producer) {
  for (int n = 0; n < kScriptsEach; ++n) {
    b._eval_js(feed(producer, n));
    // Values stay distinct across producers because n is below 1000: producer 3 in round 7 sends
    // 3007.
    b._eval_js(snap(json{{"n", producer * 1000 + n}}));
  }
}

TEST_F(ChannelInPage, EachProducersFeedInOrderThenTheLastSnapshot) {
  // Declared before open() because the report callback captures it by reference and closes the
  // window through it.
  std::shared_ptr<wh::Window> w;
  json report;
  std::thread driver;
  std::atomic<bool> reported{false};
  w = open(
      [&] {
        // The work runs on its own thread so that the ready callback returns to the page at once;
        // the page must stay free to run the scripts.
        driver = std::thread([&] {
          std::vector<std::thread> producers;
          for (int p = 0; p < kProducers; ++p) producers.emplace_back([&, p] { produce(*bridge, p); });
          for (auto& t : producers) t.join();
          // The page-loaded start-up pushes a snapshot of its own, which may take the pending
          // slot after ours: send the last one until the page has seen it.
          for (int i = 0; i < 100 && !reported.load(); ++i) {
            // -1 cannot come from a producer, whose numbers start at 0. The loop makes up to 100
            // tries, 100 ms apart, so it gives up after about ten seconds.
            bridge->_eval_js(snap(json{{"n", -1}, {"final", true}}));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        });
      },
      [&](const json& r) {
        // Several final snapshots may reach the page before the window closes. The first report
        // wins, and setting the flag also ends the driver's loop.
        if (reported.exchange(true)) return;
        report = r;
        w->destroy();
      });
  run_until_closed(w);
  // The thread does not exist if the page never became ready, hence the check. The join must come
  // before the ASSERT below, since leaving with a joinable thread ends the process.
  if (driver.joinable()) driver.join();

  ASSERT_TRUE(report.is_object()) << "the page never reported";
  EXPECT_EQ(report["refresh"], json({{"ok", true}}));
  EXPECT_EQ(report["devices"],
            json::parse(R"j({"inputs": [[0, "[0] Kulaklık mikrofonu (ğüşiöç)"]], "outputs": [[1, "[1] qv_cable"]], "loopbacks": []})j"));
  // Starting at -1 lets number 0 pass the strict comparison.
  std::vector<int> last(kProducers, -1);
  for (const json& item : report["feeds"]) {
    const int p = item["prefix"].get<int>();
    const int n = item["original"].get<int>();
    // Greater, not "one more": gaps are allowed where the queue dropped items, but repeats and
    // reversals are not.
    EXPECT_GT(n, last[p]) << "producer " << p << " out of order";
    last[p] = n;
  }
  EXPECT_FALSE(report["feeds"].empty());
  // The page reports while handling the final snapshot, so nothing can follow -1 in the list.
  EXPECT_EQ(report["syncs"].back(), -1);

  const auto t0 = std::chrono::steady_clock::now();
  bridge->shutdown();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
}

TEST_F(ChannelInPage, ClosingTheWindowMeanwhileLetsShutdownFinishPromptly) {
  std::shared_ptr<wh::Window> w;
  // Set only after the shutdown checks, so the producers keep pushing scripts while the window
  // closes and the bridge stops.
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  std::thread closer;
  w = open(
      [&] {
        for (int p = 0; p < kProducers; ++p) {
          producers.emplace_back([&, p] {
            for (int n = 0; !stop.load(); ++n) {
              bridge->_eval_js(feed(p, n));
              bridge->_eval_js(snap(json{{"n", n}}));
            }
          });
        }
        // The 300 ms let traffic build up, so that the window is destroyed in the middle of it.
        closer = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          w->destroy();
        });
      },
      [](const json&) {});
  run_until_closed(w);
  if (closer.joinable()) closer.join();

  const auto t0 = std::chrono::steady_clock::now();
  bridge->shutdown();
  // EXPECT and not ASSERT: returning here would skip the joins below and destroy running threads.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  EXPECT_FALSE(P::_js_thread(*bridge).alive());
  bridge->_eval_js(feed(0, 0));  // dropped: no thread comes back
  stop = true;
  for (auto& t : producers) t.join();
  // Read after the producers are joined, so even their last calls after shutdown are covered: none
  // of them may have started a new dispatch thread.
  const auto names = qv::running_daemon_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "qv-js-dispatch"), 0);
}

}  // namespace

// The page-loaded start-up and the page table in a real WebKitGTK window: the loaded event
// brings one snapshot, a reload one more (no second start-up); the page sees exactly the
// listed methods, and the host refuses extra arguments and internal names.
#include "support/services.h"  // gtest before Xlib

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>

#include "main_shell/bridge.h"
#include "main_shell/page_methods.h"
#include "support/fake_bridge_ports.h"
#include "support/web_window_run.h"
#include "webview_host/window.h"

namespace ms = qv::main_shell;
namespace wh = qv::webview_host;
using qv::json;

namespace {

// Each load counts its snapshots and reports after the first; on the second load it also
// reports what the page can and cannot call.
const char* const kPage = R"(<html><body><script>
  window.syncs = 0;
  window.__qvSyncState = async (s) => {
    syncs += 1;
    if (syncs > 1) { qv.api.report({syncs: syncs}); return; }  // a snapshot too many
    const probe = {};
    probe.names = Object.keys(qv.api);
    try { await qv.api.save_config({}, 1); probe.extra = "answered"; } catch (e) { probe.extra = String(e.message || e); }
    for (const name of ["_snapshot", "attach_window"]) {
      try {
        await window.webkit.messageHandlers.qv.postMessage(JSON.stringify({name: name, args: []}));
        probe[name] = "answered";
      } catch (e) { probe[name] = String(e.message || e); }
    }
    const next = await qv.api.report({syncs: syncs, probe: probe});
    if (next === "reload") location.reload();
  };
</script></body></html>)";

std::vector<json> qa(const std::string& path, const std::string& name) {
  std::vector<json> out;
  if (!std::filesystem::exists(path)) return out;
  std::istringstream in(qv::test::read_file_bytes(path));
  for (std::string line; std::getline(in, line);) {
    const json e = json::parse(line);
    if (e["event"] == name) out.push_back(e["data"]);
  }
  return out;
}

TEST(StartupInPage, OneSnapshotPerLoadAndOnlyTheListedMethods) {
  QV_REQUIRE_SERVICE("web");
  qv::test::BridgeTestHome home;
  const std::string qa_path = home.root() + "/qa.jsonl";
  setenv("QV_QA_LOG_FILE", qa_path.c_str(), 1);
  auto o = home.options();
  o.enable_audio_hardware = false;
  auto bridge = home.make(std::move(o));
  // The start-up's server refresh (its own snapshot) waits behind this job until the end: the
  // snapshots counted here are the loads' own.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  qv::test::BridgeTestPeer::worker_queue(*bridge)->submit([released] { released.wait(); });

  std::vector<json> reports;
  std::shared_ptr<wh::Window> w;
  wh::ApiTable api = bridge->js_api();
  api.emplace_back("report", [&](const json& args) {
    reports.push_back(args.at(0));
    if (reports.size() == 1) return json("reload");
    if (reports.size() > 2) return json("done");
    // Let a late second snapshot of this load show before the window goes.
    std::thread([w] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      w->destroy();
    }).detach();
    return json("done");
  });
  // A page file, so that a reload loads it again.
  const std::string page_path = home.root() + "/page.html";
  qv::test::write_file_bytes(page_path, kPage);
  wh::WindowSettings settings = qv::test::main_window_settings("", std::move(api));
  settings.html.reset();
  settings.url = page_path;
  w = wh::create_window(std::move(settings));
  bridge->attach_window(w);
  qv::test::run_until_closed(w);
  release.set_value();
  bridge->shutdown();
  unsetenv("QV_QA_LOG_FILE");

  ASSERT_EQ(reports.size(), 2u) << "two loads, one snapshot each";
  for (const json& r : reports) EXPECT_EQ(r["syncs"], 1);
  EXPECT_EQ(qa(qa_path, "app_env_diag").size(), 1u);

  const json& probe = reports[1]["probe"];
  std::vector<std::string> names;
  for (const json& n : probe["names"]) {
    if (n != "report") names.push_back(n.get<std::string>());
  }
  std::vector<std::string> expected;
  for (const auto& m : ms::page_methods()) expected.emplace_back(m.name);
  EXPECT_EQ(names, expected);
  EXPECT_NE(probe["extra"].get<std::string>().find("save_config"), std::string::npos) << probe["extra"];
  EXPECT_NE(probe["_snapshot"].get<std::string>().find("unknown method"), std::string::npos) << probe["_snapshot"];
  EXPECT_NE(probe["attach_window"].get<std::string>().find("unknown method"), std::string::npos);
}

}  // namespace

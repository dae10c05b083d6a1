#pragma once
// What the page tests share: snapshots from a real bridge, the bridge's page-function calls as
// it spells them, and small page-side look-ups.
#include <functional>
#include <string>

#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "support/fake_bridge_ports.h"
#include "support/page_harness.h"

namespace qv::test {

// The bridge's own _snapshot() after `setup` changed its fields.
inline page_json real_snapshot(const std::function<void(qv::main_shell::DesktopWebViewBridge&)>& setup = {}) {
  BridgeTestHome home;
  auto bridge = home.make();
  if (setup) setup(*bridge);
  page_json s = bridge->_snapshot();
  bridge->shutdown();
  return s;
}

inline std::string sync_script(const page_json& snapshot) {
  return qv::main_shell::page_script("__qvSyncState", {snapshot});
}

// Page-side: the text of an element, and whether it shows.
inline std::string text_of(PageHarness& p, const std::string& id) {
  return p.eval("document.getElementById(" + page_json(id).dump() + ").textContent").get<std::string>();
}
inline bool shown(PageHarness& p, const std::string& id) {
  return p.eval("(() => { const e = document.getElementById(" + page_json(id).dump() +
                "); return !!e && e.getClientRects().length > 0; })()")
      .get<bool>();
}
// Switches the view as the navigation does.
inline void open_view(PageHarness& p, const std::string& view) {
  p.eval("document.querySelector('nav button[data-view=" + view + "]').click()");
}

}  // namespace qv::test

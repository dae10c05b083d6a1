// The deliverables link exactly along the product's module graph: readelf -d of every
// library may name no project library outside it (sealed_bundle is opened at run time,
// nothing links timing_stats).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kBase = {"common", "platform", "webview_host", "relay_kit", "game_tables"};

const std::map<std::string, std::set<std::string>> kDeliverableEdges = {
    {"main_shell", {"sound_core", "hud_panes", "voice_vendor", "hardware_identity", "match_lexicon", "display_reader",
                    "own_keys", "platform_tk"}},
    {"sound_core", {"playback_tap", "voice_vendor", "slang_packs", "platform_tk"}},
    {"display_reader", {"match_lexicon"}},
    {"hud_panes", {"platform_tk"}},
    {"playback_tap", {}},
    {"voice_vendor", {}},
    {"hardware_identity", {}},
    {"match_lexicon", {}},
    {"own_keys", {}},
    {"slang_packs", {}},
    {"sealed_bundle", {}},
    {"timing_stats", {}},
};

// The product's runtime module signs its server calls with the device identity.
const std::map<std::string, std::set<std::string>> kBaseExtraEdges = {{"relay_kit", {"hardware_identity"}}};

// Project libraries (libqv_X.so) that `library` names as NEEDED.
std::set<std::string> needed_modules(const std::string& library) {
  std::set<std::string> out;
  std::string cmd = "readelf -d '" + library + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    if (s.find("(NEEDED)") == std::string::npos) continue;
    auto a = s.find("[libqv_");
    if (a == std::string::npos) continue;
    auto b = s.find(".so", a);
    out.insert(s.substr(a + 7, b - a - 7));
  }
  pclose(p);
  return out;
}

std::string lib_path(const std::string& module) { return std::string(QV_LIB_DIR) + "/libqv_" + module + ".so"; }

TEST(LibraryGraph, EveryLibraryLinksOnlyAlongTheModuleGraph) {
  std::vector<std::string> all(kBase.begin(), kBase.end());
  all.push_back("platform_tk");  // the Tk runtime: only the modules that draw with Tk link it
  for (const auto& [m, _] : kDeliverableEdges) all.push_back(m);
  for (const auto& module : all) {
    SCOPED_TRACE(module);
    const std::string path = lib_path(module);
    ASSERT_TRUE(fopen(path.c_str(), "r") != nullptr) << path << " is missing";
    std::set<std::string> allowed = kBase;
    if (auto it = kDeliverableEdges.find(module); it != kDeliverableEdges.end()) {
      allowed.insert(it->second.begin(), it->second.end());
    }
    if (auto it = kBaseExtraEdges.find(module); it != kBaseExtraEdges.end()) {
      allowed.insert(it->second.begin(), it->second.end());
    }
    for (const auto& dep : needed_modules(path)) {
      EXPECT_TRUE(allowed.count(dep)) << module << " must not link " << dep;
      EXPECT_NE(dep, "sealed_bundle") << module;
      EXPECT_NE(dep, "timing_stats") << module;
    }
  }
}

TEST(LibraryGraph, DeliverableEdgesArePresent) {
  // The graph is also complete: each listed edge is a real NEEDED entry.
  for (const auto& [module, deps] : kDeliverableEdges) {
    auto needed = needed_modules(lib_path(module));
    for (const auto& dep : deps) EXPECT_TRUE(needed.count(dep)) << module << " should link " << dep;
  }
}

}  // namespace

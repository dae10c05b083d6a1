// The settings file: whatever the file holds, the loaded map starts with the default keys in
// their order, holds no secret key, has four boolean switches, fits in the page's snapshot, and
// survives a save and reload.
#include <fstream>

#include "common/json_text.h"
#include "fuzz/fuzz_check.h"
#include "main_shell/bridge_config.h"
#include "main_shell/bridge_detail.h"

namespace {

using qv::json;
namespace ms = qv::main_shell;

json load_text(const std::string& path, std::string_view text, bool& unusable) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  return ms::detail::load_config_file(path, unusable);
}

void check_map(const json& cfg) {
  using qv::fuzz::check;
  check(cfg.is_object(), "settings is a map");
  auto it = cfg.begin();
  for (const auto& [key, value] : ms::DEFAULT_WEBVIEW_CONFIG.items()) {
    check(it != cfg.end() && it.key() == key, "default key in order", key);
    ++it;
  }
  for (const auto& key : ms::detail::FORBIDDEN_CONFIG_KEYS) check(!cfg.contains(key), "forbidden key", key);
  const json& adv = cfg["advanced_states"];
  check(adv.is_object() && adv.size() == 4, "four switches");
  for (const auto& [key, value] : adv.items()) check(value.is_boolean(), "switch is a boolean", key);
  // The page's snapshot and the diagnostics bundle hold the map one level down.
  try {
    qv::json_text(json{{"config", cfg}});
  } catch (const qv::JsonEncodeError& e) {
    qv::fuzz::fail("the settings do not fit in the snapshot", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (qv::fuzz::scratch_dir() / "client_config.json").string();
  bool unusable = false;
  const json first = load_text(path, qv::fuzz::text_of(data, size), unusable);
  check_map(first);

  json cleaned;
  const std::string saved = ms::detail::config_save_text(first, first["advanced_states"], cleaned);
  const json second = load_text(path, saved, unusable);
  qv::fuzz::check(!unusable, "saved settings load", saved.substr(0, 200));
  check_map(second);
  qv::fuzz::check(second == first, "load(save(load(x))) == load(x)", saved.substr(0, 400));
  return 0;
}

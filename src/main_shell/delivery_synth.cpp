// Who speaks a delivered line: the user's own OpenAI key through the OpenAI adapter, or the
// product's server while signed in. Chosen anew for every line; nothing is cached, and the
// credential store is read on every choice.
#include "main_shell/bridge.h"
#include "common/unicode.h"
#include "main_shell/bridge_detail.h"
#include "voice_vendor/openai_vendor.h"
#include "voice_vendor/voice_choice.h"

namespace qv::main_shell {

using detail::member_or_null;
using detail::value_text;

std::string detail::normalized_voice_gender(const json& cfg) {
  const std::string gender = py_lower(py_strip(value_text(member_or_null(cfg, "tts_voice_gender"), "male")));
  return gender == "female" ? gender : "male";
}

sound_core::TtsSynthesizer DesktopWebViewBridge::_build_commercial_tts_synthesizer() {
  const std::shared_ptr<const json> cfg = config_data.get();
  const std::string gender = detail::normalized_voice_gender(*cfg);
  const json& engine = detail::member_or_null(*cfg, "translation_engine");

  if (engine.is_string() && engine.get_ref<const std::string&>() == "byok_direct" && cred_store->has_api_key("openai")) {
    const std::optional<std::string> key = cred_store->load_api_key("openai");
    // Deleted since the question: no speech, and the server is not tried either.
    if (!key || key->empty()) return nullptr;
    auto vendor = std::make_shared<voice_vendor::OpenAiVoiceVendor>(*key);
    return [vendor, gender](const std::string& text, const std::string& lang_code) -> std::string {
      return vendor->synthesize(text, voice_vendor::resolve_tts_voice_for_lang(lang_code, gender)).audio_bytes();
    };
  }

  if (session_token.load().empty()) return nullptr;
  // The server client, identity and token are read when the line is spoken.
  std::weak_ptr<DesktopWebViewBridge> weak = weak_from_this();
  return [weak, gender](const std::string& text, const std::string& lang_code) -> std::string {
    const std::shared_ptr<DesktopWebViewBridge> bridge = weak.lock();
    if (!bridge) return {};  // the window has closed: nothing to say
    return bridge->api_bridge->synthesize_cloud_tts(bridge->device_identity.load(), bridge->session_token.load(), text,
                                                    lang_code, gender);
  };
}

}  // namespace qv::main_shell

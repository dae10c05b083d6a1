// The translation run: one utterance or text line from its language to delivery, through the
// local slang lookup, the user's own provider key or the server, and the transcript filters.
// It catches nothing; its callers map the failures (pipeline_job.cpp, pipeline_text.cpp).
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "common/unicode.h"
#include "main_shell/bridge.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/text_filters.h"
#include "sound_core/jargon_lookup.h"

namespace qv::main_shell {
namespace {

// The tags go to _deliver_translation and tell which route produced the translation.
constexpr const char* kTagJargon = "Ücretsiz · Jargon";
constexpr const char* kTagOwnKey = "Kendi Anahtarın";
constexpr const char* kTagServer = "Bulut AI";

using detail::member_or_null;
using detail::stored_setting;
using detail::value_text;

// `value or fallback`, as text, trimmed.
std::string trimmed_text_or(const json& value, const std::optional<std::string>& fallback) {
  // The fallback is used for an empty value, not for a blank one: a transcript of spaces counts as
  // present and is trimmed to "".
  if (py_truthy(value)) return py_strip(py_text(value));
  if (fallback && !fallback->empty()) return py_strip(*fallback);
  return "";
}

// Remaining server usage in minutes, one decimal. A value that is no finite number is refused,
// before any field changes: NaN or infinity would make every later snapshot unencodable.
double remaining_minutes(const json& reply) {
  const json& seconds = member_or_null(reply, "remaining_speech_seconds");
  // A reply without the field counts as 0.0 minutes; one that has it must convert. 100 seconds
  // gives 1.7.
  if (!reply.is_object() || !reply.contains("remaining_speech_seconds")) return 0.0;
  const std::optional<double> value = py_float(seconds);
  if (!value || !std::isfinite(*value)) {
    throw std::invalid_argument("remaining_speech_seconds is not a finite number");
  }
  return py_round(*value / 60.0, 1);
}

}  // namespace

// Tries the routes in turn: the slang lookup for text, then the user's own key if the settings
// choose it, otherwise the server. The last two pass their result through skip_reason before
// delivery, and every normal end goes through finish, which makes the telemetry and the reply. An
// exception from a route leaves without either.
PipelineResult DesktopWebViewBridge::_run_ai_pipeline(const std::string& prefix,
                                                      const std::optional<std::string>& text,
                                                      const std::optional<std::string>& audio_bytes, bool chat_only) {
  const auto started = std::chrono::steady_clock::now();
  // One settings snapshot serves the whole run, so languages, profile and engine belong together
  // even if the settings are replaced meanwhile.
  const std::shared_ptr<const json> cfg = config_data.get();
  const bool team = prefix == "TAKIM";
  // A team line runs the other way: from the team's language into the player's own source_lang.
  // With the defaults that is auto to tr, against tr to en for the player's lines.
  const std::string source_lang =
      team ? stored_setting(*cfg, "team_source_lang", "auto") : stored_setting(*cfg, "source_lang", "tr");
  const std::string target_lang =
      team ? stored_setting(*cfg, "source_lang", "tr") : stored_setting(*cfg, "target_lang", "en");
  const std::string game_profile = stored_setting(*cfg, "game_profile", game_tables::DEFAULT_GAME_PROFILE);
  const std::string profanity_mode = stored_setting(*cfg, "profanity_filter_mode", "mask");

  // The time runs from the start of the run to this call, so a delivered result includes its
  // delivery. Telemetry carries "skipped" as null when nothing was skipped, while the result
  // leaves the key out.
  auto finish = [&](const char* engine, const char* skipped) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    _emit_qa_telemetry("ai_pipeline_done", json{{"latency_ms", py_round(seconds * 1000.0, 1)},
                                                {"prefix", prefix},
                                                {"skipped", skipped ? json(skipped) : json(nullptr)},
                                                {"engine", engine}});
    PipelineResult result{{"ok", true}};
    if (skipped) result["skipped"] = skipped;
    return result;
  };
  // The first filter that holds ends the run; nullptr when the result is to be delivered.
  auto skip_reason = [&](const std::string& source_text, const std::string& translation) -> const char* {
    // This must come before the empty-translation test below, which would otherwise report silence
    // as same_lang.
    if (source_text.empty() && translation.empty()) return "silence";
    // Only audio runs are tested, so a typed or screen-read line that happens to match such a
    // phrase still goes through.
    if (audio_bytes && (_is_whisper_hallucination_text(source_text) || _is_whisper_hallucination_text(translation))) {
      return "hallucination";
    }
    if (team && audio_bytes && _is_recent_tts_echo(source_text)) {
      _log_event("Eko koruması: Kendi TTS çıktımız algılandığı için atlandı.");
      return "echo";
    }
    // Words were recognised but no translation came back, so there is nothing to deliver.
    if (translation.empty()) return "same_lang";
    // An unchanged team line is dropped only for chat-only runs or when the source language is
    // detected automatically. Voice with a fixed team language, and the player's own lines, are
    // delivered even if unchanged.
    if (team && (chat_only || source_lang == "auto") && _is_same_lang_or_unchanged_translation(source_text, translation)) {
      return "same_lang";
    }
    return nullptr;
  };

  // Local slang: a line the packs answer costs no request.
  if (text && !text->empty()) {
    // An audio run has no text and passes by. A hit is delivered without going through
    // skip_reason.
    const std::optional<std::string> hit =
        sound_core::local_tactical_jargon_lookup(*text, game_profile, source_lang, target_lang, profanity_mode);
    if (hit && !hit->empty()) {
      _deliver_translation(prefix, *text, *hit, kTagJargon, chat_only);
      return finish("jargon", nullptr);
    }
  }

  const json& engine_setting = member_or_null(*cfg, "translation_engine");
  // Any other value, a missing setting included, leads to the server. The type test comes first
  // because get_ref throws on a value that is not a string.
  if (engine_setting.is_string() && engine_setting.get_ref<const std::string&>() == "byok_direct") {
    // groq wins when both keys are stored; openai is the choice whenever groq has no key.
    const std::string provider = cred_store->has_api_key("groq") ? "groq" : "openai";
    std::string transcript, translated;
    // An empty audio buffer takes the text branch, with "" if there is no text either.
    if (audio_bytes && !audio_bytes->empty()) {
      own_keys::ByokSpeechTranslationResult r =
          byok_client->transcribe_and_translate_direct(provider, *audio_bytes, source_lang, target_lang);
      transcript = std::move(r.transcript);
      translated = std::move(r.translated_text);
    } else {
      translated = byok_client->translate_direct(provider, text.value_or(""), source_lang, target_lang).translated_text;
    }
    // In a text run the transcript stays empty, so the given line becomes the source text.
    const std::string source_text = trimmed_text_or(transcript, text);
    const std::string translation = py_strip(translated);
    // The filters judge the trimmed translation; delivery below gets it as the provider returned
    // it.
    if (const char* reason = skip_reason(source_text, translation)) return finish("byok", reason);
    _deliver_translation(prefix, source_text, translated, kTagOwnKey, chat_only);
    return finish("byok", nullptr);
  }

  const json reply = api_bridge->translate_cloud_pro(
      device_identity.load(), session_token.load(),
      relay_kit::CloudTranslateRequest{text.value_or(""), source_lang, target_lang, audio_bytes, profanity_mode,
                                       game_profile});
  // Sent before the quota is read, so the speech data is recorded even if remaining_minutes
  // throws. A "prefix" key in the reply's own data replaces the one set here.
  if (audio_bytes) {
    json meta{{"prefix", prefix}};
    const json& reply_meta = member_or_null(reply, "stt_meta");
    if (reply_meta.is_object()) {
      for (const auto& [key, value] : reply_meta.items()) meta[key] = value;
    }
    _emit_qa_telemetry("stt_meta", meta);
  }
  // A refused value throws here, before the quota fields are stored and before anything is
  // delivered.
  const double remaining = remaining_minutes(reply);
  quota_remaining_minutes.store(remaining);
  // The limit only grows here: with a limit of 30, 45 remaining raises it to 45, while 20 leaves
  // it at 30.
  if (remaining > quota_limit_minutes.load()) quota_limit_minutes.store(remaining);

  const std::string source_text = trimmed_text_or(member_or_null(reply, "transcript"), text);
  const std::string translation = py_strip(value_text(member_or_null(reply, "translated_text")));
  // The quota fields changed even though nothing is delivered, so the page still needs a snapshot.
  if (const char* reason = skip_reason(source_text, translation)) {
    _push_snapshot();
    return finish("cloud", reason);
  }
  _deliver_translation(prefix, source_text, value_text(member_or_null(reply, "translated_text")), kTagServer, chat_only,
                       member_or_null(reply, "stt_meta"));
  // finish comes before the snapshot, so the latency leaves the snapshot's time out.
  PipelineResult result = finish("cloud", nullptr);
  _push_snapshot();
  return result;
}

}  // namespace qv::main_shell

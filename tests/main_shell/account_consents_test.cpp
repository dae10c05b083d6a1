// Signed consents: the records as the fake server receives them (keys, contexts, digests), the
// one enrolment-and-resend step, and the flags and settings that change only after a stored
// record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "account_fixture.h"
#include "common/utf8.h"
#include "main_shell/account_notices.h"

namespace ms = qv::main_shell;
using qv::json;
using namespace qv::test;

namespace {

// The fault scripts and the request counters both go by this exact path, so a fault set here hits
// the same requests that are counted.
const char* const kConsent = "/api/v2/consent";
const char* const kEnroll = "/api/v2/devices/enroll";

// Signed in, with the device enrolled "ACTIVE" so the first record goes through as it is.
void sign_in_enrolled(AccountBridge& a) {
  // The tokens have to be in place first, because the enrolment below reads the session token back
  // from the bridge.
  a.sign_in("a@qv.test");
  P::api_bridge(*a.bridge)->enroll_device(P::session_token(*a.bridge).load(), P::device_identity(*a.bridge).load(),
                                          "QV WebView2");
}

// A record without the field gives "", so the comparison fails with a readable difference instead
// of throwing.
std::string digest16(const json& record) { return record.value("policy_text_sha256", "").substr(0, 16); }

// Changes the settings by copying the current document, setting one key and storing the whole
// copy. It takes no lock, so a value that another thread stores between the read and the write
// would be lost; call it while nothing else is changing settings.
void set_setting(Bridge& b, const std::string& key, const json& value) {
  json cfg = *P::config_data(b).get();
  cfg[key] = value;
  P::config_data(b).store(cfg);
}

// Reads the settings held in memory. A missing key comes back as null, the same as a stored null.
json setting(Bridge& b, const std::string& key) { return P::config_data(b).get()->value(key, json(nullptr)); }

// Reads the settings file instead of memory, so an expectation on it also shows that the bridge
// saved the change and did not just hold it.
json stored_setting(Bridge& b, const std::string& key) {
  return qv::parse_json(read_file_bytes(P::config_path(b))).value(key, json(nullptr));
}

}  // namespace

// Pins characters and bytes separately, since either count alone would miss some edits: replacing
// one "ü" by "u" leaves 248 characters but drops the bytes from 269 to 268.
TEST(ConsentNotices, TextsAreTheExactBytes) {
  EXPECT_EQ(qv::utf8_length(ms::kAdvancedFeaturesNotice), 248u);
  EXPECT_EQ(ms::kAdvancedFeaturesNotice.size(), 269u);
  // The label is 7 characters but 9 bytes, so the tail starts at byte 260. The space at the end is
  // part of the text and of both counts.
  EXPECT_EQ(ms::kAdvancedFeaturesNotice.substr(ms::kAdvancedFeaturesNotice.size() - std::string_view("Sürüm: ").size()),
            "Sürüm: ");
  EXPECT_EQ(qv::utf8_length(ms::kUnfilteredModeNotice), 649u);
  EXPECT_EQ(ms::kUnfilteredModeNotice.size(), 710u);
}

// Runs one consent call per case and compares what the server stored, field by field. The two
// terms cases differ in nothing but the summary and expect different digests, so the summary takes
// part in the digest.
TEST(SignedConsents, RecordsCarryTheVocabularyAndDigestsAtTheDefaults) {
  struct Case {
    const char* what;
    std::function<json(Bridge&)> call;
    // The outer list also fixes the number and order of the records: switching the unfiltered mode
    // on must store the adult confirmation first and the mode second.
    std::vector<std::vector<std::string>> records;  // key, action, context, digest prefix
  };
  // The wording differs between switches: an advanced feature goes off as "DISABLED" in a later
  // test, while the unfiltered mode goes off as "REVOKED" and under its own toggle context.
  const std::vector<Case> cases = {
      {"terms",
       [](Bridge& b) { return b.accept_latest_terms(); },
       {{"TERMS_KVKK", "ACCEPTED", "TERMS_BUMP_MODAL", "cc92b932400d71d0"}}},
      {"terms, empty summary",
       [](Bridge& b) {
         // Has to happen before the call, which builds its digest from the summary in force at
         // that moment.
         P::terms_summary(b).store("");
         return b.accept_latest_terms();
       },
       {{"TERMS_KVKK", "ACCEPTED", "TERMS_BUMP_MODAL", "2364a4446a8b2c2f"}}},
      {"voice",
       [](Bridge& b) { return b.accept_voice_consent(); },
       {{"VOICE_MIC_PROCESSING", "ACCEPTED", "VOICE_FIRST_USE_MODAL", "921930407541e4ac"}}},
      {"suite",
       [](Bridge& b) { return b.unlock_advanced_suite(); },
       {{"ADV_SUITE_UNLOCK", "ACCEPTED", "ADV_SUITE_MODAL", "80fd1a20a0f28c88"}}},
      {"toggle",
       [](Bridge& b) { return b.record_advanced_toggle("screen_read", true); },
       {{"ADV_SCREEN_READ", "ENABLED", "ADV_FEATURE_MODAL", "3ab2862bbbd565fd"}}},
      {"unfiltered on",
       [](Bridge& b) { return b.set_unfiltered_profanity_mode(true); },
       {{"AGE_18_CONFIRM", "ACCEPTED", "UNFILTERED_PROFANITY_MODAL", "bb70babfb618f6ec"},
        {"UNFILTERED_PROFANITY_ENABLED", "ENABLED", "UNFILTERED_PROFANITY_MODAL", "bb70babfb618f6ec"}}},
      {"unfiltered off",
       [](Bridge& b) { return b.set_unfiltered_profanity_mode(false); },
       {{"UNFILTERED_PROFANITY_ENABLED", "REVOKED", "UNFILTERED_PROFANITY_TOGGLE", "bb70babfb618f6ec"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bridge and server for each case, so the stored records are those of this one call and
    // the indexes below start at zero.
    AccountBridge a;
    sign_in_enrolled(a);
    const json reply = c.call(*a.bridge);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    const auto stored = a.server.consents();
    // Stops the case on a different count, because the loop indexes c.records by the position in
    // stored.
    ASSERT_EQ(stored.size(), c.records.size());
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i]["feature_key"], c.records[i][0]);
      EXPECT_EQ(stored[i]["action"], c.records[i][1]);
      EXPECT_EQ(stored[i]["consent_ui_context"], c.records[i][2]);
      EXPECT_EQ(digest16(stored[i]), c.records[i][3]);
      EXPECT_EQ(stored[i]["policy_version"], "v2.5");
      EXPECT_EQ(stored[i]["app_version"], qv::relay_kit::CLIENT_APP_VERSION);
      // The expected id is read from the bridge's own identity, as each case has a new
      // installation.
      EXPECT_EQ(stored[i]["device_id"], P::device_identity(*a.bridge).load()->device_id());
      EXPECT_EQ(stored[i]["signed"], true);
    }
  }
}

// Shows that the length is the only thing checked, and that it is counted in characters: 'z' is no
// hex digit yet 64 of them are accepted, and 64 "ğ" are accepted at 128 bytes. With 63 or 65
// characters both calls fall back to the digests they send by default.
TEST(SignedConsents, AnnouncedDigestIsUsedOnlyAtExactly64Characters) {
  const std::string ascii64(64, 'z');
  std::string wide64;
  for (int i = 0; i < 64; ++i) wide64 += "ğ";  // 64 characters, 128 bytes
  struct Case {
    std::string announced;
    // An empty terms_sent stands for the fallback digest. voice_sent16 holds the first 16 bytes,
    // which for the "ğ" text are 8 whole characters.
    std::string terms_sent, voice_sent16;
  };
  const std::vector<Case> cases = {
      {ascii64, ascii64, ascii64.substr(0, 16)},
      {wide64, wide64, wide64.substr(0, 16)},
      {std::string(63, 'a'), "", "921930407541e4ac"},
      {std::string(65, 'a'), "", "921930407541e4ac"},
  };
  for (const Case& c : cases) {
    // The size is in bytes, so the four cases show up as 64, 128, 63 and 65.
    SCOPED_TRACE(c.announced.size());
    AccountBridge a;
    sign_in_enrolled(a);
    P::terms_policy_sha256(*a.bridge).store(c.announced);
    P::privacy_policy_sha256(*a.bridge).store(c.announced);
    // The voice record goes first and is therefore stored[0]. Accepting the terms ends in a
    // profile sync, which can bring in other announced values, so it comes last.
    a.bridge->accept_voice_consent();
    a.bridge->accept_latest_terms();
    const auto stored = a.server.consents();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["policy_text_sha256"].get<std::string>().substr(0, c.voice_sent16.size()), c.voice_sent16);
    if (c.terms_sent.empty()) {
      EXPECT_EQ(digest16(stored[1]), "cc92b932400d71d0");
    } else {
      EXPECT_EQ(stored[1]["policy_text_sha256"], c.terms_sent);
    }
  }
}

// Follows the recovery from start to end: the first record is refused, the device is enrolled, and
// the record is sent once more. That makes one enrolment and two consent requests. What the
// enrolment answers decides whether the second attempt is signed.
TEST(SignedConsents, UnknownDeviceIsEnrolledOnceAndTheRecordSentAgain) {
  {
    SCOPED_TRACE("ACTIVE");
    AccountBridge a;
    a.server.strict_consent_signing(true);
    // Plain sign_in, not sign_in_enrolled: the device must still be unknown to the server, or the
    // first record would go through and nothing would be retried.
    a.sign_in("a@qv.test");
    const json reply = a.bridge->accept_voice_consent();
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    // The answer carries the id of the record that was stored on the second attempt.
    EXPECT_EQ(reply["consent_id"], a.server.consents().back()["id"]);
    EXPECT_EQ(a.server.consents().back()["signed"], true);
    EXPECT_EQ(a.requests_to(kEnroll), 1u);
    EXPECT_EQ(a.requests_to(kConsent), 2u);
    EXPECT_TRUE(P::voice_consent_accepted(*a.bridge));
  }
  {
    SCOPED_TRACE("PENDING");
    AccountBridge a;
    a.server.strict_consent_signing(true);
    a.server.set_enrolment_status("PENDING");
    a.sign_in("a@qv.test");
    const json reply = a.bridge->accept_voice_consent();
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const auto sent = a.server.requests_to(kConsent);
    // The second request is inspected by index below, so the test stops here if there was no
    // resend.
    ASSERT_EQ(sent.size(), 2u);
    // rfind with position 0 matches at the start alone, so this asserts that no header begins with
    // "X-Device-". With the device still pending, the resend leaves out the signature headers.
    for (const auto& name : sent[1].header_names()) EXPECT_NE(name.rfind("X-Device-", 0), 0u) << name;
    // The unsigned record still names its device, but in the body.
    EXPECT_EQ(qv::parse_json(sent[1].body)["device_id"], P::device_identity(*a.bridge).load()->device_id());
    EXPECT_EQ(a.server.consents().back()["signed"], false);
  }
}

// Covers the ways the recovery can stop. In each of them one enrolment is tried, the flag stays
// down and the microphone gate stays closed.
TEST(SignedConsents, RetryThatDoesNotGetThroughAnswersTheFirstRefusal) {
  struct Case {
    const char* what;
    std::function<void(FakeProductServer&)> script;
    json expected;
    size_t consents_sent;
  };
  const json first_refusal = {{"ok", false}, {"error", "Cihaz kayıtlı değil."}};
  // In the first four cases the enrolment does not give a usable status, so nothing is sent again
  // and the server's own refusal is answered. The status is compared with its case: "active" is
  // not "ACTIVE". In the last case the resend gets no reply, and the bridge's own voice text is
  // answered.
  const std::vector<Case> cases = {
      {"lower-case active", [](FakeProductServer& s) { s.set_enrolment_status("active"); }, first_refusal, 1},
      {"rejected", [](FakeProductServer& s) { s.set_enrolment_status("REJECTED"); }, first_refusal, 1},
      {"no device", [](FakeProductServer& s) { s.fail(kEnroll, answer(200, R"({"ok": true})")); }, first_refusal, 1},
      {"enrolment 500", [](FakeProductServer& s) { s.fail(kEnroll, answer(500, R"({"detail": "Bakım."})")); },
       first_refusal, 1},
      {"resend dropped",
       [](FakeProductServer& s) {
         // Skipping one request lets the first consent reach the server and be refused, which is
         // what starts the enrolment; the drop then hits the resend.
         Fault f = dropped();
         f.skip = 1;
         s.fail(kConsent, f);
       },
       json{{"ok", false}, {"error", "Ses işleme rızası sunucuya kaydedilemedi; mikrofon açılamaz."}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccountBridge a;
    // Strict signing is switched on before the case's script and before sign-in, so the first
    // consent already meets it.
    a.server.strict_consent_signing(true);
    c.script(a.server);
    a.sign_in("a@qv.test");
    EXPECT_EQ(a.bridge->accept_voice_consent(), c.expected);
    EXPECT_EQ(a.requests_to(kEnroll), 1u);
    EXPECT_EQ(a.requests_to(kConsent), c.consents_sent);
    EXPECT_FALSE(P::voice_consent_accepted(*a.bridge));
    EXPECT_FALSE(a.bridge->_require_voice_consent_or_prompt());
  }
}

// A flag may move only after its record is stored. With the connection dropped on each consent,
// the five calls must answer their own text and leave flags, switches and settings alone.
TEST(SignedConsents, FailingRecordLeavesEveryFlagAsItWas) {
  AccountBridge a;
  sign_in_enrolled(a);
  // Starts from values that a success would change: accepting the terms lowers this flag, and
  // switching the unfiltered mode on sets the filter to "raw". An early write would therefore
  // show.
  P::requires_terms_acceptance(*a.bridge) = true;
  set_setting(*a.bridge, "profanity_filter_mode", "polite");
  // A copy of the switches, not the shared snapshot, to compare with at the end.
  const json states_before = *P::_advanced_states(*a.bridge).get();
  a.server.fail(kConsent, dropped());
  const json expected_texts = {{"terms", "Onay sunucuya kaydedilemedi."},
                               {"voice", "Ses işleme rızası sunucuya kaydedilemedi; mikrofon açılamaz."},
                               {"suite", "Genel gelişmiş özellik onayı sunucuya kaydedilemedi."},
                               {"toggle", "Sunucu onayı alınamadığı için özellik açılamadı."},
                               {"unfiltered", "Sunucu onayı alınamadığı için filtresiz mod açılamadı."},
                               {"referral", "Davet özeti alınamadı."}};
  // The name must be one of the keys above, since looking up a missing key in a const json is not
  // allowed.
  auto fail_of = [&](const char* name) { return json{{"ok", false}, {"error", expected_texts[name]}}; };
  EXPECT_EQ(a.bridge->accept_latest_terms(), fail_of("terms"));
  EXPECT_EQ(a.bridge->accept_voice_consent(), fail_of("voice"));
  // The suite's own record fails first, so its text is answered and the feature's record is not
  // reached.
  EXPECT_EQ(a.bridge->unlock_advanced_suite(json("auto_chat")), fail_of("suite"));
  EXPECT_EQ(a.bridge->record_advanced_toggle("auto_chat", true), fail_of("toggle"));
  EXPECT_EQ(a.bridge->set_unfiltered_profanity_mode(true), fail_of("unfiltered"));
  a.server.fail("/api/v2/referral/summary", dropped());
  EXPECT_EQ(a.bridge->get_referral_summary(), fail_of("referral"));

  EXPECT_TRUE(P::requires_terms_acceptance(*a.bridge));
  EXPECT_FALSE(P::voice_consent_accepted(*a.bridge));
  EXPECT_FALSE(a.bridge->_require_voice_consent_or_prompt());
  EXPECT_FALSE(P::advanced_suite_unlocked(*a.bridge));
  EXPECT_FALSE(P::age_18_confirmed(*a.bridge));
  EXPECT_FALSE(P::unfiltered_profanity_enabled(*a.bridge));
  EXPECT_EQ(*P::_advanced_states(*a.bridge).get(), states_before);
  EXPECT_EQ(setting(*a.bridge, "profanity_filter_mode"), "polite");
}

// Without a session each call is refused before any request is made. An advanced feature is
// refused even when it is being switched off, unlike the unfiltered mode.
TEST(SignedConsents, SignedOutCallsNothing) {
  AccountBridge a;
  const json refusal = {{"ok", false}, {"error", "Önce giriş yapın."}};
  EXPECT_EQ(a.bridge->accept_latest_terms(), refusal);
  EXPECT_EQ(a.bridge->accept_voice_consent(), refusal);
  EXPECT_EQ(a.bridge->unlock_advanced_suite(json("auto_chat")), refusal);
  EXPECT_EQ(a.bridge->record_advanced_toggle("auto_chat", false), refusal);
  EXPECT_EQ(a.bridge->set_unfiltered_profanity_mode(true), refusal);
  EXPECT_EQ(a.bridge->get_referral_summary(), refusal);
  // Switching the unfiltered mode off works without a session, and records nothing.
  P::unfiltered_profanity_enabled(*a.bridge) = true;
  set_setting(*a.bridge, "profanity_filter_mode", "raw");
  // The change is made and saved locally although there is no session to record it under;
  // consent_recorded tells the page so.
  EXPECT_EQ(a.bridge->set_unfiltered_profanity_mode(false, "block"),
            json({{"ok", true}, {"enabled", false}, {"consent_recorded", false}}));
  EXPECT_FALSE(P::unfiltered_profanity_enabled(*a.bridge));
  EXPECT_EQ(stored_setting(*a.bridge, "profanity_filter_mode"), "block");
  EXPECT_TRUE(a.server.requests().empty());
}

// A kill switch blocks turning a feature on and leaves turning it off possible, so a user can
// still leave a feature that the server has disabled.
TEST(AdvancedFeatures, KilledFeatureIsRefusedOnlyWhenSwitchedOn) {
  const std::string refusal_valorant =
      "Bu özellik (screen_read) seçili oyun (VALORANT) için sunucu tarafından geçici olarak devre dışı bırakıldı.";
  AccountBridge a;
  sign_in_enrolled(a);
  // The "*" entry applies although the chosen game is VALORANT, which has no entry of its own.
  P::feature_kill_switches(*a.bridge).store(json::parse(R"({"*": {"screen_read": true}})"));
  set_setting(*a.bridge, "game_profile", "VALORANT");
  EXPECT_EQ(a.bridge->record_advanced_toggle("screen_read", true),
            json({{"ok", false}, {"killed", true}, {"error", refusal_valorant}}));
  // The refusal comes before the record, so no consent is stored for a feature that could not be
  // switched on.
  EXPECT_EQ(a.requests_to(kConsent), 0u);

  // With no game chosen the message uses "Seçili oyun" in place of a name, and the "*" entry still
  // blocks.
  set_setting(*a.bridge, "game_profile", "");
  EXPECT_EQ(a.bridge->record_advanced_toggle("screen_read", true)["error"],
            "Bu özellik (screen_read) seçili oyun (Seçili oyun) için sunucu tarafından geçici olarak devre dışı "
            "bırakıldı.");

  const json off = a.bridge->record_advanced_toggle("screen_read", false);
  EXPECT_EQ(off["ok"], true) << off.dump();
  EXPECT_EQ(a.server.consents().back()["action"], "DISABLED");
  EXPECT_EQ(stored_setting(*a.bridge, "advanced_states")["screen_read"], false);

  // The suite still unlocks when its first feature is refused.
  set_setting(*a.bridge, "game_profile", "VALORANT");
  // Counted before the call, so that the wait below needs a new snapshot and is not satisfied by
  // an earlier one.
  const size_t snapshots = a.calls_of("__qvSyncState").size();
  // The answer is the feature's refusal, with ok false, even though the suite itself is now
  // unlocked. A caller cannot take this reply to mean that the suite stayed locked.
  EXPECT_EQ(a.bridge->unlock_advanced_suite(json("screen_read")),
            json({{"ok", false}, {"killed", true}, {"error", refusal_valorant}}));
  EXPECT_TRUE(P::advanced_suite_unlocked(*a.bridge));
  // The wait, of up to 5 seconds, allows for a snapshot that reaches the page after the call has
  // returned.
  EXPECT_TRUE(wait_until([&] { return a.calls_of("__qvSyncState").size() > snapshots; }));
}

// Turning voice_troll off resets the effect to "normal" when it is "bassboost_troll". Another
// effect, such as "robot", was not set by this switch and stays.
TEST(AdvancedFeatures, TogglesStoreTheFourSwitchesAndTheVoiceEffect) {
  AccountBridge a;
  sign_in_enrolled(a);
  set_setting(*a.bridge, "voice_effect", "bassboost_troll");
  ASSERT_EQ(a.bridge->record_advanced_toggle("voice_troll", true)["ok"], true);
  EXPECT_EQ(setting(*a.bridge, "voice_effect"), "bassboost_troll");
  EXPECT_EQ(stored_setting(*a.bridge, "advanced_states")["voice_troll"], true);
  const json off = a.bridge->record_advanced_toggle("voice_troll", false);
  EXPECT_EQ(off, json({{"ok", true}, {"consent_id", a.server.consents().back()["id"]}}));
  EXPECT_EQ(stored_setting(*a.bridge, "voice_effect"), "normal");

  set_setting(*a.bridge, "voice_effect", "robot");
  a.bridge->record_advanced_toggle("voice_troll", false);
  EXPECT_EQ(setting(*a.bridge, "voice_effect"), "robot");

  // Another id is recorded and answered, but there is no such switch to keep.
  const json other = a.bridge->record_advanced_toggle("yeni_ozellik", true);
  EXPECT_EQ(other["ok"], true);
  EXPECT_EQ(a.server.consents().back()["feature_key"], "ADV_FEATURE");
  const json states = *P::_advanced_states(*a.bridge).get();
  // Still four entries: the unknown id went to the server under the general key "ADV_FEATURE" and
  // was not added as a fifth.
  EXPECT_EQ(states.size(), 4u);
  EXPECT_FALSE(states.contains("yeni_ozellik"));
  EXPECT_EQ(stored_setting(*a.bridge, "advanced_states"), states);
}

// The suite's record is stored first and the feature's second, and the reply must name them in
// that order: consent_id is the suite's, toggle_consent_id the feature's.
TEST(AdvancedFeatures, SuiteWithAFirstFeatureAnswersBothRecords) {
  AccountBridge a;
  sign_in_enrolled(a);
  const json reply = a.bridge->unlock_advanced_suite(json("auto_chat"));
  const auto stored = a.server.consents();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(
      reply,
      json(
          {{"ok", true}, {"consent_id", stored[0]["id"]}, {"unlocked", true}, {"toggle_consent_id", stored[1]["id"]}}));
  EXPECT_TRUE(P::advanced_suite_unlocked(*a.bridge));
  EXPECT_EQ((*P::_advanced_states(*a.bridge).get())["auto_chat"], true);
}

// The first switch-on stores two records. Off and on again adds a revocation and one mode record,
// 4 in total; asking for the adult confirmation again would make 5.
TEST(UnfilteredMode, SwitchingOnRecordsTheAdultConfirmationOnce) {
  AccountBridge a;
  sign_in_enrolled(a);
  json reply = a.bridge->set_unfiltered_profanity_mode(true);
  // The id answered is that of the last record, the mode's, and not that of the adult confirmation
  // before it.
  EXPECT_EQ(reply, json({{"ok", true}, {"enabled", true}, {"consent_id", a.server.consents().back()["id"]}}));
  EXPECT_TRUE(P::age_18_confirmed(*a.bridge));
  EXPECT_TRUE(P::unfiltered_profanity_enabled(*a.bridge));
  EXPECT_EQ(stored_setting(*a.bridge, "profanity_filter_mode"), "raw");
  EXPECT_EQ(a.server.consents().size(), 2u);

  a.bridge->set_unfiltered_profanity_mode(false);
  a.bridge->set_unfiltered_profanity_mode(true);
  EXPECT_EQ(a.server.consents().size(), 4u);  // revocation, then only the mode's record
  EXPECT_EQ(a.server.consents().back()["feature_key"], "UNFILTERED_PROFANITY_ENABLED");
}

// The two records are not undone together: once the adult confirmation is stored its flag stays
// up, even if the mode's record then fails and the mode stays off.
TEST(UnfilteredMode, FailedModeRecordKeepsTheAdultConfirmation) {
  AccountBridge a;
  sign_in_enrolled(a);
  set_setting(*a.bridge, "profanity_filter_mode", "mask");
  Fault f = dropped();
  // Lets the first consent, the adult confirmation, through and drops the next one.
  f.skip = 1;
  a.server.fail(kConsent, f);
  EXPECT_EQ(a.bridge->set_unfiltered_profanity_mode(true),
            json({{"ok", false}, {"error", "Sunucu onayı alınamadığı için filtresiz mod açılamadı."}}));
  EXPECT_TRUE(P::age_18_confirmed(*a.bridge));
  EXPECT_FALSE(P::unfiltered_profanity_enabled(*a.bridge));
  EXPECT_EQ(setting(*a.bridge, "profanity_filter_mode"), "mask");
}

// A given mode is taken only if it is exactly "mask", "polite" or "block". Anything else,
// including "Polite" with a capital, "raw" and an empty string, becomes "mask", so switching off
// cannot leave the filter unfiltered.
TEST(UnfilteredMode, SwitchingOffReturnsToAnAllowedMode) {
  struct Case {
    std::string given, mode;
  };
  const std::vector<Case> cases = {{"mask", "mask"},   {"polite", "polite"}, {"block", "block"},
                                   {"Polite", "mask"}, {"raw", "mask"},      {"", "mask"}};
  AccountBridge a;
  sign_in_enrolled(a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // The bridge is shared by the cases and each call lowers the flag and rewrites the mode, so
    // both are set again here.
    P::unfiltered_profanity_enabled(*a.bridge) = true;
    set_setting(*a.bridge, "profanity_filter_mode", "raw");
    EXPECT_EQ(a.bridge->set_unfiltered_profanity_mode(false, c.given),
              json({{"ok", true}, {"enabled", false}, {"consent_recorded", true}}));
    EXPECT_EQ(stored_setting(*a.bridge, "profanity_filter_mode"), c.mode);
    EXPECT_FALSE(P::unfiltered_profanity_enabled(*a.bridge));
  }
  // Switching off does not depend on the server: with the record lost it still answers ok and
  // reports consent_recorded false, whereas switching on would be refused.
  a.server.fail(kConsent, dropped());
  EXPECT_EQ(a.bridge->set_unfiltered_profanity_mode(false),
            json({{"ok", true}, {"enabled", false}, {"consent_recorded", false}}));
}

TEST(SignedConsents, TermsAcceptanceLowersTheFlagAndSyncsTheProfile) {
  AccountBridge a;
  sign_in_enrolled(a);
  P::requires_terms_acceptance(*a.bridge) = true;
  EXPECT_EQ(a.bridge->accept_latest_terms(), json({{"ok", true}}));
  EXPECT_FALSE(P::requires_terms_acceptance(*a.bridge));
  // sign_in makes no context request of its own, so the one counted here comes from the
  // acceptance.
  EXPECT_EQ(a.requests_to("/api/v2/session/context"), 1u);
  // sign_in stores no e-mail in the bridge; the address can only have come with the synced
  // profile.
  EXPECT_EQ(P::user_email(*a.bridge).load(), "a@qv.test");
}

TEST(Referral, SummaryAnswersTheWholeReplyAndKeepsTheCode) {
  AccountBridge a;
  sign_in_enrolled(a);
  json reply = a.bridge->get_referral_summary();
  ASSERT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["referral"]["invited"], 2);
  const std::string code = reply["referral"]["code"].get<std::string>();
  EXPECT_EQ(P::referral_code(*a.bridge).load(), code);

  // A reply without a code is passed on as it is, and the code kept from the earlier reply is not
  // cleared.
  a.server.fail("/api/v2/referral/summary", answer(200, R"({"invited": 5})"));
  EXPECT_EQ(a.bridge->get_referral_summary(), json({{"ok", true}, {"referral", {{"invited", 5}}}}));
  EXPECT_EQ(P::referral_code(*a.bridge).load(), code);
}

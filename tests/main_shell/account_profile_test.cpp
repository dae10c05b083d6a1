// The profile sync: identities of two accounts on one installation, the enrolment's outcomes,
// the context's fields and the profanity fallback.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "account_fixture.h"

namespace ms = qv::main_shell;
using qv::json;
using namespace qv::test;

namespace {

// Lists the identities made for further accounts; the primary identity's file does not carry this
// prefix. The directory gives no fixed order, so the result is indexed only where it has a single
// entry.
std::vector<std::string> scoped_identity_files(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("device_identity_", 0) == 0) out.push_back(name);
  }
  return out;
}

// Gives the device id from the latest enrolment's header, or "" if nothing was enrolled, so a
// caller can compare without checking first.
std::string last_enrolled_device(const AccountBridge& a) {
  const auto enrolments = a.server.requests_to("/api/v2/devices/enroll");
  return enrolments.empty() ? "" : enrolments.back().header("X-Device-Id");
}

// An identity belongs to the first account that enrols it. The second account meets a conflict,
// gets an identity file of its own and finds it again at its next sign-in, while the first account
// goes back to the primary one.
TEST(AccountProfile, TwoAccountsShareTheFolderTheSecondGetsItsOwnIdentityOnce) {
  AccountBridge a;
  ms::DesktopWebViewBridge& b = *a.bridge;
  // Read before anyone signs in, so it can be compared with what each account ends up using.
  const std::string primary = P::_primary_device_identity(b)->device_id();
  a.sign_in("a@example.com");
  b._sync_authed_profile();
  EXPECT_EQ(a.server.device(primary)->user_email, "a@example.com");
  b._clear_local_session_state(false);

  a.sign_in("b@example.com");
  b._sync_authed_profile();  // 409 on the primary identity, then its own
  const auto own = P::device_identity(b).load();
  EXPECT_NE(own->device_id(), primary);
  const auto files = scoped_identity_files(a.data_dir());
  ASSERT_EQ(files.size(), 1u);
  // device_identity_<16 lower-case hex digits>.json
  const std::string& name = files[0];
  const std::string prefix = "device_identity_", suffix = ".json";
  // 16 characters of prefix, 16 digits and 5 of suffix make 37. The length is checked first so
  // that the substr calls below stay in range.
  ASSERT_EQ(name.size(), prefix.size() + 16 + suffix.size()) << name;
  EXPECT_EQ(name.substr(0, prefix.size()), prefix);
  EXPECT_EQ(name.substr(prefix.size() + 16), suffix);
  EXPECT_EQ(name.substr(prefix.size(), 16).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  EXPECT_EQ(a.server.device(own->device_id())->user_email, "b@example.com");
  EXPECT_EQ(P::device_status(b).load(), "Aktif");
  b._clear_local_session_state(false);

  // Taken after the conflict, so that the sync below must add exactly one; a second conflict would
  // add more.
  const size_t enrolments = a.requests_to("/api/v2/devices/enroll");
  a.sign_in("b@example.com");
  b._sync_authed_profile();  // its own identity from the start: one enrolment, no conflict
  EXPECT_EQ(P::device_identity(b).load()->device_id(), own->device_id());
  EXPECT_EQ(a.requests_to("/api/v2/devices/enroll"), enrolments + 1);
  b._clear_local_session_state(false);

  a.sign_in("a@example.com");
  b._sync_authed_profile();
  EXPECT_EQ(P::device_identity(b).load()->device_id(), primary);
  EXPECT_EQ(last_enrolled_device(a), primary);
}

// Both threads may find the primary identity taken at the same moment. They must still agree on
// one new identity, or the account would leave a second file behind.
TEST(AccountProfile, ConcurrentFirstSyncsOfTheSecondAccountMakeOneIdentity) {
  AccountBridge a;
  // The first account has to claim the primary identity, otherwise the second would simply use it
  // and no new one would be made.
  a.sign_in("a@example.com");
  a.bridge->_sync_authed_profile();
  a.bridge->_clear_local_session_state(false);
  a.sign_in("b@example.com");
  std::thread t1([&] { a.bridge->_sync_authed_profile(); });
  std::thread t2([&] { a.bridge->_sync_authed_profile(); });
  t1.join();
  t2.join();
  EXPECT_EQ(scoped_identity_files(a.data_dir()).size(), 1u);
}

// A failed enrolment does not stop the sync: it returns normally, logs the reason and keeps the
// status shown before. A reply without a device counts as waiting and shows "Beklemede".
TEST(AccountProfile, EnrolmentOutcomesShowOrLogAndKeepTheStatus) {
  struct Row {
    Fault fault;
    std::string status;   // device_status after the sync ("" : unchanged)
    std::string log;      // last log line ("" : none expected)
  };
  const std::vector<Row> rows = {
      {answer(200, R"({"device": {"status": "PENDING"}})"), "PENDING", ""},
      {answer(200, R"({"ok": true})"), "Beklemede", ""},
      {answer(500, R"({"detail": "Kayıt kapalı"})"), "", "Cihaz kaydı başarısız (HTTP 500): Kayıt kapalı"},
      {dropped(), "", "Cihaz kaydı başarısız (ConnectionError)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status + row.log);
    AccountBridge a;
    a.sign_in("oyuncu@example.com");
    // A value that no reply contains, so an unchanged status can be told from one written again.
    P::device_status(*a.bridge).store("önceki");
    a.server.fail("/api/v2/devices/enroll", row.fault);
    a.bridge->_sync_authed_profile();
    EXPECT_EQ(P::device_status(*a.bridge).load(), row.status.empty() ? "önceki" : row.status);
    if (!row.log.empty()) {
      EXPECT_EQ(log_texts(*a.bridge).back(), row.log);
    }
    EXPECT_EQ(P::_enrolled_active(*a.bridge).load(), "");  // not ACTIVE: the next sync enrols again
  }
}

// Runs several contexts through one bridge, so each sync also shows what is kept from the one
// before.
TEST(AccountProfile, ContextFieldsAsSentOrKept) {
  AccountBridge a;
  ms::DesktopWebViewBridge& b = *a.bridge;
  a.sign_in("oyuncu@example.com", false);
  P::terms_policy_sha256(b).store("eski");
  P::feature_kill_switches(b).store(json{{"*", {{"auto_ptt", true}}}});
  // Each field is sent in an awkward form. A null nickname gives way to the user's own, the id is
  // trimmed from " u1 " to "u1", an empty digest and a list of kill switches leave the old values,
  // 1 counts as true, and a null quota reads as zero minutes.
  a.server.set_session_extras(json{{"nickname", nullptr},
                                   {"user", {{"id", " u1 "}, {"email", "oyuncu@example.com"}, {"nickname", "İç"}}},
                                   {"terms_policy_sha256", ""},
                                   {"voice_consent_accepted", 1},
                                   {"feature_kill_switches", json::array()},
                                   {"quota", nullptr}});
  b._sync_authed_profile();
  EXPECT_EQ(P::_active_user_id(b).load(), "u1");
  EXPECT_EQ(P::user_nickname(b).load(), "İç");
  EXPECT_EQ(P::terms_policy_sha256(b).load(), "eski");
  EXPECT_TRUE(P::voice_consent_accepted(b).load());
  EXPECT_EQ(*P::feature_kill_switches(b).get(), json({{"*", {{"auto_ptt", true}}}}));
  EXPECT_EQ(P::quota_remaining_minutes(b).load(), 0.0);
  EXPECT_EQ(P::quota_limit_minutes(b).load(), 0.0);

  // The top-level nickname wins when it has a value. An empty object, unlike the list above, is a
  // valid set of kill switches and clears the old one; minutes sent as text are converted.
  a.server.set_session_extras(json{{"nickname", "Üst"}, {"feature_kill_switches", json::object()},
                                   {"quota", {{"remaining_minutes", "7.5"}}}});
  b._sync_authed_profile();
  EXPECT_EQ(P::user_nickname(b).load(), "Üst");
  EXPECT_EQ(*P::feature_kill_switches(b).get(), json::object());
  EXPECT_EQ(P::quota_remaining_minutes(b).load(), 7.5);

  // "nan" would parse as a number in many converters but is refused like the others, so no such
  // value reaches the quota.
  for (const json& bad : {json("nan"), json("çok"), json::array({1})}) {
    a.server.set_session_extras(json{{"quota", {{"remaining_minutes", bad}}}});
    EXPECT_THROW(b._sync_authed_profile(), std::invalid_argument) << bad;
  }
  a.server.set_session_extras(json{{"user", {{"id", "u1"}}}});
  EXPECT_THROW(b._sync_authed_profile(), std::runtime_error);  // no e-mail
}

// The stored mode is matched without regard to case or leading space, so "RAW" and " Unfiltered"
// both fall back to "mask" when the flag is off. With the flag on, "raw" stays.
TEST(AccountProfile, UnfilteredModesFallBackToMaskOnlyWithoutTheFlag) {
  struct Row {
    bool flag;
    std::string stored;
    bool rewritten;
  };
  for (const Row& row : std::vector<Row>{{false, "RAW", true}, {false, " Unfiltered", true}, {false, "mask", false},
                                         {true, "raw", false}}) {
    SCOPED_TRACE(row.stored);
    AccountBridge a;
    ms::DesktopWebViewBridge& b = *a.bridge;
    a.sign_in("oyuncu@example.com");
    a.server.set_session_extras(json{{"unfiltered_profanity_enabled", row.flag}});
    {
      // Held over the whole read, change and store, so that no other holder of this lock can
      // change the settings in between.
      std::lock_guard<std::recursive_mutex> lock(P::_config_lock(b));
      json cfg = *P::config_data(b).get();
      cfg["profanity_filter_mode"] = row.stored;
      P::config_data(b).store(cfg);
    }
    // With the file gone, its presence after the sync shows that the settings were saved, and its
    // absence that nothing was rewritten.
    std::filesystem::remove(P::config_path(b));
    b._sync_authed_profile();
    EXPECT_EQ(std::filesystem::exists(P::config_path(b)), row.rewritten);
    EXPECT_EQ((*P::config_data(b).get())["profanity_filter_mode"], row.rewritten ? "mask" : row.stored);
  }
}

}  // namespace

// The key store over the in-memory Credential Manager: the records it writes, the texts it
// raises, and that every record a read hands out is freed exactly once.
#include <gtest/gtest.h>

#include <functional>

#include "own_keys/credential_store.h"
#include "support/fake_credman.h"
#include "error_text.h"

namespace {

using namespace qv::own_keys;
using qv::test::message_of;
using qv::test::FakeCredentialFacility;

// Puts an in-memory credential facility in place of the platform calls, so the tests can inspect
// the raw records, force error codes and count calls and frees. The store under test reaches the
// fake through the scoped override. Members are built in declaration order and destroyed in
// reverse, so the fake exists before the override refers to it and outlives it.
class CredentialStoreTest : public testing::Test {
 protected:
  FakeCredentialFacility fake_;
  qv::win::ScopedCredentialOverride use_{fake_};
  WindowsCredentialStore store_;
};

// Follows one key through save, load, replace and delete. Provider names are trimmed and
// lower-cased in each operation, so " OpenAI ", "OPENAI" and " openai" all reach the same record.
TEST_F(CredentialStoreTest, SaveWritesTheWholeRecordAndTheStoreReadsIt) {
  const std::string key = "sk-ğüş\xE2\x82\xAC";  // 3 two-byte letters and a three-byte euro sign
  store_.save_api_key(" OpenAI ", "  " + key + "\t\n");
  const auto rec = fake_.record("QV_Orvanta_BYOK:openai");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->flags, 0u);
  EXPECT_EQ(rec->type, 1u);
  EXPECT_EQ(rec->persist, 2u);
  EXPECT_EQ(rec->target_name, u"QV_Orvanta_BYOK:openai");
  EXPECT_EQ(rec->user_name, std::u16string(u"openai"));
  EXPECT_EQ(rec->comment, std::u16string(u"QV Parlivo API Key"));
  EXPECT_FALSE(rec->target_alias);
  ASSERT_TRUE(rec->blob);
  EXPECT_EQ(*rec->blob, key) << "trimmed, as UTF-8 bytes with no terminating zero";
  // 3 bytes for "sk-", 6 for the three letters and 3 for the euro sign make 12, where counting
  // characters would give 7.
  EXPECT_EQ(rec->blob->size(), 12u) << "the blob size counts bytes";

  EXPECT_EQ(store_.load_api_key("OPENAI"), key);
  EXPECT_TRUE(store_.has_api_key(" openai"));
  EXPECT_FALSE(store_.has_api_key("groq"));
  EXPECT_EQ(store_.load_api_key("groq"), std::nullopt);

  store_.save_api_key("openai", "second");
  EXPECT_EQ(fake_.size(), 1u) << "a later save replaces";
  EXPECT_EQ(store_.load_api_key("openai"), "second");

  EXPECT_TRUE(store_.delete_api_key(" OpenAI "));
  EXPECT_FALSE(store_.delete_api_key("openai"));
  EXPECT_FALSE(store_.has_api_key("openai"));
  // The three are the load of "OPENAI", the check of " openai" and the load after the second save.
  // The two reads for "groq" and the check after the delete found nothing and had no record to
  // free.
  EXPECT_EQ(fake_.frees(), 3) << "the three reads that found a record, and only those, freed it";
  EXPECT_EQ(fake_.live_blocks(), 0);
}

TEST_F(CredentialStoreTest, UnsupportedProviderFailsInEveryOperationBeforeAnyCall) {
  for (const std::string provider : {"azure", " Azure ", ""}) {
    // The message repeats the provider as the caller gave it, with its spaces and capitals, not
    // the normalised form used for the lookup.
    const std::string want = "Desteklenmeyen BYOK sağlayıcısı: " + provider;
    EXPECT_EQ(message_of<std::invalid_argument>([&] { store_.save_api_key(provider, "k"); }), want);
    EXPECT_EQ(message_of<std::invalid_argument>([&] { store_.load_api_key(provider); }), want);
    EXPECT_EQ(message_of<std::invalid_argument>([&] { store_.delete_api_key(provider); }), want);
    EXPECT_EQ(message_of<std::invalid_argument>([&] { store_.has_api_key(provider); }), want);
  }
  // Both arguments are wrong here, which fixes the order of the checks. The key is blank only
  // after trimming.
  EXPECT_EQ(message_of<std::invalid_argument>([&] { store_.save_api_key("azure", " \t "); }),
            "Kaydedilecek API anahtarı boş olamaz.")
      << "the empty key is reported before the provider";
  EXPECT_EQ(message_of<std::invalid_argument>([&] { store_.save_api_key("groq", ""); }),
            "Kaydedilecek API anahtarı boş olamaz.");
  // Validation comes first, so not one of these failures touched the platform.
  EXPECT_EQ(fake_.calls(), 0);
}

TEST_F(CredentialStoreTest, PlatformFailuresCarryTheirCodeAndNotFoundIsNoError) {
  // 1168 is the code that reads and deletes treat as not found. For a write it has no such meaning
  // and must surface as an error.
  fake_.fail_write = 1168;
  EXPECT_EQ(message_of<CredentialStoreError>([&] { store_.save_api_key("groq", "k"); }),
            "CredWriteW başarısız (WinError=1168).");
  // The forced code stays set until it is changed, so it serves both the load and the presence
  // check. The latter must raise as well: answering false would hide a platform failure as a
  // missing key.
  fake_.fail_read = 5;
  EXPECT_EQ(message_of<CredentialStoreError>([&] { store_.load_api_key("groq"); }), "CredReadW başarısız (WinError=5).");
  EXPECT_EQ(message_of<CredentialStoreError>([&] { store_.has_api_key("groq"); }), "CredReadW başarısız (WinError=5).");
  fake_.fail_delete = 1359;
  EXPECT_EQ(message_of<CredentialStoreError>([&] { store_.delete_api_key("groq"); }),
            "CredDeleteW başarısız (WinError=1359).");

  // With the not-found code the same three operations return nothing or false and do not raise.
  fake_.fail_read = 1168;
  fake_.fail_delete = 1168;
  EXPECT_EQ(store_.load_api_key("groq"), std::nullopt);
  EXPECT_FALSE(store_.has_api_key("groq"));
  EXPECT_FALSE(store_.delete_api_key("groq"));
  EXPECT_EQ(fake_.frees(), 0) << "a failed read leaves nothing to free";

  // The store's error is its own kind, not a value error.
  static_assert(std::is_base_of_v<std::runtime_error, CredentialStoreError>);
  // Callers can tell a platform failure from a bad argument by type: a handler for
  // invalid_argument does not catch the store's error.
  static_assert(!std::is_base_of_v<std::invalid_argument, CredentialStoreError>);
}

TEST_F(CredentialStoreTest, StoredBlobsReadAsTheyAreAndEveryRecordIsFreedOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> blob;
    // The size reported along with a null blob. A nonzero value checks that the null pointer is
    // tested before the size is believed.
    qv::win::DWORD null_size;
    std::optional<std::string> want;  // nothing
    bool raises;
  };
  // Only a null or empty blob means no key. Blank or untrimmed text is returned unchanged, and
  // bytes that are not valid UTF-8 raise instead of being replaced.
  const Case cases[] = {
      {"null blob", std::nullopt, 0, std::nullopt, false},
      {"null blob claiming bytes", std::nullopt, 7, std::nullopt, false},
      {"empty blob", std::string(), 0, std::nullopt, false},
      {"spaces only", std::string("   "), 0, std::string("   "), false},
      {"untrimmed", std::string(" k\n"), 0, std::string(" k\n"), false},
      {"invalid UTF-8", std::string("sk-\xff\xfe"), 0, std::nullopt, true},
      {"truncated sequence", std::string("sk-\xc4"), 0, std::nullopt, true},
  };
  // A baseline instead of zero, so allocations that exist before the loop do not count against the
  // store.
  const int64_t live_before = qv::win::live_local_allocations();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.plant("QV_Orvanta_BYOK:groq", c.blob, c.null_size);
    const int frees_before = fake_.frees();
    if (c.raises) {
      EXPECT_THROW(store_.load_api_key("groq"), std::invalid_argument);
      EXPECT_THROW(store_.has_api_key("groq"), std::invalid_argument);
      // Two calls, two frees: the record must be released even when decoding throws, or each
      // failed read would leak it.
      EXPECT_EQ(fake_.frees(), frees_before + 2);
    } else {
      EXPECT_EQ(store_.load_api_key("groq"), c.want);
      EXPECT_EQ(store_.has_api_key("groq"), c.want.has_value());
      EXPECT_EQ(fake_.frees(), frees_before + 2);
    }
    // Checked in every round, so a leak is reported under the case that caused it.
    EXPECT_EQ(fake_.live_blocks(), 0);
  }
  EXPECT_EQ(qv::win::live_local_allocations(), live_before);
}

// An omitted and an empty namespace both give the default, and padding is removed. The target name
// is the namespace, a colon and the normalised provider, so " GROQ " under "Ns" becomes "Ns:groq".
TEST_F(CredentialStoreTest, NamespaceDefaultsAndIsTrimmed) {
  EXPECT_EQ(WindowsCredentialStore().namespace_(), "QV_Orvanta_BYOK");
  EXPECT_EQ(WindowsCredentialStore("").namespace_(), "QV_Orvanta_BYOK");
  const WindowsCredentialStore ns("  Ns  ");
  EXPECT_EQ(ns.namespace_(), "Ns");
  EXPECT_EQ(ns._target_name(" GROQ "), "Ns:groq");
  ns.save_api_key("groq", "k");
  EXPECT_TRUE(fake_.record("Ns:groq"));
  // The default store uses the same fake but a different prefix, so it must not see the key saved
  // under "Ns".
  EXPECT_FALSE(store_.has_api_key("groq")) << "namespaces keep apart";
}

}  // namespace

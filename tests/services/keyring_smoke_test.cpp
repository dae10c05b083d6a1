// The Secret Service test keyring: libsecret stores, finds and clears a password in the
// default collection, as the credential and master-key stores do.
#include <libsecret/secret.h>

#include <string>

#include "support/services.h"

namespace {

// The schema is static, so the returned pointer stays valid for every call. The entry with a null
// name ends the attribute list.
const SecretSchema* smoke_schema() {
  static const SecretSchema schema = {
      "org.qv.parlivo.SmokeTest", SECRET_SCHEMA_NONE,
      {{"probe", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes the pointer by reference because g_clear_error frees the error and sets it to null,
// leaving it ready for the next call. Without an error the text is empty.
std::string take_error(GError*& err) {
  std::string msg = err ? err->message : "";
  g_clear_error(&err);
  return msg;
}

TEST(KeyringService, StoreLookupClear) {
  QV_REQUIRE_SERVICE("keyring");
  GError* err = nullptr;
  // The attribute pairs end with a null. The same pair, probe = one, links this store to the
  // lookups and the clear below.
  ASSERT_TRUE(secret_password_store_sync(smoke_schema(), SECRET_COLLECTION_DEFAULT, "qv smoke", "s3cr\xc3\xa9t",
                                         nullptr, &err, "probe", "one", nullptr))
      << take_error(err);
  gchar* found = secret_password_lookup_sync(smoke_schema(), nullptr, &err, "probe", "one", nullptr);
  ASSERT_NE(found, nullptr) << take_error(err);
  // C3 A9 is one non-ASCII character in UTF-8, so the password must come back byte for byte.
  EXPECT_EQ(std::string(found), "s3cr\xc3\xa9t");
  secret_password_free(found);

  EXPECT_TRUE(secret_password_clear_sync(smoke_schema(), nullptr, &err, "probe", "one", nullptr)) << take_error(err);
  found = secret_password_lookup_sync(smoke_schema(), nullptr, &err, "probe", "one", nullptr);
  EXPECT_EQ(found, nullptr);
  secret_password_free(found);
}

}  // namespace

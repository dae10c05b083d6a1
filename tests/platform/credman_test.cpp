// The Credential Manager calls without a Secret Service: the arguments every facility refuses
// before it asks a store, the block CredReadW hands out, and the test override.
#include <gtest/gtest.h>

#include <functional>

#include "platform/credman.h"
#include "support/fake_credman.h"

namespace {

using namespace qv::win;

// Checks which error code the Cred*W calls give for bad arguments, and how a record read back is
// laid out and released, without a keyring. The refusal tests bend one field at a time of a valid
// record and run on the default facility, while the read test puts a fake in its place for the
// length of its scope. The record built here only borrows its two strings, so they must outlive it
// and keep their size while it is in use.
CREDENTIALW good_record(std::u16string& target, std::string& blob) {
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = target.data();
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  c.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
  return c;
}

// The default (libsecret) facility refuses these before it looks for a bus.
TEST(Credman, BadArgumentsAreRefusedWithTheirCode) {
  std::u16string target = u"qv-credman-unit:x", empty;
  // One byte over the limit is the smallest blob that has to be refused.
  std::string blob = "k", big(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'b');
  CREDENTIAL_ATTRIBUTEW attr{};
  struct Case {
    const char* name;
    std::function<void(CREDENTIALW&)> change;
    DWORD flags;
    DWORD want;
  };
  // Each row spoils one thing in an otherwise valid call, so the code can only come from that. The
  // first row leaves the record alone and passes a flag instead; persist 0 and 4 lie just outside
  // the Windows values 1 to 3.
  const Case cases[] = {
      {"call flags", [](CREDENTIALW&) {}, 1, ERROR_INVALID_FLAGS},
      {"type", [](CREDENTIALW& c) { c.Type = 2; }, 0, ERROR_INVALID_PARAMETER},
      {"null target", [](CREDENTIALW& c) { c.TargetName = nullptr; }, 0, ERROR_INVALID_PARAMETER},
      {"empty target", [&](CREDENTIALW& c) { c.TargetName = empty.data(); }, 0, ERROR_INVALID_PARAMETER},
      {"persist 0", [](CREDENTIALW& c) { c.Persist = 0; }, 0, ERROR_INVALID_PARAMETER},
      {"persist 4", [](CREDENTIALW& c) { c.Persist = 4; }, 0, ERROR_INVALID_PARAMETER},
      {"blob too big",
       [&](CREDENTIALW& c) {
         // Size and pointer change together, so the buffer really is as long as claimed and the
         // size alone is at fault.
         c.CredentialBlobSize = static_cast<DWORD>(big.size());
         c.CredentialBlob = reinterpret_cast<BYTE*>(big.data());
       },
       0, ERROR_INVALID_PARAMETER},
      {"null blob with a size", [](CREDENTIALW& c) { c.CredentialBlob = nullptr; }, 0, ERROR_INVALID_PARAMETER},
      {"attributes", [&](CREDENTIALW& c) { c.AttributeCount = 1, c.Attributes = &attr; }, 0, ERROR_INVALID_PARAMETER},
      {"alias", [&](CREDENTIALW& c) { c.TargetAlias = target.data(); }, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& k : cases) {
    // A fresh record for each row keeps one row's change from reaching the next.
    CREDENTIALW c = good_record(target, blob);
    k.change(c);
    // Most rows expect the same code, so one left over from the row before could pass for this
    // one's if it were not cleared.
    SetLastError(0);
    EXPECT_FALSE(CredWriteW(&c, k.flags)) << k.name;
    EXPECT_EQ(GetLastError(), k.want) << k.name;
  }
  EXPECT_FALSE(CredWriteW(nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A non-null starting value; the test neither follows nor frees it after the refused reads.
  CREDENTIALW* out = reinterpret_cast<CREDENTIALW*>(0x1);
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 1, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  EXPECT_FALSE(CredReadW(nullptr, CRED_TYPE_GENERIC, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // c_str() of an empty string is a valid pointer to a terminator, so this tests the empty name
  // and not the null pointer.
  EXPECT_FALSE(CredDeleteW(empty.c_str(), CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CredFree(nullptr);  // ignored
}

TEST(Credman, ReadHandsOutOneBlockWithTheWholeRecord) {
  qv::test::FakeCredentialFacility fake;
  // Declared after the fake, so it is destroyed first and the override ends while the fake still
  // exists.
  ScopedCredentialOverride use(fake);
  // The last character lies outside the 16-bit range and takes a surrogate pair, so the target is
  // five UTF-16 units for four characters.
  std::u16string target = u"T:ü𝄞", comment = u"a comment", user = u"someone";
  // The length is given because the text starts with a zero byte: 1 + 1 + 1 + 6 = 9. Without it
  // the string would be empty.
  std::string blob("\0\xff secret", 9);
  CREDENTIALW c = good_record(target, blob);
  c.Comment = comment.data();
  c.UserName = user.data();
  c.Persist = CRED_PERSIST_SESSION;
  ASSERT_TRUE(CredWriteW(&c, 0));

  // Counted after the write, so the difference below is the read's alone.
  const int64_t live = live_local_allocations();
  CREDENTIALW* got = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &got));
  EXPECT_EQ(live_local_allocations(), live + 1) << "one allocation for record, texts and blob";
  EXPECT_EQ(got->Type, CRED_TYPE_GENERIC);
  EXPECT_EQ(got->Persist, CRED_PERSIST_SESSION);
  EXPECT_EQ(std::u16string(got->TargetName), target);
  EXPECT_EQ(std::u16string(got->Comment), comment);
  EXPECT_EQ(std::u16string(got->UserName), user);
  EXPECT_EQ(got->TargetAlias, nullptr);
  // The blob is rebuilt from its size, since reading up to a terminator would stop at its first
  // byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->CredentialBlob), got->CredentialBlobSize), blob);
  CredFree(got);
  EXPECT_EQ(live_local_allocations(), live);
  EXPECT_EQ(fake.frees(), 1);

  EXPECT_FALSE(CredReadW(u"T:other", CRED_TYPE_GENERIC, 0, &got));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  // The same target under type 2 must not find the generic record.
  EXPECT_FALSE(CredReadW(target.c_str(), 2, 0, &got)) << "the type is part of the key";
  EXPECT_TRUE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
  EXPECT_FALSE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

TEST(Credman, FiletimeCountsFrom1601) {
  // Unix time 0 lies 11,644,473,600 seconds after 1601; at ten million ticks a second that gives
  // the number expected here.
  const FILETIME t = detail::filetime_from_unix(0);
  EXPECT_EQ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime, 116444736000000000ULL);
}

}  // namespace

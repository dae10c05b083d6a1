// dpapi_protect / dpapi_unprotect over the stand-in: texts, entropy handling and buffer release.
#include <gtest/gtest.h>

#include <functional>

#include "common/crypto.h"
#include "hardware_identity/dpapi_protection.h"
#include "support/fake_dpapi.h"

namespace {

using namespace qv::hardware_identity;
namespace win = qv::win;

// Turns the outcome into text, so one comparison covers both a wrong message and no error at all.
// Exceptions of other types pass through and fail the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const DpapiError& e) {
    return e.what();
  }
  return "<no DpapiError>";
}

// Passes calls on, noting what the platform was handed.
class Recording : public win::DpapiFacility {
 public:
  // Keeps a reference only, so the wrapped facility must outlive this object.
  explicit Recording(win::DpapiFacility& inner) : inner_(inner) {}
  win::BOOL protect(win::DATA_BLOB* in, win::LPCWSTR d, win::DATA_BLOB* e, win::DWORD f, win::DATA_BLOB* out) override {
    note(d == nullptr, e, f);
    return inner_.protect(in, d, e, f, out);
  }
  win::BOOL unprotect(win::DATA_BLOB* in, win::LPWSTR* d, win::DATA_BLOB* e, win::DWORD f,
                      win::DATA_BLOB* out) override {
    note(d == nullptr, e, f);
    return inner_.unprotect(in, d, e, f, out);
  }
  std::vector<std::string> entropies;  // "<null>" for a null pointer
  bool all_null_descriptions = true;
  win::DWORD flags_seen = 0;

 private:
  // Both directions append to the same list, so entropies shows the calls in order. A blob of zero
  // length is noted as an empty string, which keeps it apart from a null pointer.
  void note(bool null_description, win::DATA_BLOB* e, win::DWORD f) {
    all_null_descriptions = all_null_descriptions && null_description;
    entropies.push_back(e ? std::string(reinterpret_cast<const char*>(e->pbData), e->cbData) : "<null>");
    // Flags are or-ed together, so an extra bit in any single call stays visible at the end.
    flags_seen |= f;
  }
  win::DpapiFacility& inner_;
};

TEST(DpapiProtection, EntropyPairsOnlyMatchingOnesDecrypt) {
  qv::test::ScopedFakeDpapi fake;
  // Four entropies give 16 pairs for each plaintext. Absent and empty count as the same, so 6
  // pairs must decrypt: four among those two, and one each for the default and other. The
  // remaining 10 must fail.
  const std::vector<std::optional<std::string_view>> entropies = {std::nullopt, std::string_view(),
                                                                  DEFAULT_DPAPI_ENTROPY, std::string_view("other")};
  const std::string bad = "CryptUnprotectData başarısız (WinError=13).";
  // The explicit length 1 is needed: built from the literal alone, the string would stop at the
  // zero byte and be empty, which dpapi_protect refuses. The second text is 1 MiB.
  for (const std::string& plain : {std::string("\x00", 1), qv::random_bytes(1 << 20)}) {
    for (const auto& pe : entropies) {
      const std::string blob = dpapi_protect(plain, pe);
      for (const auto& ue : entropies) {
        SCOPED_TRACE(testing::Message() << plain.size() << " bytes " << (pe ? *pe : "<none>") << " / "
                                        << (ue ? *ue : "<none>"));
        if (pe.value_or("") == ue.value_or("")) {
          EXPECT_EQ(dpapi_unprotect(blob, ue), plain);
        } else {
          EXPECT_EQ(message_of([&] { dpapi_unprotect(blob, ue); }), bad);
        }
      }
    }
  }
  // The default argument is the 23-byte default entropy.
  EXPECT_EQ(DEFAULT_DPAPI_ENTROPY.size(), 23u);
  EXPECT_EQ(dpapi_unprotect(dpapi_protect("k"), DEFAULT_DPAPI_ENTROPY), "k");
}

TEST(DpapiProtection, PlatformSeesNullEntropyForEmptyAndOnlyTheNoPromptFlag) {
  // The declaration order matters: the override is destroyed first, then the recorder it points
  // to, then the facility inside the recorder.
  std::unique_ptr<win::DpapiFacility> real = win::make_openssl_dpapi(std::make_shared<qv::test::FakeMasterKeyStore>());
  Recording rec(*real);
  win::ScopedDpapiOverride use(rec);
  const std::string blob = dpapi_protect("x", std::string_view());
  dpapi_unprotect(blob, std::nullopt);
  dpapi_unprotect(dpapi_protect("x"));
  // Four calls in order: an empty view and nullopt both reach the platform as null, while leaving
  // the argument out sends the default in both directions.
  EXPECT_EQ(rec.entropies, (std::vector<std::string>{"<null>", "<null>", std::string(DEFAULT_DPAPI_ENTROPY),
                                                     std::string(DEFAULT_DPAPI_ENTROPY)}));
  EXPECT_TRUE(rec.all_null_descriptions);
  EXPECT_EQ(rec.flags_seen, CRYPTPROTECT_UI_FORBIDDEN);
}

TEST(DpapiProtection, FailuresNameTheCallAndTheThreadsCode) {
  struct Case {
    win::DWORD code;
    const char* protect_text;
    const char* unprotect_text;
  };
  // The code is printed as an unsigned number, so one with the top bit set, such as the second,
  // reads 2148073483 and not a negative value.
  for (const Case& c : {Case{5, "CryptProtectData başarısız (WinError=5).", "CryptUnprotectData başarısız (WinError=5)."},
                        Case{win::NTE_BAD_KEY_STATE, "CryptProtectData başarısız (WinError=2148073483).",
                             "CryptUnprotectData başarısız (WinError=2148073483)."}}) {
    qv::test::FailingDpapi failing(c.code);
    win::ScopedDpapiOverride use(failing);
    const int64_t live = win::live_local_allocations();
    EXPECT_EQ(message_of([] { dpapi_protect("key"); }), c.protect_text);
    EXPECT_EQ(message_of([] { dpapi_unprotect("blob"); }), c.unprotect_text);
    // One platform call for each direction: a failure isn't retried.
    EXPECT_EQ(failing.calls(), 2);
    EXPECT_EQ(win::live_local_allocations(), live);
  }
}

// The facility would fail with code 5 if it were reached, so both the message and the zero count
// show that the check for empty input comes first.
TEST(DpapiProtection, EmptyInputIsRefusedWithoutAPlatformCall) {
  qv::test::FailingDpapi failing(5);
  win::ScopedDpapiOverride use(failing);
  EXPECT_EQ(message_of([] { dpapi_protect(""); }), "Şifrelenecek veri boş olamaz.");
  EXPECT_EQ(message_of([] { dpapi_unprotect(""); }), "Çözülecek DPAPI blob boş olamaz.");
  EXPECT_EQ(failing.calls(), 0);
}

TEST(DpapiProtection, EverySuccessReleasesThePlatformBufferOnce) {
  qv::test::ScopedFakeDpapi fake;
  const int64_t live = win::live_local_allocations();
  std::string plain = "secret";
  // Each round feeds its result to the next, five protects and five unprotects in all. The live
  // count returns to its start only if each buffer handed out was released.
  for (int i = 0; i < 5; ++i) plain = dpapi_unprotect(dpapi_protect(plain));
  EXPECT_EQ(plain, "secret");
  EXPECT_EQ(win::live_local_allocations(), live);
}

// The record points into the buffer held by the same MadeBlob, so the blob has to stay alive as
// long as the record is in use. Empty input gives a null pointer with length 0 and no buffer
// address.
TEST(DpapiProtection, MakeBlobCopiesExactlyTheBytes) {
  const std::string one = "\x7f";
  MadeBlob b = _make_blob(one);
  ASSERT_EQ(b.record.cbData, 1u);
  EXPECT_EQ(b.record.pbData, b.buffer.get());
  EXPECT_NE(static_cast<const void*>(b.record.pbData), static_cast<const void*>(one.data()));
  EXPECT_EQ(b.record.pbData[0], 0x7f);
  MadeBlob empty = _make_blob("");
  EXPECT_EQ(empty.record.cbData, 0u);
  EXPECT_EQ(empty.record.pbData, nullptr);
}

}  // namespace

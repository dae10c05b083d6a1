/*
 * Checks the way from a sealed payload back to text: unmask with key and salt, inflate, validate
 * as UTF-8 and, for documents, parse as JSON. Tests build payloads in the reverse order with zlib9
 * and seal, then expect SealedStore to name the layer that failed. The shipped page and packs are
 * compared with the files in the source tree, through the C++ getters and the C entries. A
 * successful result is kept and handed out again, while a failure must leave nothing cached.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/crypto.h"
#include "sealed_bundle/payloads.h"
#include "sealed_bundle/sealed_store.h"
#include "sealed_bundle/ui_page_entry.h"
#include "support/child_process.h"

namespace sb = qv::sealed_bundle;

namespace {

// A file that cannot be opened gives an empty string, which then shows up as a mismatch in the
// caller.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The buffer starts at the worst-case size from compressBound; compress2 writes the real length
// back into size, and the resize cuts off the rest.
std::string zlib9(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// Has the same 32-byte length as the built-in key, but is passed in explicitly, so these payloads
// do not depend on the shipped one.
const std::string kKey(32, '\x5a');
const std::string kSalt = "abc";

// The unmasking function also does the masking, since applying it twice with the same key and salt
// restores the input.
std::string seal(const std::string& stream, const std::string& salt = kSalt) {
  return sb::detail::unmask_with_key(kKey, stream, salt);
}

std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// SHA-256 by the openssl program, as an outside reference for the keystream.
std::string openssl_sha256(const std::string& data) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("qv_sealed_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "in", std::ios::binary) << data; }
  // The temporary stream above is closed at the end of its statement, so openssl finds the whole
  // input on disk.
  EXPECT_TRUE(qv::test::run_program({"openssl", "dgst", "-sha256", "-binary", "-out", (dir / "out").string(),
                                     (dir / "in").string()}));
  const std::string digest = read_file(dir / "out");
  std::filesystem::remove_all(dir);
  return digest;
}

}  // namespace

// Block i of the keystream is SHA-256 over key, salt and i as four big-endian bytes, which gives
// 32 bytes per block.
TEST(Unmask, KeystreamBlocksFollowTheCounter) {
  const std::string key(sb::detail::K());
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(sb::_unmask("", "xyz"), "");
  const std::string salt = std::string(sb::detail::PAGE_SALT());
  ASSERT_EQ(salt.size(), 3u);
  const std::string block0 = openssl_sha256(key + salt + std::string(4, '\0'));
  // The explicit length 4 is needed: taken as a C string, the literal would end at its first zero
  // byte.
  const std::string block1 = openssl_sha256(key + salt + std::string("\0\0\0\1", 4));
  // Over zero bytes the output is the keystream itself.
  EXPECT_EQ(sb::_unmask(std::string(32, '\0'), salt), block0);
  // One byte past the block edge: 33 bytes take all 32 of block 0 and the first of block 1.
  EXPECT_EQ(sb::_unmask(std::string(33, '\0'), salt), block0 + block1.substr(0, 1));
  EXPECT_EQ(sb::_unmask(std::string(5, '\0'), salt), block0.substr(0, 5));
}

TEST(Unmask, IsItsOwnInverseAndDependsOnTheSalt) {
  std::mt19937 rng(1234);
  // The lengths sit on and around the 32-byte block edges, where a counter or remainder mistake
  // would show. The fixed seed makes each run use the same data.
  for (size_t n : {0u, 1u, 31u, 32u, 33u, 64u, 65u, 1000u}) {
    for (int round = 0; round < 3; ++round) {
      const std::string data = random_bytes(rng, n);
      const std::string salt = random_bytes(rng, rng() % 8);
      const std::string masked = sb::_unmask(data, salt);
      EXPECT_EQ(masked.size(), n);
      EXPECT_EQ(sb::_unmask(masked, salt), data) << n;
    }
  }
  const std::string data(100, 'x');
  // With equal salts the page and the packs would be masked by the same keystream.
  EXPECT_NE(sb::_unmask(data, sb::detail::PAGE_SALT()), sb::_unmask(data, sb::detail::PACKS_SALT()));
  EXPECT_NE(sb::detail::PAGE_SALT(), sb::detail::PACKS_SALT());
}

TEST(Unmask, RefusesInputPastTheCounterBeforeAnyWork) {
  const char byte = 0;
  // Only the length is looked at: the view is never read.
  const std::string_view huge(&byte, static_cast<size_t>(sb::kUnmaskMaxBytes + 1));
  // One real byte stands behind a view that claims more than the maximum, so the length must be
  // refused before the data is touched.
  EXPECT_THROW(sb::_unmask(huge, "abc"), std::overflow_error);
}

TEST(SealedStore, ShipsThePageAndThePackFiles) {
  const std::filesystem::path src = QV_SOURCE_DIR;
  const auto page = sb::get_ui_html();
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, read_file(src / "ui" / "desktop_ui.html"));
  EXPECT_EQ(sb::get_ui_html(), page);  // the very same text

  sb::json expected = sb::json::object();
  std::set<std::string> names;
  // Directory order is unspecified; the set gives expected its keys in name order, which matters
  // because this json type keeps insertion order.
  for (const auto& e : std::filesystem::directory_iterator(src / "jargon_packs")) names.insert(e.path().filename());
  for (const auto& n : names) expected[n] = sb::json::parse(read_file(src / "jargon_packs" / n));
  const auto packs = sb::get_jargon_packs();
  ASSERT_TRUE(packs);
  EXPECT_FALSE(packs->empty());
  EXPECT_EQ(*packs, expected);
  // Compares addresses, not contents: the second call must return the kept object instead of
  // parsing again.
  EXPECT_EQ(sb::get_jargon_packs(), packs);
}

TEST(SealedStore, CEntriesAnswerThePageAndTheKeptPacks) {
  char* text = nullptr;
  size_t length = 0;
  ASSERT_EQ(qv_sealed_bundle_get_ui_html(&text, &length), 0);
  EXPECT_EQ(std::string(text, length), *sb::get_ui_html());
  // The terminator lies just past the reported length, so the buffer also works as a C string.
  EXPECT_EQ(text[length], '\0');
  qv_sealed_bundle_free(text);
  const sb::json* packs = nullptr;
  ASSERT_EQ(qv_sealed_bundle_get_jargon_packs(&packs), 0);
  // The packs are lent, not copied: the pointer is the one the store keeps, so unlike the page
  // text it is not freed here.
  EXPECT_EQ(packs, sb::get_jargon_packs().get());
  EXPECT_NE(qv_sealed_bundle_get_jargon_packs(nullptr), 0);
}

TEST(SealedStore, DamagedPayloadsFailByLayerAndKeepNothing) {
  const std::string page = "<html>ş</html>";
  const std::string good = zlib9(page);
  std::string flipped = good;
  // Index 4 lies behind the two-byte zlib header, so the damage hits the compressed data.
  flipped[4] = static_cast<char>(flipped[4] ^ 0x55);
  std::string adler = good;
  // The last byte belongs to the Adler-32 checksum. The data still inflates in full, and only the
  // final comparison can notice.
  adler.back() = static_cast<char>(adler.back() ^ 1);
  struct Case {
    const char* what;
    std::string payload;
    std::string salt;
    sb::SealedLayer layer;
  };
  // The first group must fail while inflating; a wrong salt lands there too, because it unmasks to
  // noise. The UTF-8 group is compressed correctly and so gets past that layer: ED A0 80 would be
  // U+D800, F4 90 80 80 would be U+110000, and C5 lacks its second byte.
  const std::vector<Case> cases = {
      {"empty", seal(""), kSalt, sb::SealedLayer::Decompression},
      {"truncated", seal(good.substr(0, good.size() - 5)), kSalt, sb::SealedLayer::Decompression},
      {"bad header", seal("\x78\x00" + good.substr(2)), kSalt, sb::SealedLayer::Decompression},
      {"raw deflate", seal(good.substr(2)), kSalt, sb::SealedLayer::Decompression},
      {"flipped deflate byte", seal(flipped), kSalt, sb::SealedLayer::Decompression},
      {"adler mismatch", seal(adler), kSalt, sb::SealedLayer::Decompression},
      {"other salt", seal(good, "xyz"), kSalt, sb::SealedLayer::Decompression},
      {"overlong", seal(zlib9("a\xC0\x80")), kSalt, sb::SealedLayer::Utf8},
      {"surrogate", seal(zlib9("a\xED\xA0\x80")), kSalt, sb::SealedLayer::Utf8},
      {"past U+10FFFF", seal(zlib9("a\xF4\x90\x80\x80")), kSalt, sb::SealedLayer::Utf8},
      {"cut sequence", seal(zlib9("a\xC5")), kSalt, sb::SealedLayer::Utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sb::SealedStore store(kKey, c.payload, c.salt);
    // The second attempt shows that a failure is reported again with the same layer, not
    // remembered as a result.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        store.text();
        ADD_FAILURE() << "no error";
      } catch (const sb::SealedStoreError& e) {
        EXPECT_EQ(e.layer(), c.layer);
      }
      EXPECT_FALSE(store.text_cached());
    }
  }
  // The same payload under the right salt decodes.
  sb::SealedStore store(kKey, seal(good), kSalt);
  EXPECT_EQ(*store.text(), page);
  // A real U+FFFD is text like any other.
  sb::SealedStore fffd(kKey, seal(zlib9("\xEF\xBF\xBD")), kSalt);
  EXPECT_EQ(*fffd.text(), "\xEF\xBF\xBD");
}

TEST(SealedStore, PacksDocumentFailsOnBadJsonAndIsKeptOnSuccess) {
  sb::SealedStore bad(kKey, seal(zlib9("{\"a.json\": ")), kSalt);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      bad.document();
      ADD_FAILURE() << "no error";
    } catch (const sb::SealedStoreError& e) {
      EXPECT_EQ(e.layer(), sb::SealedLayer::Json);
    }
    EXPECT_FALSE(bad.document_cached());
  }
  // The bad bytes sit inside a JSON key, so the Utf8 layer in the answer shows that the encoding
  // is checked before parsing.
  sb::SealedStore broken_utf8(kKey, seal(zlib9("{\"\xED\xA0\x80\": 1}")), kSalt);
  try {
    broken_utf8.document();
    ADD_FAILURE() << "no error";
  } catch (const sb::SealedStoreError& e) {
    EXPECT_EQ(e.layer(), sb::SealedLayer::Utf8);
  }
  sb::SealedStore good(kKey, seal(zlib9(R"({"b.json": {"status": "active"}, "a.json": []})")), kSalt);
  const auto doc = good.document();
  // b.json stays ahead of a.json: the document keeps the order of the text and does not sort its
  // keys.
  EXPECT_EQ(doc->dump(), R"({"b.json":{"status":"active"},"a.json":[]})");
  EXPECT_EQ(good.document(), doc);
}

TEST(SealedStore, RacingFirstCallsAgree) {
  std::string page(200000, 'x');
  // Changes every seventh byte, so the page is not one long run of x: index 0 becomes 'a' and
  // index 7 becomes 'h'.
  for (size_t i = 0; i < page.size(); i += 7) page[i] = static_cast<char>('a' + i % 26);
  sb::SealedStore store(kKey, seal(zlib9(page)), kSalt);
  std::vector<std::shared_ptr<const std::string>> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the slots are read after the joins, so got needs no
  // lock.
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = store.text(); });
  for (auto& t : threads) t.join();
  const auto kept = store.text();
  // Racing calls are held to equal content only; a shared pointer is required of the calls made
  // after the race.
  for (const auto& g : got) {
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, page);
  }
  EXPECT_EQ(store.text(), kept);
}

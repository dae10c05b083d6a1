// The sealed store over fuzzed payloads masked with a test key: the mask undoes itself, a page
// comes out as valid UTF-8, and every failure is a store error naming its layer. The first byte
// chooses how the rest is taken: as a zlib stream, or as text that is compressed first (so the
// UTF-8 and JSON layers see every shape of text).
#include <zlib.h>

#include "common/utf8.h"
#include "fuzz/fuzz_check.h"
#include "sealed_bundle/sealed_store.h"
#include "sealed_bundle/unmask.h"

namespace {

namespace sb = qv::sealed_bundle;
using qv::fuzz::check;

const std::string kKey = "fuzz-test-seed-0123456789abcdef";
const std::string kSalt = "fuzz-salt";

std::string deflate_text(std::string_view text) {
  uLongf n = compressBound(static_cast<uLong>(text.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    qv::fuzz::fail("compress2");
  }
  out.resize(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool as_text = (data[0] & 1) != 0;
  const std::string_view rest = qv::fuzz::text_of(data + 1, size - 1);

  const std::string masked = sb::detail::unmask_with_key(kKey, rest, kSalt);
  check(sb::detail::unmask_with_key(kKey, masked, kSalt) == rest, "the mask undoes itself");
  check(sb::_unmask(sb::_unmask(rest, kSalt), kSalt) == rest, "the store's mask undoes itself");

  const std::string stream = as_text ? deflate_text(rest) : std::string(rest);
  sb::SealedStore page(kKey, sb::detail::unmask_with_key(kKey, stream, kSalt), kSalt);
  try {
    const auto text = page.text();
    check(qv::utf8_valid(*text), "page is valid UTF-8");
    if (as_text) check(*text == rest, "page is the sealed text");
    check(page.text() == text, "page kept");
  } catch (const sb::SealedStoreError& e) {
    check(!page.text_cached(), "a failed page keeps nothing");
    if (as_text) check(e.layer() == sb::SealedLayer::Utf8 && !qv::utf8_valid(rest), "sealed text fails only as UTF-8");
  }

  sb::SealedStore packs(kKey, sb::detail::unmask_with_key(kKey, stream, kSalt), kSalt);
  try {
    const auto doc = packs.document();
    check(packs.document() == doc, "document kept");
  } catch (const sb::SealedStoreError& e) {
    check(!packs.document_cached(), "a failed document keeps nothing");
  }
  return 0;
}

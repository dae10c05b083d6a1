/*
 * Decodes the sealed page and packs on demand and caches the results. On a cache miss, text() and
 * document() each call decode(), which unmasks, inflates and checks UTF-8; document() then also
 * parses JSON. The two public getters go through process-wide stores built on first use. Inflate,
 * UTF-8 and JSON failures surface as SealedStoreError with their layer.
 */
#include "sealed_bundle/sealed_store.h"

#include <zlib.h>

#include <limits>

#include "common/json_parse.h"
#include "common/utf8.h"
#include "sealed_bundle/payloads.h"

namespace qv::sealed_bundle {

std::string _unmask(std::string_view data, std::string_view salt) {
  return detail::unmask_with_key(detail::K(), data, salt);
}

SealedStore::SealedStore(std::string key, std::string payload, std::string salt)
    : key_(std::move(key)), payload_(std::move(payload)), salt_(std::move(salt)) {}

std::string SealedStore::decode() const {
  // The mask carries no integrity check, so a wrong key or salt usually shows up only in the next
  // step, as a broken zlib stream.
  const std::string packed = detail::unmask_with_key(key_, payload_, salt_);
  std::string text = detail::inflate_zlib(packed);
  if (!utf8_valid(text)) throw SealedStoreError(SealedLayer::Utf8, "sealed store: the text is not valid UTF-8");
  return text;
}

std::shared_ptr<const std::string> SealedStore::text() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (text_) return text_;
  }
  auto fresh = std::make_shared<const std::string>(decode());
  std::lock_guard<std::mutex> lock(mutex_);
  if (!text_) text_ = std::move(fresh);
  return text_;
}

std::shared_ptr<const json> SealedStore::document() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (document_) return document_;
  }
  // Decodes for itself instead of calling text(), so the plain text is freed after parsing and the
  // text cache stays empty.
  const std::string text = decode();
  std::shared_ptr<const json> fresh;
  try {
    fresh = std::make_shared<const json>(parse_json(text));
  } catch (const json::exception& e) {
    throw SealedStoreError(SealedLayer::Json, std::string("sealed store: the packs are not valid JSON: ") + e.what());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Once set, the pointer is never replaced. The C entry hands out a raw pointer to this document
  // and relies on that.
  if (!document_) document_ = std::move(fresh);
  return document_;
}

bool SealedStore::text_cached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_ != nullptr;
}

bool SealedStore::document_cached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return document_ != nullptr;
}

std::shared_ptr<const std::string> get_ui_html() { return detail::ui_store().text(); }
std::shared_ptr<const json> get_jargon_packs() { return detail::packs_store().document(); }

namespace detail {

// Inflates through a 64 KiB buffer until zlib reports the end of the stream. The output size is
// not known beforehand, so the result grows by what each round produced, and input after the
// stream's end is ignored.
std::string inflate_zlib(std::string_view data) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw SealedStoreError(SealedLayer::Decompression, "sealed store: zlib is unavailable");
  std::string out;
  char buf[64 * 1024];
  int rc = Z_OK;
  size_t fed = 0;
  // avail_in is 32 bits: feed at most 1 GiB at a time.
  constexpr size_t kFeed = size_t{1} << 30;
  while (rc != Z_STREAM_END) {
    // Refilled only once zlib has used up the previous piece; 2.5 GiB of input goes in as 1, 1 and
    // 0.5 GiB.
    if (zs.avail_in == 0 && fed < data.size()) {
      const size_t n = std::min(kFeed, data.size() - fed);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR means no progress was possible. With no input left to feed, the stream can never
    // finish, which also covers empty input; otherwise it is not fatal and the loop goes on.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == data.size()) {
      inflateEnd(&zs);
      throw SealedStoreError(SealedLayer::Decompression, "sealed store: incomplete or truncated zlib stream");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      // zlib may leave msg null, as for a stream that asks for a preset dictionary, so the numeric
      // code stands in.
      const std::string msg = zs.msg ? zs.msg : "error " + std::to_string(rc);
      inflateEnd(&zs);
      throw SealedStoreError(SealedLayer::Decompression, "sealed store: zlib stream broken: " + msg);
    }
  }
  inflateEnd(&zs);
  return out;
}

// Never destroyed: a daemon thread may still read the packs while the process exits.
SealedStore& ui_store() {
  // Initialisation of a local static is thread-safe, so racing first callers get the same store.
  static auto* store = new SealedStore(std::string(K()), std::string(UI_B()), std::string(PAGE_SALT()));
  return *store;
}

SealedStore& packs_store() {
  static auto* store = new SealedStore(std::string(K()), std::string(JP_B()), std::string(PACKS_SALT()));
  return *store;
}

}  // namespace detail

}  // namespace qv::sealed_bundle

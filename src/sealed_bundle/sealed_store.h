#pragma once
// QV Parlivo Protected Embedded Assets (generated at build time): the UI page and the default
// slang packs, each masked (unmask.h) over one zlib stream of UTF-8 text, the packs a JSON object
// of pack file name -> pack. Each asset is decoded on first demand and kept for the process;
// a failed decode keeps nothing, so the next call decodes (and fails) again.
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sealed_bundle/unmask.h"

namespace qv::sealed_bundle {

using json = nlohmann::ordered_json;

// The layer of a payload that failed, outermost first after the mask.
enum class SealedLayer { Decompression, Utf8, Json };

class SealedStoreError : public std::runtime_error {
 public:
  SealedStoreError(SealedLayer layer, const std::string& what) : std::runtime_error(what), layer_(layer) {}
  SealedLayer layer() const { return layer_; }

 private:
  SealedLayer layer_;
};

// One masked payload and its two caches (as text, as a JSON document); a store is asked for
// one of the two. The lock is held only to read or set a cache pointer, never while decoding,
// so racing first calls may both decode; the first to finish is kept and both get it.
class SealedStore {
 public:
  SealedStore(std::string key, std::string payload, std::string salt);
  SealedStore(const SealedStore&) = delete;
  SealedStore& operator=(const SealedStore&) = delete;

  // Unmask, inflate, strict UTF-8. SealedStoreError names the failing layer.
  std::shared_ptr<const std::string> text();
  // text() parsed as one JSON document (its type is not checked).
  std::shared_ptr<const json> document();

  // Whether a cache is filled (for the tests).
  bool text_cached() const;
  bool document_cached() const;

 private:
  std::string decode() const;

  const std::string key_;
  const std::string payload_;
  const std::string salt_;
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const json> document_;
};

// The store's two assets; the same object on every successful call.
std::shared_ptr<const std::string> get_ui_html();
std::shared_ptr<const json> get_jargon_packs();

namespace detail {
// One zlib stream (zlib header, default window) to its bytes; an unfinished stream fails.
std::string inflate_zlib(std::string_view data);
SealedStore& ui_store();
SealedStore& packs_store();
}  // namespace detail

}  // namespace qv::sealed_bundle

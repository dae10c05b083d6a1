/*
 * Wraps the sealed store's getters in C functions that turn exceptions into result codes: 1 for a
 * failed decode, 2 for a null argument, 3 when the page copy cannot be allocated. The page is
 * copied for the caller, while the packs are lent.
 */
#include "sealed_bundle/ui_page_entry.h"

#include <cstdlib>
#include <cstring>

#include "sealed_bundle/sealed_store.h"

extern "C" int qv_sealed_bundle_get_ui_html(char** text, size_t* length) {
  if (!text || !length) return 2;
  *text = nullptr;
  *length = 0;
  try {
    const auto page = qv::sealed_bundle::get_ui_html();
    // Allocated with malloc to match the free in qv_sealed_bundle_free; the extra byte holds the
    // terminator, which *length does not count.
    char* copy = static_cast<char*>(std::malloc(page->size() + 1));
    if (!copy) return 3;
    std::memcpy(copy, page->data(), page->size());
    copy[page->size()] = '\0';
    *text = copy;
    *length = page->size();
    return 0;
  } catch (...) {
    return 1;
  }
}

extern "C" void qv_sealed_bundle_free(char* text) { std::free(text); }

extern "C" int qv_sealed_bundle_get_jargon_packs(const nlohmann::ordered_json** packs) {
  if (!packs) return 2;
  *packs = nullptr;
  try {
    // The store keeps the document for the process, so a plain pointer stays valid.
    *packs = qv::sealed_bundle::get_jargon_packs().get();
    return 0;
  } catch (...) {
    return 1;
  }
}

#include "sealed_bundle/ui_page_entry.h"

#include <cstdlib>

// The sealed page store is not built yet: answer no page, so the entry opens the page file.
extern "C" int qv_sealed_bundle_get_ui_html(char** text, size_t* length) {
  if (text) *text = nullptr;
  if (length) *length = 0;
  return 1;
}

extern "C" void qv_sealed_bundle_free(char* text) { std::free(text); }

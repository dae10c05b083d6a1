/*
 * Answers the page request with a failure: null text, zero length and a non-zero status.
 */
#include <cstdlib>

#include "sealed_bundle/ui_page_entry.h"

extern "C" int qv_sealed_bundle_get_ui_html(char** text, size_t* length) {
  *text = nullptr;
  *length = 0;
  return 7;
}

extern "C" void qv_sealed_bundle_free(char* text) { std::free(text); }

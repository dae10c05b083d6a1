/*
 * Serves a fixed HTML page in a malloc'd buffer, which the caller gives back through
 * qv_sealed_bundle_free.
 */
#include <cstdlib>
#include <cstring>

#include "sealed_bundle/ui_page_entry.h"

extern "C" int qv_sealed_bundle_get_ui_html(char** text, size_t* length) {
  static const char page[] = "<html><body>sealed page \xC5\x9F</body></html>";
  *text = static_cast<char*>(std::malloc(sizeof page));
  // Copies the terminator too, though the length leaves it out.
  std::memcpy(*text, page, sizeof page);
  *length = sizeof page - 1;
  return 0;
}

extern "C" void qv_sealed_bundle_free(char* text) { std::free(text); }

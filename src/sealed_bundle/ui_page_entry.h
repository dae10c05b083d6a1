#pragma once
// The C entry through which main_shell takes the UI page from this library after opening it
// with dlopen. No exception crosses it: failure is a non-zero result.
#include <cstddef>

extern "C" {

// On success (0) *text holds the page as UTF-8 (*length bytes, NUL-terminated), to be released
// with qv_sealed_bundle_free. Any other result: no page, nothing to release.
int qv_sealed_bundle_get_ui_html(char** text, size_t* length);
void qv_sealed_bundle_free(char* text);
}

inline constexpr const char* kSealedBundleGetUiHtml = "qv_sealed_bundle_get_ui_html";
inline constexpr const char* kSealedBundleFree = "qv_sealed_bundle_free";

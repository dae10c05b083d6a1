#pragma once
// The C entries through which main_shell (the page) and slang_packs (the default packs) take the
// sealed assets from this library after opening it with dlopen. No exception crosses them:
// failure is a non-zero result.
#include <nlohmann/json.hpp>

#include <cstddef>

extern "C" {

// On success (0) *text holds the page as UTF-8 (*length bytes, NUL-terminated), to be released
// with qv_sealed_bundle_free. Any other result: no page, nothing to release.
int qv_sealed_bundle_get_ui_html(char** text, size_t* length);
void qv_sealed_bundle_free(char* text);

// On success (0) *packs points at the store's kept packs document (pack file name -> pack), the
// same object on every call, valid while the library stays loaded; never to be changed or freed.
// Any other result: *packs is null.
int qv_sealed_bundle_get_jargon_packs(const nlohmann::ordered_json** packs);
}

inline constexpr const char* kSealedBundleGetUiHtml = "qv_sealed_bundle_get_ui_html";
inline constexpr const char* kSealedBundleFree = "qv_sealed_bundle_free";
inline constexpr const char* kSealedBundleGetJargonPacks = "qv_sealed_bundle_get_jargon_packs";

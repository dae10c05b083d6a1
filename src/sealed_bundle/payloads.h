#pragma once
// The constants the generator writes into the build folder (sealed_payloads.cpp): the store key
// `_K`, the masked page `_UI_B` and packs `_JP_B`, and the salt of each.
#include <string_view>

namespace qv::sealed_bundle::detail {

std::string_view K();
std::string_view UI_B();
std::string_view JP_B();
std::string_view PAGE_SALT();
std::string_view PACKS_SALT();

}  // namespace qv::sealed_bundle::detail

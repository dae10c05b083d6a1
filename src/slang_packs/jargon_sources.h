#pragma once
// Inside slang_packs: the folder and the store the pack reader uses (test overrides applied).
#include <string>

#include "slang_packs/jargon_packs.h"

namespace qv::slang_packs::detail {

std::string default_jargon_packs_dir();
// The store's packs document or null; throws when the store fails.
const json* read_store_packs();

}  // namespace qv::slang_packs::detail

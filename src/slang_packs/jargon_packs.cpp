#include "slang_packs/jargon_packs.h"

namespace qv::slang_packs {

ActiveJargonPacks load_active_jargon_packs(const std::optional<std::filesystem::path>& /*pack_dir*/) { return {}; }

}  // namespace qv::slang_packs

// Least stand-in until the picker window lands: no picker is shown, so the user never picks.
#include "sound_core/region_picker.h"

namespace qv::sound_core {

std::optional<ScreenRegion> pick_screen_region_interactive() { return std::nullopt; }

}  // namespace qv::sound_core

#pragma once
// The client's virtual audio cable, made of the sound server's own devices: a null sink the
// client plays the speech into ("QV Parlivo Cable Input") and a source that records that sink's
// monitor ("QV Parlivo Cable Output"; a remapped source, so games that hide monitors list it).
// They last until the sound server restarts.
#include <stdexcept>

namespace qv::sound_core {

inline constexpr const char* kCableSinkName = "qv_parlivo_cable";
inline constexpr const char* kCableSinkDescription = "QV Parlivo Cable Input";
inline constexpr const char* kCableSourceName = "qv_parlivo_cable_output";
inline constexpr const char* kCableSourceDescription = "QV Parlivo Cable Output";

// The cable cannot be made; what() is a sentence for the user.
class VirtualCableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct VirtualCableResult {
  bool sink_added = false;
  bool source_added = false;
};

// Makes whatever of the cable the server lacks (module-null-sink, module-remap-source) and
// finds the rest; a second call adds nothing. VirtualCableError when no server answers or it
// refuses a module.
VirtualCableResult ensure_virtual_cable();

}  // namespace qv::sound_core

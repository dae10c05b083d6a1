/*
 * Looks up the cable's sink and source by name on the sound server and loads a module only for one
 * that is lacking. The sink comes first because the source is fed from that sink's monitor.
 */
#include "sound_core/virtual_cable.h"

#include <memory>
#include <string>

#include "sound_core/pulse_context.h"

namespace qv::sound_core {
namespace {

// The outer single quotes keep the spaces inside one module argument; the inner double quotes do
// the same for the property value.
std::string quoted_description(const char* text) { return std::string("'device.description=\"") + text + "\"'"; }

}  // namespace

VirtualCableResult ensure_virtual_cable() {
  std::unique_ptr<detail::PulseQuery> q;
  try {
    q = std::make_unique<detail::PulseQuery>("qv-virtual-cable");
  } catch (const PulseAudioError&) {
    throw VirtualCableError("Ses sunucusuna (PulseAudio veya PipeWire) ulaşılamadı; sanal kablo kurulamadı.");
  }
  VirtualCableResult out;
  try {
    if (!q->sink(std::string(kCableSinkName))) {
      q->load_module("module-null-sink", std::string("sink_name=") + kCableSinkName +
                                             " sink_properties=" + quoted_description(kCableSinkDescription));
      out.sink_added = true;
    }
    // Checked independently of the sink: with only the source lacking, `source_added` alone is
    // set.
    if (!q->source(std::string(kCableSourceName))) {
      q->load_module("module-remap-source", std::string("master=") + kCableSinkName +
                                                ".monitor source_name=" + kCableSourceName +
                                                " source_properties=" + quoted_description(kCableSourceDescription));
      out.source_added = true;
    }
  } catch (const PulseAudioError&) {
    throw VirtualCableError("Ses sunucusu sanal kabloyu kurmadı (modül yüklenemedi).");
  }
  return out;
}

}  // namespace qv::sound_core

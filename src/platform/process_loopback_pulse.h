#pragma once
// What the files of the process-loopback stand-in on PulseAudio share: libpulse opened
// by name, the mainloop lock, the connection, and the capture core the audio client drives.
// process_loopback_pulse_context.cpp connects and follows the server's sinks and inputs,
// process_loopback_pulse_streams.cpp records one stream per input, process_loopback_pulse_mixer.cpp
// cuts their samples into packets, and process_loopback_pulse.cpp holds the COM objects.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process_loopback.h"

namespace qv::win::pulse_loopback {

// ---- libpulse, opened by name -------------------------------------------------------------

#define QV_PA_FUNCTIONS(X)                                                                                    \
  X(pa_threaded_mainloop_new) X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start)                     \
  X(pa_threaded_mainloop_stop) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock)                   \
  X(pa_threaded_mainloop_wait) X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_get_api)                \
  X(pa_threaded_mainloop_in_thread) X(pa_context_new) X(pa_context_set_state_callback) X(pa_context_connect) \
  X(pa_context_disconnect) X(pa_context_unref) X(pa_context_get_state) X(pa_context_set_subscribe_callback)  \
  X(pa_context_subscribe) X(pa_context_get_sink_input_info_list) X(pa_context_get_sink_input_info)           \
  X(pa_context_get_sink_info_list) X(pa_context_get_sink_info_by_index) X(pa_context_rttime_new)             \
  X(pa_rtclock_now) X(pa_operation_unref) X(pa_operation_get_state) X(pa_proplist_gets) X(pa_stream_new)     \
  X(pa_stream_set_monitor_stream) X(pa_stream_connect_record) X(pa_stream_set_read_callback)                 \
  X(pa_stream_set_state_callback) X(pa_stream_get_state) X(pa_stream_peek) X(pa_stream_drop)                 \
  X(pa_stream_cork) X(pa_stream_disconnect) X(pa_stream_unref)

struct PulseApi {
#define QV_PA_FIELD(name) decltype(&::name) name = nullptr;
  QV_PA_FUNCTIONS(QV_PA_FIELD)
#undef QV_PA_FIELD
};

// Opened once and never closed: daemon threads may run its mainloops until the process ends.
const PulseApi* pulse_api();

// ---- the mainloop lock, as ThreadSanitizer sees it -------------------------------------------

void loop_acquired();
void loop_releasing();
void loop_lock(const PulseApi* pa, pa_threaded_mainloop* ml);
void loop_unlock(const PulseApi* pa, pa_threaded_mainloop* ml);
void loop_wait(const PulseApi* pa, pa_threaded_mainloop* ml);

// Held for the length of a callback on the mainloop thread.
struct InLoop {
  InLoop() { loop_acquired(); }
  ~InLoop() { loop_releasing(); }
  InLoop(const InLoop&) = delete;
  InLoop& operator=(const InLoop&) = delete;
};

// ---- one connected context on its own threaded mainloop ------------------------------------

struct Connection {
  const PulseApi* pa = nullptr;
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
};

void destroy_connection(Connection& c);
// A context that reached READY within `timeout_sec`, or nothing (torn down on the way out).
bool connect_pulse(const PulseApi* pa, const std::string& server, double timeout_sec, Connection& out);
// Waits (mainloop locked) until the operation is done or cancelled, then drops it.
void wait_operation(const Connection& c, pa_operation* op);

// ---- the capture core: taps, FIFOs, packets --------------------------------------------------

struct Chunk {
  std::vector<int16_t> samples;
  size_t offset = 0;  // samples already taken
  bool hole = false;
};

struct Fifo {
  std::deque<Chunk> chunks;
  size_t frames = 0;
};

struct Packet {
  std::vector<int16_t> data;
  UINT32 frames = 0;
  bool silent = false;
  UINT64 position = 0;
};

struct Core;

struct Tap {
  Core* core = nullptr;
  uint32_t sink_input = PA_INVALID_INDEX;
  uint32_t sink = PA_INVALID_INDEX;
  pa_stream* stream = nullptr;
  bool dead = false;
};

extern std::atomic<int> g_live_clients;

struct Core {
  Connection conn;
  DWORD exclude_pid = 0;

  // Mainloop lock.
  bool initialized = false;
  bool running = false;
  pa_sample_spec sample_spec{};
  std::map<uint32_t, std::unique_ptr<Tap>> taps;      // by sink input
  std::map<uint32_t, uint32_t> sink_monitors;         // sink -> its monitor source
  std::map<uint32_t, std::vector<uint32_t>> waiting;  // sink -> sink inputs waiting for its info

  // Capture mutex (the mainloop thread fills, the capture calls drain).
  std::mutex mu;
  UINT32 packet_frames = 0;
  UINT32 channels = 0;
  size_t max_frames = 0;
  std::map<uint32_t, Fifo> fifos;
  std::deque<Packet> packets;
  size_t queued_frames = 0;
  bool in_flight = false;  // the front packet is out through GetBuffer
  UINT64 position = 0;
  std::atomic<bool> failed{false};

  void lock() { loop_lock(conn.pa, conn.ml); }
  void unlock() { loop_unlock(conn.pa, conn.ml); }

  // Mainloop lock held, from here on.
  void add_tap(uint32_t sink_input, uint32_t sink);
  void drop_tap(uint32_t sink_input);
  void consider(const pa_sink_input_info* info);
  void query_sink_input(uint32_t idx);

  // Capture mutex held.
  void cut_packets();
  void push(uint32_t sink_input, const void* data, size_t bytes);
};

// Never torn down on its own mainloop thread (stopping the loop from inside would hang).
std::shared_ptr<Core> make_core(const Connection& conn, DWORD exclude_pid);
// The one format the audio client records: 16-bit PCM, mono or stereo.
bool format_supported(const WAVEFORMATEX* f);
HRESULT initialize_core(Core& core, DWORD share_mode, DWORD flags, REFERENCE_TIME duration, const WAVEFORMATEX* format);
HRESULT set_running(Core& core, bool run);

}  // namespace qv::win::pulse_loopback

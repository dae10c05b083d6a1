#pragma once
// The script channel's queue: one slot for the newest state snapshot, one for the newest
// microphone level, and a FIFO of at most 64 other scripts (a full FIFO drops its oldest).
// A view over storage the caller owns (the bridge keeps the three parts as its own fields,
// under its _js_cond mutex); it takes no lock itself.
#include <cstddef>
#include <deque>
#include <optional>

#include "main_shell/page_script.h"

namespace qv::main_shell {

class JsScriptQueue {
 public:
  static constexpr size_t kEventCapacity = 64;

  JsScriptQueue(std::deque<PageScript>& events, std::optional<PageScript>& snapshot_pending,
                std::optional<PageScript>& mic_pending)
      : events_(events), snapshot_pending_(snapshot_pending), mic_pending_(mic_pending) {}

  // Sorts the script by its head into a slot (replacing what waits there) or the FIFO.
  void push(PageScript script);
  bool empty() const;
  // The next script to evaluate: the oldest FIFO entry, else the snapshot, else the level.
  std::optional<PageScript> take();

 private:
  std::deque<PageScript>& events_;
  std::optional<PageScript>& snapshot_pending_;
  std::optional<PageScript>& mic_pending_;
};

}  // namespace qv::main_shell

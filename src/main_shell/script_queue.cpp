/*
 * Sorts page scripts into a bounded FIFO and two newest-wins slots, then hands them back one at a
 * time; a waiting snapshot or level goes out only once the FIFO is empty.
 */
#include "main_shell/script_queue.h"

#include <utility>

namespace qv::main_shell {

void JsScriptQueue::push(PageScript script) {
  switch (classify_page_script(script)) {
    case PageScriptKind::snapshot:
      snapshot_pending_ = std::move(script);
      return;
    case PageScriptKind::mic_level:
      mic_pending_ = std::move(script);
      return;
    case PageScriptKind::event:
      while (events_.size() >= kEventCapacity) events_.pop_front();
      events_.push_back(std::move(script));
      return;
  }
}

bool JsScriptQueue::empty() const { return events_.empty() && !snapshot_pending_ && !mic_pending_; }

std::optional<PageScript> JsScriptQueue::take() {
  std::optional<PageScript> out;
  if (!events_.empty()) {
    out = std::move(events_.front());
    events_.pop_front();
  } else if (snapshot_pending_) {
    // Swapping leaves the slot empty; a move would leave the optional engaged and empty() would
    // stay false.
    out.swap(snapshot_pending_);
  } else if (mic_pending_) {
    out.swap(mic_pending_);
  }
  return out;
}

}  // namespace qv::main_shell

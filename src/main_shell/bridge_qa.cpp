// The bridge's QA events (qa_trail.h): off costs one lookup; a record that cannot be made or
// written is dropped without disturbing the caller.
#include "common/clock.h"
#include "common/tolerated.h"
#include "main_shell/bridge.h"
#include "main_shell/qa_trail.h"

namespace qv::main_shell {

void DesktopWebViewBridge::_emit_qa_telemetry(std::string_view event, const json& data) {
  const std::optional<std::string> target = qa_log_target();
  if (!target) return;
  ignoring_failure("a QA record never disturbs its caller",
                   [&] { _qa_trail->append(make_qa_record(*target, event, data, wall_time_now())); });
}

}  // namespace qv::main_shell

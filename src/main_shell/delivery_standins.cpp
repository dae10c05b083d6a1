// Least stand-ins of delivery's names until translation delivery lands: a delivered line only
// reaches the page's feed, nothing counts as the client's own speech or chat line read back, and
// the window in front is never the client's own.
#include "main_shell/bridge.h"
#include "main_shell/page_script.h"

namespace qv::main_shell {

void DesktopWebViewBridge::_deliver_translation(const std::string& prefix, const std::string& original,
                                                const std::string& translated, const std::string& source_tag, bool,
                                                const json&) {
  _eval_js(page_script("__qvAppendFeed", {json{{"prefix", prefix},
                                               {"original", original},
                                               {"translated", translated},
                                               {"source_tag", source_tag}}}));
}

bool DesktopWebViewBridge::_is_recent_tts_echo(const std::string&, double) { return false; }

bool DesktopWebViewBridge::_is_recent_own_sent(std::string_view, double) { return false; }

bool DesktopWebViewBridge::_is_own_process_foreground() { return false; }

}  // namespace qv::main_shell

// Least stand-ins of delivery's names until translation delivery lands: a delivered line only
// reaches the page's feed, and nothing counts as the client's own speech heard back.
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

}  // namespace qv::main_shell

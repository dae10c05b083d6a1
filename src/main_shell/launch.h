#pragma once
// Entry function of the desktop client: the host program calls it once and it returns
// when the main window has closed (or at once in a second copy).
#include <string>

namespace qv::main_shell {

void launch_webview_app(const std::string& server_url = "");

}  // namespace qv::main_shell

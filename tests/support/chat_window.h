#pragma once
// A game's chat box drawn by Tk (wish running chat_window.tcl beside this file): light text on
// a dark override-redirect window at a fixed root position; more lines are appended through
// its standard input. For screen-reading tests and benchmarks on an X display.
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qv::test {

class ChatWindow {
 public:
  // geometry: "WxH+X+Y".
  ChatWindow(const std::string& geometry, const std::vector<std::string>& lines);
  ~ChatWindow();
  ChatWindow(const ChatWindow&) = delete;
  ChatWindow& operator=(const ChatWindow&) = delete;

  // Blocks until the window reports it has drawn everything so far; false when wish is gone.
  bool wait_ready();
  void append(const std::string& line);

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace qv::test

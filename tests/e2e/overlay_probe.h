#pragma once
// Reads the overlay panes as they stand: a command queued through the overlay host's `_call`
// walks the overlay thread's Tk widget tree by the Tcl C API and brings back each top-level
// window's X id, whether it is mapped, and the texts it shows (labels, buttons, text boxes,
// canvas texts).
#include <memory>
#include <string>
#include <vector>

#include "main_shell/overlay_host_worker.h"

namespace qv::test {

struct OverlayWindowState {
  std::string path;         // the Tk path (".!toplevel2")
  unsigned long xid = 0;    // the X window the toolkit maps for it (its wrapper)
  bool mapped = false;
  std::vector<std::string> texts;
};

class OverlayProbe {
 public:
  explicit OverlayProbe(std::shared_ptr<qv::main_shell::OverlayHostWorker> host) : host_(std::move(host)) {}

  // The top-level windows of the overlay thread; empty when its loop did not answer within
  // `seconds` (not started, or stopped).
  std::vector<OverlayWindowState> windows(double seconds = 3.0) const;
  // Whether a mapped overlay window shows a text that contains `text`.
  bool shows(const std::string& text) const;
  // Waits until shows(text) is `expected`; answers whether it came to that.
  bool wait_shows(const std::string& text, bool expected = true, double seconds = 5.0) const;
  // The contents of the panel's text box (all text boxes, joined by new lines), mapped or not.
  std::string panel_text() const;

 private:
  std::shared_ptr<qv::main_shell::OverlayHostWorker> host_;
};

}  // namespace qv::test

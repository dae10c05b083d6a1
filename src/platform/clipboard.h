#pragma once
// The clipboard: this process owns the X11 CLIPBOARD selection and serves it (TARGETS,
// UTF8_STRING, STRING, TEXT) from its own thread "qv-clipboard", started by the first copy.
// A copy returns once the server confirms the ownership; the text is gone when another client
// takes the clipboard or the process ends (no hand-over to a clipboard manager).
#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/stand_in.h"

namespace qv::win {

class ClipboardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Throws ClipboardError: no display, text too large for one X request, ownership refused.
  virtual void copy(const std::string& utf8_text) = 0;
};

template <>
std::atomic<Clipboard*>& override_slot<Clipboard>();
template <>
Clipboard& default_impl<Clipboard>();
using ScopedClipboardOverride = ScopedOverride<Clipboard>;

void clipboard_copy(const std::string& utf8_text);

}  // namespace qv::win

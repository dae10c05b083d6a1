/*
 * Looks into the overlay's Tk widgets from a test thread without touching the interpreter there.
 * Each reading queues a function on the overlay host, which walks the widget tree with small Tcl
 * commands and hands the result back through a promise, while the caller waits for a limited time.
 * One walk lists top-level windows with their texts, and the text searches are built on it; the
 * other gathers only the contents of text boxes. No state is kept between readings, so every call
 * sees the tree as it is when the queued function runs.
 */
#include "e2e/overlay_probe.h"

#include <tcl.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/tk/tk_runtime.h"

namespace qv::test {
namespace {

// One command of separate words through the C API; its result, or "" on TCL_ERROR.
std::string eval_words(Tcl_Interp* interp, const std::vector<std::string>& words) {
  // Each word becomes its own Tcl object, so spaces, brackets or dollar signs in a word are
  // neither split nor substituted. The reference taken here keeps the objects alive through the
  // evaluation and is given back afterwards.
  std::vector<Tcl_Obj*> objs;
  for (const auto& w : words) {
    Tcl_Obj* o = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
    Tcl_IncrRefCount(o);
    objs.push_back(o);
  }
  const int rc = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
  std::string out;
  if (rc == TCL_OK) {
    // Tcl keeps characters past U+FFFF as surrogate pairs: utf-8 turns them back into 4 bytes.
    Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString ds;
    Tcl_UtfToExternalDString(utf8, Tcl_GetStringResult(interp), -1, &ds);
    out.assign(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    Tcl_FreeEncoding(utf8);
  }
  // The result is copied out before this reset, which also clears an error message so that the
  // next command starts with an empty result.
  Tcl_ResetResult(interp);
  return out;
}

// Splits by Tcl's own list rules, so a braced element with spaces stays whole. The elements belong
// to the list object and are copied before it is released; a malformed list gives an empty vector.
std::vector<std::string> list_of(Tcl_Interp* interp, const std::string& list) {
  std::vector<std::string> out;
  Tcl_Obj* obj = Tcl_NewStringObj(list.data(), static_cast<int>(list.size()));
  Tcl_IncrRefCount(obj);
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp, obj, &n, &items) == TCL_OK) {
    for (int i = 0; i < n; ++i) out.emplace_back(Tcl_GetString(items[i]));
  }
  Tcl_DecrRefCount(obj);
  return out;
}

// Adds the widget's own text first, then goes down into its children. Empty texts are left out,
// and a widget class not named here adds nothing itself but still has its children visited.
void texts_of(Tcl_Interp* in, const std::string& w, std::vector<std::string>& out) {
  const std::string cls = eval_words(in, {"winfo", "class", w});
  std::string text;
  if (cls == "Text") {
    // Tk always keeps a newline at the end of a text widget; end-1c leaves it out.
    text = eval_words(in, {w, "get", "1.0", "end-1c"});
  } else if (cls == "Label" || cls == "Button" || cls == "TLabel" || cls == "TButton" || cls == "Message") {
    text = eval_words(in, {w, "cget", "-text"});
  } else if (cls == "Canvas") {
    for (const auto& id : list_of(in, eval_words(in, {w, "find", "all"}))) {
      if (eval_words(in, {w, "type", id}) != "text") continue;
      const std::string t = eval_words(in, {w, "itemcget", id, "-text"});
      if (!t.empty()) out.push_back(t);
    }
  }
  if (!text.empty()) out.push_back(text);
  for (const auto& child : list_of(in, eval_words(in, {"winfo", "children", w}))) {
    // Without this stop, the texts of a nested window would also be credited to the window that is
    // its parent in the tree.
    if (eval_words(in, {"winfo", "toplevel", child}) == child) continue;  // its own window
    texts_of(in, child, out);
  }
}

void toplevels_of(Tcl_Interp* in, const std::string& w, std::vector<OverlayWindowState>& out) {
  for (const auto& child : list_of(in, eval_words(in, {"winfo", "children", w}))) {
    // A top-level window is its own toplevel. Only children are tested, so the root window is
    // walked but not listed.
    if (eval_words(in, {"winfo", "toplevel", child}) == child) {
      OverlayWindowState s;
      s.path = child;
      s.mapped = eval_words(in, {"winfo", "ismapped", child}) == "1";
      const std::string frame = eval_words(in, {"wm", "frame", child});
      // Base 0 lets stoul accept the 0x prefix of the window id; an empty answer from a failed
      // command becomes 0.
      s.xid = frame.empty() ? 0 : std::stoul(frame, nullptr, 0);
      texts_of(in, child, s.texts);
      out.push_back(std::move(s));
    }
    // Goes on below top-level windows too, since one may be the parent of another.
    toplevels_of(in, child, out);
  }
}

}  // namespace

std::vector<OverlayWindowState> OverlayProbe::windows(double seconds) const {
  // The promise is shared with the queued function because the caller may give up first; a late
  // answer then still has somewhere to go.
  auto result = std::make_shared<std::promise<std::vector<OverlayWindowState>>>();
  auto answer = result->get_future();
  host_->_call([result] {
    std::vector<OverlayWindowState> out;
    if (qv::win::TkInterp* tk = qv::win::TkInterp::on_this_thread()) toplevels_of(tk->raw(), ".", out);
    result->set_value(std::move(out));
  });
  if (answer.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) return {};
  return answer.get();
}

bool OverlayProbe::shows(const std::string& text) const {
  for (const auto& w : windows()) {
    if (!w.mapped) continue;
    for (const auto& t : w.texts) {
      if (t.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

// Looks before it checks the time, so even a wait of 0 s makes one reading. A reading can itself
// wait up to 3 s for the overlay thread, which can carry the whole wait past its limit.
bool OverlayProbe::wait_shows(const std::string& text, bool expected, double seconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (shows(text) == expected) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string OverlayProbe::panel_text() const {
  std::string out;
  auto result = std::make_shared<std::promise<std::string>>();
  auto answer = result->get_future();
  host_->_call([result] {
    std::string text;
    qv::win::TkInterp* tk = qv::win::TkInterp::on_this_thread();
    // The stack takes the last child first: with text boxes .a and .b under the root, the text of
    // .b comes before that of .a.
    std::vector<std::string> stack = {"."};
    while (tk && !stack.empty()) {
      const std::string w = stack.back();
      stack.pop_back();
      if (eval_words(tk->raw(), {"winfo", "class", w}) == "Text") {
        if (!text.empty()) text += '\n';
        text += eval_words(tk->raw(), {w, "get", "1.0", "end-1c"});
      }
      for (const auto& c : list_of(tk->raw(), eval_words(tk->raw(), {"winfo", "children", w}))) stack.push_back(c);
    }
    result->set_value(std::move(text));
  });
  if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return out;
  return answer.get();
}

}  // namespace qv::test

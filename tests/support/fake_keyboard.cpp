/*
 * Scripted keyboard doubles: one answers the raw input calls, the other plays a hook library. Each
 * object guards its recorded calls and internal state with its own non-recursive mutex, so
 * callbacks run only after that mutex is dropped. Hook registration takes one shared path that
 * logs the attempt, may refuse it, then stores the callbacks under a fresh handle. Firing copies
 * the matching hooks and calls the copies. The public script fields are plain members, so a test
 * sets them while no other thread is calling in.
 */
#include "support/fake_keyboard.h"

#include <stdexcept>

namespace qv::test {

std::vector<FakeKeyboardInput::Call> FakeKeyboardInput::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

int FakeKeyboardInput::map_calls() const {
  std::lock_guard lock(mu_);
  return map_calls_;
}

void FakeKeyboardInput::set_down(int vk, bool down) {
  std::lock_guard lock(mu_);
  if (down) {
    down_.insert(vk);
  } else {
    down_.erase(vk);
  }
}

qv::win::UINT FakeKeyboardInput::SendInput(qv::win::UINT count, qv::win::INPUT* inputs, int size) {
  std::lock_guard lock(mu_);
  // A wrong record size answers 0 before anything is stored, so such a call does not show up in
  // calls().
  if (size != static_cast<int>(sizeof(qv::win::INPUT))) return 0;
  // The records are copied before the throw and the scripted answer, so a failed send can still be
  // inspected.
  calls_.emplace_back(inputs, inputs + count);
  if (send_throws) throw std::runtime_error("SendInput failed");
  // A scripted 0 differs from no script: an optional holding 0 reports nothing sent, an empty one
  // reports the full count.
  return send_result ? *send_result : count;
}

qv::win::UINT FakeKeyboardInput::MapVirtualKeyW(qv::win::UINT code, qv::win::UINT map_type) {
  std::lock_guard lock(mu_);
  ++map_calls_;
  if (map_throws) throw std::runtime_error("MapVirtualKeyW failed");
  // Only map type 0 is scripted; other types are counted but answer 0.
  if (map_type != 0) return 0;
  auto it = scan_codes.find(code);
  return it == scan_codes.end() ? 0 : it->second;
}

qv::win::SHORT FakeKeyboardInput::GetAsyncKeyState(int vk) {
  // The hook is copied under the lock and run outside it, because it may block or call set_down,
  // which takes the same mutex. The key state is read afterwards, so a change made by the hook
  // shows in this very call.
  std::function<void(int)> hook;
  {
    std::lock_guard lock(mu_);
    hook = on_key_state;
  }
  if (hook) hook(vk);
  std::lock_guard lock(mu_);
  // 0x8000 is the top bit of a 16-bit SHORT, so a key that is down reads as -32768, a negative
  // value.
  return down_.count(vk) ? static_cast<qv::win::SHORT>(0x8000) : 0;
}

void FakeKeyboardHookLibrary::record(const std::string& call) {
  std::lock_guard lock(mu_);
  calls_.push_back(call);
}

std::vector<std::string> FakeKeyboardHookLibrary::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

int FakeKeyboardHookLibrary::scan_calls() const {
  std::lock_guard lock(mu_);
  return scan_calls_;
}

std::vector<FakeKeyboardHookLibrary::Registration> FakeKeyboardHookLibrary::registrations() const {
  std::lock_guard lock(mu_);
  std::vector<Registration> out;
  for (const auto& h : hooks_) out.push_back(h.reg);
  return out;
}

// The attempt is logged before the refusal checks, so refused names appear in calls(). A refusal
// throws before a handle is taken or a hook stored.
FakeKeyboardHookLibrary::Handle FakeKeyboardHookLibrary::add(const std::string& op, const std::string& name,
                                                             KeyCallback kcb, std::function<void()> hcb,
                                                             bool suppress) {
  std::lock_guard lock(mu_);
  calls_.push_back(op + " " + name);
  const std::set<std::string>& refuse = op == "press" ? refuse_press : op == "release" ? refuse_release : refuse_hotkey;
  if (refuse.count(name)) throw qv::win::KeyboardHookError("refused: " + name);
  if (suppress && op == "press" && refuse_suppressed_press.count(name)) {
    throw qv::win::KeyboardHookError("key already grabbed: " + name);
  }
  // All three kinds draw from one counter that starts at 1 and never goes back: a press hook and
  // then a hotkey get 1 and 2.
  const Handle h = ++next_;
  hooks_.push_back(Hook{{op, name, h, suppress}, std::move(kcb), std::move(hcb)});
  return h;
}

FakeKeyboardHookLibrary::Handle FakeKeyboardHookLibrary::on_press_key(const std::string& name, KeyCallback cb,
                                                                      bool suppress) {
  return add("press", name, std::move(cb), nullptr, suppress);
}

FakeKeyboardHookLibrary::Handle FakeKeyboardHookLibrary::on_release_key(const std::string& name, KeyCallback cb,
                                                                        bool suppress) {
  return add("release", name, std::move(cb), nullptr, suppress);
}

FakeKeyboardHookLibrary::Handle FakeKeyboardHookLibrary::add_hotkey(const std::string& expr, std::function<void()> cb,
                                                                    bool suppress) {
  return add("hotkey", expr, nullptr, std::move(cb), suppress);
}

// A hotkey's handle counts as unknown here. A refused unhook leaves its hook registered and
// firing.
void FakeKeyboardHookLibrary::unhook(Handle handle) {
  std::lock_guard lock(mu_);
  calls_.push_back("unhook " + std::to_string(handle));
  if (refuse_unhook.count(handle)) throw std::invalid_argument("not a key hook");
  for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
    if (it->reg.handle == handle && it->reg.op != "hotkey") {
      hooks_.erase(it);
      return;
    }
  }
  throw std::invalid_argument("unknown key hook");
}

// Matches by handle alone, so it also removes press and release hooks, even those that unhook
// refuses.
void FakeKeyboardHookLibrary::remove_hotkey(Handle handle) {
  std::lock_guard lock(mu_);
  calls_.push_back("remove_hotkey " + std::to_string(handle));
  for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
    if (it->reg.handle == handle) {
      hooks_.erase(it);
      return;
    }
  }
  throw std::invalid_argument("unknown hotkey");
}

std::optional<std::vector<int>> FakeKeyboardHookLibrary::key_to_scan_codes(const std::string& name) {
  {
    std::lock_guard lock(mu_);
    ++scan_calls_;
    calls_.push_back("scan " + name);
  }
  if (scan_throws) throw qv::win::KeyboardHookError("lookup failed");
  return scan_answer;
}

void FakeKeyboardHookLibrary::press(const std::string& name) {
  record("press_key " + name);
  if (press_throws) throw qv::win::KeyboardHookError("press failed");
}

// press_throws governs this call as well as press; both record the call before throwing.
void FakeKeyboardHookLibrary::release(const std::string& name) {
  record("release_key " + name);
  if (press_throws) throw qv::win::KeyboardHookError("release failed");
}

void FakeKeyboardHookLibrary::send(const std::string& combo) { record("send " + combo); }
void FakeKeyboardHookLibrary::write(const std::string& text) { record("write " + text); }

std::vector<FakeKeyboardHookLibrary::Hook> FakeKeyboardHookLibrary::matching(const std::string& op,
                                                                             const std::string& name) const {
  std::lock_guard lock(mu_);
  std::vector<Hook> out;
  for (const auto& h : hooks_) {
    if (h.reg.op == op && h.reg.name == name) out.push_back(h);
  }
  return out;
}

// Runs the copies in registration order. A callback may therefore register or unhook, but a hook
// removed midway through the round still fires once from its copy.
void FakeKeyboardHookLibrary::fire_press(const std::string& name) {
  for (auto& h : matching("press", name)) h.key_cb(qv::win::KeyboardEvent{name, 0, true});
}
void FakeKeyboardHookLibrary::fire_release(const std::string& name) {
  for (auto& h : matching("release", name)) h.key_cb(qv::win::KeyboardEvent{name, 0, false});
}
void FakeKeyboardHookLibrary::fire_hotkey(const std::string& name) {
  for (auto& h : matching("hotkey", name)) h.hotkey_cb();
}

}  // namespace qv::test

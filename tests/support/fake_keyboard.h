#pragma once
// Fakes of the keyboard stand-ins: a recording SendInput with scripted MapVirtualKeyW answers
// and key states, and a keyboard hook library (either kind) that records its hooks, lets a test
// fire them, and fails on demand.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/keyboard_input.h"

namespace qv::test {

class FakeKeyboardInput : public qv::win::KeyboardInput {
 public:
  // One SendInput call: its records.
  using Call = std::vector<qv::win::INPUT>;

  std::map<unsigned, unsigned> scan_codes;     // MapVirtualKeyW(vk, 0); absent -> 0
  bool map_throws = false;
  std::optional<unsigned> send_result;         // answered instead of the record count
  bool send_throws = false;
  std::function<void(int vk)> on_key_state;    // called inside GetAsyncKeyState (may block)

  std::vector<Call> calls() const;
  int map_calls() const;
  void set_down(int vk, bool down);

  qv::win::UINT SendInput(qv::win::UINT count, qv::win::INPUT* inputs, int size) override;
  qv::win::UINT MapVirtualKeyW(qv::win::UINT code, qv::win::UINT map_type) override;
  qv::win::SHORT GetAsyncKeyState(int vk) override;

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  int map_calls_ = 0;
  std::set<int> down_;
};

class FakeKeyboardHookLibrary : public qv::win::KeyboardHookLibrary {
 public:
  struct Registration {
    std::string op;    // "press", "release", "hotkey"
    std::string name;
    Handle handle;
    bool suppress = false;
  };

  explicit FakeKeyboardHookLibrary(Kind kind = Kind::Library) : kind_(kind) {}

  // Failure on demand: names refused by each register operation; a throw from every operation named.
  std::set<std::string> refuse_press, refuse_release, refuse_hotkey;
  std::set<std::string> refuse_suppressed_press;  // press hooks refused only with suppression
  std::set<Handle> refuse_unhook;  // unhook throws for these (remove_hotkey still works)
  std::optional<std::vector<int>> scan_answer;  // key_to_scan_codes; nullopt: no lookup
  bool scan_throws = false;
  bool press_throws = false;
  ListenerState state{true, true, true};

  std::vector<Registration> registrations() const;  // live ones, in order
  std::vector<std::string> calls() const;            // "press m", "unhook 3", "scan x", ...
  int scan_calls() const;
  // Fires the hooks registered for `name`.
  void fire_press(const std::string& name);
  void fire_release(const std::string& name);
  void fire_hotkey(const std::string& name);

  Kind kind() const override { return kind_; }
  Handle on_press_key(const std::string& name, KeyCallback cb, bool suppress) override;
  Handle on_release_key(const std::string& name, KeyCallback cb, bool suppress) override;
  Handle add_hotkey(const std::string& expr, std::function<void()> cb, bool suppress) override;
  void unhook(Handle handle) override;
  void remove_hotkey(Handle handle) override;
  std::optional<std::vector<int>> key_to_scan_codes(const std::string& name) override;
  void press(const std::string& name) override;
  void release(const std::string& name) override;
  void send(const std::string& combo) override;
  void write(const std::string& text) override;
  ListenerState listener_state() override { return state; }

 private:
  struct Hook {
    Registration reg;
    KeyCallback key_cb;
    std::function<void()> hotkey_cb;
  };
  void record(const std::string& call);
  Handle add(const std::string& op, const std::string& name, KeyCallback kcb, std::function<void()> hcb,
             bool suppress);
  std::vector<Hook> matching(const std::string& op, const std::string& name) const;

  Kind kind_;
  mutable std::mutex mu_;
  std::vector<Hook> hooks_;
  std::vector<std::string> calls_;
  Handle next_ = 0;
  int scan_calls_ = 0;
};

}  // namespace qv::test

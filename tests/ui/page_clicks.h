#pragma once
// Pointer and keyboard on the page window: XTest clicks at an element's centre, text typed as
// the client types it into games, and the player's keys.
#include <chrono>
#include <string>
#include <thread>

#include "sound_core/input_send.h"
#include "support/page_harness.h"
#include "support/page_pointer_x11.h"

namespace qv::test {

class PageHands {
 public:
  explicit PageHands(PageHarness& p) : p_(p), ptr_("QV Parlivo") { ptr_.focus(); }

  // Waits until the element shows (a call's answer renders after the call returns).
  void wait_shown(const std::string& selector, double seconds = 5.0) {
    const std::string probe = "(() => { const e = document.querySelector(" + page_json(selector).dump() +
                              "); return !!e && e.getClientRects().length > 0 && !e.disabled; })()";
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (p_.eval(probe) != true) {
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("no usable element " + selector);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The element's centre in page coordinates, scrolled into view first.
  std::pair<int, int> centre(const std::string& selector) {
    wait_shown(selector);
    const page_json r = p_.eval("(() => { const e = document.querySelector(" + page_json(selector).dump() +
                                "); if (!e) throw new Error('no element ' + " + page_json(selector).dump() +
                                "); e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                                " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    return {r[0].get<int>(), r[1].get<int>()};
  }
  void click(const std::string& selector) {
    auto [x, y] = centre(selector);
    ptr_.click(x, y);
    settle();
  }
  // Opens a view by its navigation button. A click that lands while the page is busy (a
  // snapshot re-rendering under a sanitizer's slowdown) can be lost, so it is clicked again.
  void open_view(const std::string& view) {
    const std::string shown = "document.getElementById(" + page_json("view-" + view).dump() + ").classList.contains('active')";
    for (int attempt = 0; attempt < 3; ++attempt) {
      click("nav button[data-view=" + view + "]");
      for (int i = 0; i < 100; ++i) {
        if (p_.eval(shown) == true) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    throw std::runtime_error("the view " + view + " did not open");
  }
  // Clicks a range at `fraction` of its width.
  void click_range(const std::string& selector, double fraction) {
    wait_shown(selector);
    const page_json r = p_.eval("(() => { const e = document.querySelector(" + page_json(selector).dump() +
                                "); e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                                " return [r.left, r.top + r.height / 2, r.width]; })()");
    ptr_.click(static_cast<int>(r[0].get<double>() + r[2].get<double>() * fraction), static_cast<int>(r[1].get<double>()));
    settle();
  }
  void press(const std::string& selector) {
    auto [x, y] = centre(selector);
    ptr_.move(x, y);
    ptr_.button(1, true);
    settle();
  }
  void release() {
    ptr_.button(1, false);
    settle();
  }
  void move(int x, int y) {
    ptr_.move(x, y);
    settle();
  }
  // Clicks the field, empties it and types `text`.
  // Strokes that reach the window before the click's focus has landed are lost, so a line that
  // did not arrive whole is typed again (the field is emptied first each time).
  void type(const std::string& selector, const std::string& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      click(selector);
      p_.eval("document.querySelector(" + page_json(selector).dump() + ").select()");
      if (!text.empty()) qv::sound_core::send_game_unicode_text(text, 0.002);
      for (int i = 0; i < 300; ++i) {
        if (p_.eval("document.querySelector(" + page_json(selector).dump() + ").value") == text) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    throw std::runtime_error("typing into " + selector + " did not arrive");
  }
  PlayerKeyboard& keys() { return keys_; }
  void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

 private:
  PageHarness& p_;
  PagePointer ptr_;
  PlayerKeyboard keys_;
};

}  // namespace qv::test

#pragma once
// The callout menu's types. The menu window itself is built beside this header; until then the
// bridge only needs the pair it hands to the overlay host.
#include <string>

namespace qv::hud_panes {

struct CalloutPair {
  std::string tr_label;   // the Turkish label; its first word may be an emoji
  std::string en_phrase;  // the English phrase
  bool operator==(const CalloutPair&) const = default;
};

}  // namespace qv::hud_panes

// Chat lines read from the screen, raw bytes included: every parse is one of the parser's forms,
// with a collapsed body, and the noise test and the formatter take whatever the parser made.
#include "common/utf8.h"
#include "fuzz/fuzz_check.h"
#include "match_lexicon/chat_line.h"
#include "match_lexicon/text_norm.h"

namespace {

namespace ml = qv::match_lexicon;
using qv::fuzz::check;

// Sorts a parse into three shapes, and the early returns keep them apart: no chat line, a line
// with a channel, and a speaker without one. The two body checks at the top hold for all three.
void check_form(std::string_view raw, const ml::ParsedChatLine& p, bool bare) {
  check(qv::utf8_valid(p.body()), "body is UTF-8");
  check(ml::collapse_whitespace(p.body()) == p.body(), "body collapsed", p.body());
  if (!p.is_chat_line()) {
    check(!p.channel() && !p.sender(), "no chat line has no channel or sender");
    check(p.body() == ml::collapse_whitespace(raw), "no chat line keeps the collapsed line", p.body());
    return;
  }
  if (p.channel()) {
    const std::string& c = *p.channel();
    check(c == "ALL" || c == "TEAM" || c == "SQUAD" || c == "PARTY", "channel code", c);
    // A channel line may lack a sender, so the limit applies only when there is one.
    if (p.sender()) check(qv::utf8_length(*p.sender()) <= 32, "sender at most 32", *p.sender());
    return;
  }
  // A plain speaker.
  check(bare, "plain speaker only when asked for");
  check(p.sender().has_value(), "plain speaker has a name");
  const size_t n = qv::utf8_length(*p.sender());
  // Reading the sender is sound here because a missing one has already aborted the run. Names of 3
  // and 24 code points pass; 2, 25 or a space inside fail.
  check(n >= 3 && n <= 24 && p.sender()->find(' ') == std::string::npos, "plain speaker name", *p.sender());
  check(qv::utf8_length(p.body()) >= 2, "plain speaker message at least 2", p.body());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw = qv::fuzz::text_of(data, size);
  // Each input is parsed under both settings, since a plain speaker is legal only with the second.
  for (bool bare : {false, true}) {
    const ml::ParsedChatLine p = ml::parse_ingame_chat_line(raw, {.allow_bare_sender = bare});
    if (raw.empty()) check(!p.channel() && !p.sender() && p.body().empty() && !p.is_chat_line(), "empty input form");
    check_form(raw, p, bare);
    const std::string out = ml::format_translated_chat_line(p, p.body(), bare ? "tr" : "xx");
    check(qv::utf8_valid(out), "formatted line is UTF-8");
  }
  // The results are dropped: these calls only have to return on raw bytes, which may be invalid
  // UTF-8.
  ml::is_ingame_chat_noise(raw);
  ml::_resolve_channel_token(raw);
  return 0;
}

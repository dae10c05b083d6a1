#pragma once
// In-game chat lines as OCR reads them: split into channel badge, speaker and message, recognise
// HUD hints, system notices, tab captions, clock stamps and round counters as noise, and put a
// translated message back behind a channel label in the reader's language. Pure functions over
// tables and patterns built once; none throws on any text, invalid UTF-8 included.
#include <optional>
#include <string>
#include <utility>

#include "match_lexicon/text_norm.h"

namespace qv::match_lexicon {

// One parsed line; immutable once made. `channel` is "ALL", "TEAM", "SQUAD" or "PARTY".
class ParsedChatLine {
 public:
  ParsedChatLine(std::optional<std::string> channel, std::optional<std::string> sender, std::string body,
                 bool is_chat_line)
      : channel_(std::move(channel)), sender_(std::move(sender)), body_(std::move(body)), is_chat_line_(is_chat_line) {}

  const std::optional<std::string>& channel() const { return channel_; }
  const std::optional<std::string>& sender() const { return sender_; }
  // The message; for a line that is no chat line, the whole collapsed line.
  const std::string& body() const { return body_; }
  bool is_chat_line() const { return is_chat_line_; }

  bool operator==(const ParsedChatLine&) const = default;

 private:
  std::optional<std::string> channel_;
  std::optional<std::string> sender_;
  std::string body_;
  bool is_chat_line_;
};

struct ChatParseOptions {
  // Accept a plain "Name: message" line with no channel badge.
  bool allow_bare_sender = false;
};

// Call as parse_ingame_chat_line(line, {.allow_bare_sender = true}) to accept plain speakers.
ParsedChatLine parse_ingame_chat_line(OptText raw_line, ChatParseOptions options = {});

bool is_ingame_chat_noise(OptText raw_line);

// The translated message behind the channel label of `target_lang` (English labels for a
// language without its own) and the speaker's name.
std::string format_translated_chat_line(const ParsedChatLine& parsed, OptText translated_body,
                                        OptText target_lang = "tr");

// The channel code of a channel word or badge, after Turkish lower-casing and trimming.
std::optional<std::string> _resolve_channel_token(OptText tok);

}  // namespace qv::match_lexicon

#include "match_lexicon/chat_line.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/phrase_set.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "match_lexicon/lexicon_tables.h"
#include "match_lexicon/pcre_pattern.h"

namespace qv::match_lexicon {
namespace detail {
namespace {

constexpr std::array<TermPair, 47> CHAT_CHANNEL_ALIASES = {{
    {"tümü", "ALL"}, {"tumu", "ALL"}, {"tum", "ALL"}, {"genel", "ALL"}, {"herkes", "ALL"}, {"all", "ALL"},
    {"global", "ALL"}, {"match", "ALL"}, {"public", "ALL"}, {"все", "ALL"}, {"общий", "ALL"}, {"alle", "ALL"},
    {"tous", "ALL"}, {"todos", "ALL"}, {"tutti", "ALL"}, {"wszyscy", "ALL"}, {"全体", "ALL"}, {"所有人", "ALL"},
    {"全体聊天", "ALL"}, {"전체", "ALL"},
    {"takım", "TEAM"}, {"takim", "TEAM"}, {"takımım", "TEAM"}, {"team", "TEAM"}, {"команда", "TEAM"},
    {"trupp", "TEAM"}, {"équipe", "TEAM"}, {"equipe", "TEAM"}, {"equipo", "TEAM"}, {"squadra", "TEAM"},
    {"drużyna", "TEAM"}, {"druzyna", "TEAM"}, {"队伍", "TEAM"}, {"チーム", "TEAM"}, {"팀", "TEAM"},
    {"ekip", "SQUAD"}, {"mangam", "SQUAD"}, {"manga", "SQUAD"}, {"squad", "SQUAD"}, {"отряд", "SQUAD"},
    {"grupo", "SQUAD"},
    {"grup", "PARTY"}, {"parti", "PARTY"}, {"party", "PARTY"}, {"lobby", "PARTY"}, {"группа", "PARTY"},
    {"груп", "PARTY"},
}};

struct ChannelLabels {
  std::string_view language;
  std::array<TermPair, 4> labels;  // channel code -> label
};

constexpr std::array<ChannelLabels, 6> CHANNEL_LOCALIZED_LABELS = {{
    {"tr", {{{"ALL", "[GENEL]"}, {"TEAM", "[TAKIM]"}, {"SQUAD", "[EK\u0130P]"}, {"PARTY", "[GRUP]"}}}},
    {"en", {{{"ALL", "[ALL]"}, {"TEAM", "[TEAM]"}, {"SQUAD", "[SQUAD]"}, {"PARTY", "[PARTY]"}}}},
    {"de", {{{"ALL", "[ALLE]"}, {"TEAM", "[TEAM]"}, {"SQUAD", "[TRUPP]"}, {"PARTY", "[GRUPPE]"}}}},
    {"ru", {{{"ALL", "[ВСЕ]"}, {"TEAM", "[КОМАНДА]"}, {"SQUAD", "[ОТРЯД]"}, {"PARTY", "[ГРУППА]"}}}},
    {"fr", {{{"ALL", "[TOUS]"}, {"TEAM", "[ÉQUIPE]"}, {"SQUAD", "[ESCOUADE]"}, {"PARTY", "[GROUPE]"}}}},
    {"es", {{{"ALL", "[TODOS]"}, {"TEAM", "[EQUIPO]"}, {"SQUAD", "[ESCUADRA]"}, {"PARTY", "[GRUPO]"}}}},
}};

constexpr std::array<std::string_view, 23> NON_SENDER_WORDS = {
    "admin", "alert", "all", "bilgi", "dikkat", "info", "note", "raunt", "round", "saat", "sen", "sistem",
    "status", "system", "takim", "takım", "team", "time", "tip", "uyari", "uyarı", "warning", "you",
};

constexpr std::array<std::string_view, 11> NOISE_EXACT = {
    "all chat", "chat", "genel", "genel sohbet", "party chat", "sohbet", "squad chat", "takım", "takım sohbeti",
    "team chat", "tümü",
};

constexpr std::array<std::string_view, 16> NOISE_SUBSTRINGS = {
    "press t to chat", "press y to team", "press enter to chat", "sohbet etmek için", "yazmak için",
    "type to chat", "switching sides", "taraf değiştiriliyor", "match point", "maç sayısı",
    "has joined the game", "has left the game", "has connected", "has disconnected", "oyuna katıldı",
    "oyundan ayrıldı",
};

constexpr size_t kMaxSenderLength = 32;
constexpr size_t kMinBareSenderLength = 3;
constexpr size_t kMaxBareSenderLength = 24;
constexpr size_t kMinBareBodyLength = 2;
constexpr size_t kMinLineLength = 2;

// A language without labels of its own reads the English ones.
const ChannelLabels& labels_for(std::string_view language) {
  for (const ChannelLabels& labels : CHANNEL_LOCALIZED_LABELS) {
    if (labels.language == language) return labels;
  }
  return labels_for("en");
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// The patterns as written for Python's `re`, translated once; built together on first use. Each
// subject is a collapsed line or a cut of it, so it holds no line break: a closing "(.*)$" or
// "(.+)$" would take the rest of the subject (at least one code point), and is left out (or
// asked for by "(?=.)") so the engine need not walk it; rest_of() takes it.
struct ChatPatterns {
  Pattern RE_LEADING_TIMESTAMP{from_python_pattern(R"(^\s*(?:[\[(]?\d{1,2}[:.]\d{2}(?:[:.]\d{2})?[\])]?\s*)+)")};
  Pattern RE_BRACKETED_CHANNEL{from_python_pattern(
      R"(^\s*[\[({|<\\/\u3010]?\s*([A-Za-zğüşıöçĞÜŞİÖÇа-яА-ЯёЁąćęłńóśźżĄĆĘŁŃÓŚŹŻ\u4e00-\u9fff\u3040-\u30ff\uac00-\ud7af]{2,14})\s*[\])}>|\\/\u3011]\s*)")};
  Pattern RE_OCR_GLITCH_CHANNEL{
      from_python_pattern(R"(^\s*[Il1|]\s*([A-Za-zğüşıöçĞÜŞİÖÇа-яА-ЯёЁ]{3,12}?)\s*[Il1|]\s+)")};
  Pattern RE_SPEAKER_COLON{from_python_pattern(
      R"(^\s*(?:[<(]?([A-Za-z0-9ğüşıöçĞÜŞİÖÇ_.-]{2,20})[>)]\s+)?([^:;\n]{1,36}?)(?:\s*\(([A-Za-z0-9 '&.\-]{2,22})\))?\s*[:;]\s+(?=.))")};
  Pattern RE_BARE_CHANNEL_PREFIX{
      from_python_pattern(R"(^\s*([A-Za-zğüşıöçĞÜŞİÖÇа-яА-ЯёЁ]{3,12})\s+([^:\n]{1,30}?)\s*:\s+(?=.))")};
  Pattern RE_ROUND_COUNTER{from_python_pattern(R"((?:round|raunt|tur)\s+\d+)"), Pattern::Span::whole};
};

const ChatPatterns& patterns() {
  static const ChatPatterns built;
  return built;
}

}  // namespace
}  // namespace detail

namespace {

// Every text below is the collapsed line or a cut of it at code point boundaries: valid UTF-8,
// so the patterns and strips need not check it again, and cuts stay views of the line.

// The group a pattern's closing "(.*)$" or "(.+)$" would have held: what follows the match.
std::string_view rest_of(std::string_view subject, const PatternMatch& m) { return subject.substr(m.group(0).size()); }
std::string_view without_leading_timestamps(std::string_view text) {
  if (auto m = detail::patterns().RE_LEADING_TIMESTAMP.match_valid(text)) return rest_of(text, *m);
  return text;
}

// Whether `text` has fewer than `count` code points, read no further than that.
bool fewer_code_points(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count; ++n) {
    if (pos >= text.size()) return true;
    utf8_next(text, pos);
  }
  return false;
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

ParsedChatLine badge_line(std::string channel, std::string_view rest) {
  if (auto m = detail::patterns().RE_SPEAKER_COLON.match_valid(rest)) {
    // On the badge road the speaker is taken as it stands: no plausibility test.
    std::string sender = utf8_take_first(py_strip(m->group(2), "[]()<> "), detail::kMaxSenderLength);
    return {std::move(channel), non_empty(std::move(sender)), std::string(py_strip_valid(rest_of(rest, *m))), true};
  }
  return {std::move(channel), std::nullopt, std::string(rest), true};
}

// Every form of chat line needs a colon, a semicolon or a badge's closing character, except
// the glitch badge, which starts with one of "Il1|" (perhaps behind clock stamps). A line with
// neither is no chat line, and the patterns need not run.
bool has_chat_marks(std::string_view clean) {
  for (const char c : clean) {
    switch (c) {
      case ':': case ';': case ']': case ')': case '}': case '>': case '|': case '\\': case '/':
        return true;
      default:
        break;
    }
  }
  return clean.find("\u3011") != std::string_view::npos;
}

bool glitch_start(std::string_view text) {
  return !text.empty() && (text[0] == 'I' || text[0] == 'l' || text[0] == '1');
}

// A clock stamp starts with a digit (of any script: any byte outside ASCII may begin one), "["
// or "(".
bool stamp_start(std::string_view text) {
  const auto first = static_cast<unsigned char>(text.empty() ? ' ' : text[0]);
  return first >= 0x80 || (first >= '0' && first <= '9') || first == '[' || first == '(';
}

std::optional<ParsedChatLine> plain_speaker_line(std::string_view work) {
  auto m = detail::patterns().RE_SPEAKER_COLON.match_valid(work);
  if (!m) return std::nullopt;
  std::string sender(py_strip_valid(m->group(2)));
  std::string body(py_strip_valid(rest_of(work, *m)));
  const size_t length = utf8_length(sender);
  if (sender.empty() || sender.find(' ') != std::string::npos) return std::nullopt;
  if (length < detail::kMinBareSenderLength || length > detail::kMaxBareSenderLength) return std::nullopt;
  if (detail::contains(detail::NON_SENDER_WORDS, _tr_lower(sender))) return std::nullopt;
  if (utf8_length(body) < detail::kMinBareBodyLength) return std::nullopt;
  return ParsedChatLine(std::nullopt, std::move(sender), std::move(body), true);
}

}  // namespace

std::optional<std::string> _resolve_channel_token(OptText tok) {
  const std::string word = py_strip(_tr_lower(tok));
  for (const TermPair& alias : detail::CHAT_CHANNEL_ALIASES) {
    if (alias.key == word) return std::string(alias.value);
  }
  return std::nullopt;
}

ParsedChatLine parse_ingame_chat_line(OptText raw_line, ChatParseOptions options) {
  const std::string clean = collapse_whitespace(raw_line);
  if (clean.empty()) return {std::nullopt, std::nullopt, "", false};
  const bool marked = has_chat_marks(clean);
  if (!marked && !glitch_start(clean) && !stamp_start(clean)) return {std::nullopt, std::nullopt, clean, false};
  const std::string_view work = py_strip_valid(without_leading_timestamps(clean));
  if (!marked && !glitch_start(work)) return {std::nullopt, std::nullopt, clean, false};

  // A bracketed badge first, then one framed by characters OCR reads for pipes.
  for (const Pattern* badge : {&detail::patterns().RE_BRACKETED_CHANNEL, &detail::patterns().RE_OCR_GLITCH_CHANNEL}) {
    auto m = badge->match_valid(work);
    if (!m) continue;
    if (auto channel = _resolve_channel_token(m->group(1))) {
      return badge_line(std::move(*channel), py_strip_valid(without_leading_timestamps(rest_of(work, *m))));
    }
  }

  if (auto m = detail::patterns().RE_BARE_CHANNEL_PREFIX.match_valid(work)) {
    if (auto channel = _resolve_channel_token(m->group(1))) {
      std::string sender = utf8_take_first(py_strip_valid(m->group(2)), detail::kMaxSenderLength);
      return {std::move(channel), non_empty(std::move(sender)), std::string(py_strip_valid(rest_of(work, *m))), true};
    }
  }

  if (options.allow_bare_sender) {
    if (auto line = plain_speaker_line(work)) return std::move(*line);
  }
  return {std::nullopt, std::nullopt, clean, false};
}

bool is_ingame_chat_noise(OptText raw_line) {
  const std::string clean = collapse_whitespace(raw_line);
  if (fewer_code_points(clean, detail::kMinLineLength)) return true;
  const std::string_view stripped_ts = py_strip_valid(without_leading_timestamps(clean));
  if (fewer_code_points(stripped_ts, detail::kMinLineLength)) return true;
  const std::string lowered = _tr_lower(stripped_ts);  // valid, as the line is
  const std::string_view low = py_strip_ascii_valid(lowered, "[]()|<>:.- ");
  if (low.empty()) return true;
  if (detail::contains(detail::NOISE_EXACT, low)) return true;
  static const PhraseSet noise_substrings(detail::NOISE_SUBSTRINGS);
  if (noise_substrings.found_in(low)) return true;
  return detail::patterns().RE_ROUND_COUNTER.match_valid(low).has_value();  // strip output is valid
}

std::string format_translated_chat_line(const ParsedChatLine& parsed, OptText translated_body, OptText target_lang) {
  const std::string clean_body = translated_body ? py_strip(utf8_sanitize(*translated_body)) : std::string();
  if (clean_body.empty() || !parsed.is_chat_line()) return clean_body;

  const std::string_view requested = target_lang && !target_lang->empty() ? *target_lang : std::string_view("tr");
  std::string language = py_lower(py_strip(utf8_sanitize(requested)));
  language = language.substr(0, language.find('-'));  // only "-" separates: "zh_CN" stays whole
  const detail::ChannelLabels& labels = detail::labels_for(language);

  std::string prefix;
  if (parsed.channel()) {
    for (const TermPair& label : labels.labels) {
      if (label.key == *parsed.channel()) prefix = std::string(label.value);
    }
  }
  if (parsed.sender() && !parsed.sender()->empty()) {
    if (!prefix.empty()) prefix += ' ';
    prefix += *parsed.sender() + ":";
  }
  return prefix.empty() ? clean_body : prefix + " " + clean_body;
}

}  // namespace qv::match_lexicon

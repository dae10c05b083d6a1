#!/usr/bin/python3
"""The text rows of text_reference_bench written as the client's original Python does them, timed
on the inputs that program wrote (text_rows.json, text_tables.json). Every answer is held to the
C++ one; then, given the C++ figures (Google Benchmark JSON), prints per row both CPU times and
how many times faster the C++ call is.

usage: text_reference.py INPUT_DIR [CPP_JSON]"""
import difflib
import json
import re
import sys
import time
import timeit
from typing import NamedTuple, Optional

UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
GOAL = 5.0  # the C++ call at least this many times faster


# Turkish lower-casing and the lexicon's normalised term.
def _tr_lower(text):
    if not text:
        return ""
    return text.replace("İ", "i").replace("I", "ı").lower()


_CLEAN_RE = re.compile(r"[^\wçğıöşüøØæÆ'\- ]+")
_WS_RE = re.compile(r"\s+")


def _clean_token(text):
    t = _CLEAN_RE.sub(" ", _tr_lower(text))
    return _WS_RE.sub(" ", t).strip()


# The transcript filters.
_NORM_RE = re.compile(r"[^\w\s]")
_NON_LATIN_SCRIPT_RE = re.compile("[\u0400-\u04FF\u0600-\u06FF\u0370-\u03FF\u3040-\u30FF\u4E00-\u9FFF\uAC00-\uD7AF]")
_TR_EXCLUSIVE_CHARS_RE = re.compile("[ğĞşŞıİ]")
_TR_SHARED_RE = re.compile("[çÇöÖüÜ]")
_TR_LETTER_RE = re.compile("[ğĞşŞıİçÇöÖüÜ]")
_SENDER_PREFIX_RE = re.compile(r"^(?:[^:\n]{1,18}[\]\)|>]\s+)?[A-Za-z0-9ğüşıöçĞÜŞİÖÇ_.\-]{2,24}\s*:\s+(.+)$")
_BADGE_REMNANT_RE = re.compile(r"^[A-Za-z0-9'\".,]{1,8}\]\s*")
_LANGS = {"tr": "tr", "en": "en", "de": "de", "fr": "fr", "es": "es", "ru": "ru", "turkish": "tr", "english": "en"}

TABLES = {}


def _norm_filter(text):
    t = (text or "").replace("İ", "i").lower()
    return " ".join(_NORM_RE.sub(" ", t).split())


def normalize_lang_code(code, default="tr"):
    s = (code or "").strip().lower().replace("_", "-")
    if not s:
        return default
    return _LANGS.get(s) or _LANGS.get(re.split(r"[- (]", s)[0]) or default


def _is_whisper_hallucination_text(text):
    n = _norm_filter(text)
    if not n:
        return False
    for phrase in TABLES["hallucination"]:
        if phrase in n:
            return True
    return False


def _is_own_ui_ocr_noise(text):
    n = _norm_filter(text)
    if not n:
        return False
    if n in TABLES["own_ui_phrases"]:
        return True
    for phrase in TABLES["own_ui_substrings"]:
        if phrase in n:
            return True
    return False


def _is_already_target_language(text, target_lang):
    clean = (text or "").strip()
    if not clean:
        return True
    target = normalize_lang_code(target_lang, default="tr")
    if _NON_LATIN_SCRIPT_RE.search(clean):
        return False
    tokens = _norm_filter(clean).split()
    if not tokens:
        return True
    en_words, tr_words = TABLES["en_words"], TABLES["tr_words"]
    en_hits = sum(1 for t in tokens if t in en_words)
    tr_hits = sum(1 for t in tokens if t in tr_words)
    if target == "tr":
        if _TR_EXCLUSIVE_CHARS_RE.search(clean) and en_hits == 0:
            return True
        if _TR_SHARED_RE.search(clean) and tr_hits >= 1 and en_hits == 0:
            return True
        return en_hits == 0 and (tr_hits >= 2 or (len(tokens) <= 3 and tr_hits >= 1))
    if target == "en":
        return not _TR_LETTER_RE.search(clean) and en_hits >= 2 and tr_hits == 0
    return False


def _message_body(line):
    parsed = parse_ingame_chat_line(line, allow_bare_sender=True)
    if parsed.is_chat_line:
        body = parsed.body
    else:
        m = _SENDER_PREFIX_RE.match(line)
        body = m.group(1).strip() if m else line
    return _BADGE_REMNANT_RE.sub("", body, count=1).strip()


def _is_same_lang_or_unchanged_translation(original, translated):
    tr = (translated or "").strip()
    if not tr:
        return True
    if "[same_lang]" in tr.lower():
        return True
    src = (original or "").strip()
    if not src:
        return False
    a, b = _norm_filter(_message_body(src)), _norm_filter(_message_body(tr))
    if not b:
        return True
    if not a:
        return False
    if a == b:
        return True
    # The cheap upper bounds first (difflib's own idiom): the same answer as ratio() alone.
    m = difflib.SequenceMatcher(None, a, b)
    return m.real_quick_ratio() >= 0.88 and m.quick_ratio() >= 0.88 and m.ratio() >= 0.88


# The chat-line parser and the noise test.
class ParsedChatLine(NamedTuple):
    channel: Optional[str]
    sender: Optional[str]
    body: str
    is_chat_line: bool


_CHAT_CHANNEL_ALIASES = {
    **dict.fromkeys(["tümü", "tumu", "tum", "genel", "herkes", "all", "global", "match", "public", "все", "общий",
                     "alle", "tous", "todos", "tutti", "wszyscy", "全体", "所有人", "全体聊天", "전체"], "ALL"),
    **dict.fromkeys(["takım", "takim", "takımım", "team", "команда", "trupp", "équipe", "equipe", "equipo",
                     "squadra", "drużyna", "druzyna", "队伍", "チーム", "팀"], "TEAM"),
    **dict.fromkeys(["ekip", "mangam", "manga", "squad", "отряд", "grupo"], "SQUAD"),
    **dict.fromkeys(["grup", "parti", "party", "lobby", "группа", "груп"], "PARTY"),
}
_NON_SENDER_WORDS = {"admin", "alert", "all", "bilgi", "dikkat", "info", "note", "raunt", "round", "saat", "sen",
                     "sistem", "status", "system", "takim", "takım", "team", "time", "tip", "uyari", "uyarı",
                     "warning", "you"}
_NOISE_EXACT = {"all chat", "chat", "genel", "genel sohbet", "party chat", "sohbet", "squad chat", "takım",
                "takım sohbeti", "team chat", "tümü"}
_NOISE_SUBSTRINGS = ["press t to chat", "press y to team", "press enter to chat", "sohbet etmek için", "yazmak için",
                     "type to chat", "switching sides", "taraf değiştiriliyor", "match point", "maç sayısı",
                     "has joined the game", "has left the game", "has connected", "has disconnected",
                     "oyuna katıldı", "oyundan ayrıldı"]
_RE_LEADING_TIMESTAMP = re.compile(r"^\s*(?:[\[(]?\d{1,2}[:.]\d{2}(?:[:.]\d{2})?[\])]?\s*)+")
_RE_BRACKETED_CHANNEL = re.compile(
    r"^\s*[\[({|<\\/\u3010]?\s*([A-Za-zğüşıöçĞÜŞİÖÇа-яА-ЯёЁąćęłńóśźżĄĆĘŁŃÓŚŹŻ\u4e00-\u9fff\u3040-\u30ff\uac00-\ud7af]{2,14})"
    r"\s*[\])}>|\\/\u3011]\s*(.*)$")
_RE_OCR_GLITCH_CHANNEL = re.compile(r"^\s*[Il1|]\s*([A-Za-zğüşıöçĞÜŞİÖÇа-яА-ЯёЁ]{3,12}?)\s*[Il1|]\s+(.*)$")
_RE_SPEAKER_COLON = re.compile(
    r"^\s*(?:[<(]?([A-Za-z0-9ğüşıöçĞÜŞİÖÇ_.-]{2,20})[>)]\s+)?([^:;\n]{1,36}?)(?:\s*\(([A-Za-z0-9 '&.\-]{2,22})\))?"
    r"\s*[:;]\s+(.+)$")
_RE_BARE_CHANNEL_PREFIX = re.compile(r"^\s*([A-Za-zğüşıöçĞÜŞİÖÇа-яА-ЯёЁ]{3,12})\s+([^:\n]{1,30}?)\s*:\s+(.+)$")
_RE_ROUND_COUNTER = re.compile(r"(?:round|raunt|tur)\s+\d+")


def _collapse(text):
    return " ".join((text or "").split())


def _strip_timestamps(text):
    return _RE_LEADING_TIMESTAMP.sub("", text, count=1)


def _resolve_channel_token(tok):
    return _CHAT_CHANNEL_ALIASES.get(_tr_lower(tok or "").strip())


def parse_ingame_chat_line(raw_line, allow_bare_sender=False):
    clean = _collapse(raw_line)
    if not clean:
        return ParsedChatLine(None, None, "", False)
    work = _strip_timestamps(clean).strip()
    channel = None
    for pattern in (_RE_BRACKETED_CHANNEL, _RE_OCR_GLITCH_CHANNEL):
        m = pattern.match(work)
        if m:
            channel = _resolve_channel_token(m.group(1))
            if channel:
                work = _strip_timestamps(m.group(2)).strip()
                break
    if channel:
        m = _RE_SPEAKER_COLON.match(work)
        if m:
            sender = m.group(2).strip("[]()<> ")[:32]
            return ParsedChatLine(channel, sender or None, m.group(4).strip(), True)
        return ParsedChatLine(channel, None, work, True)
    m = _RE_BARE_CHANNEL_PREFIX.match(work)
    if m:
        channel = _resolve_channel_token(m.group(1))
        if channel:
            return ParsedChatLine(channel, m.group(2).strip()[:32] or None, m.group(3).strip(), True)
    if allow_bare_sender:
        m = _RE_SPEAKER_COLON.match(work)
        if m:
            sender, body = m.group(2).strip(), m.group(4).strip()
            if (sender and " " not in sender and 3 <= len(sender) <= 24
                    and _tr_lower(sender) not in _NON_SENDER_WORDS and len(body) >= 2):
                return ParsedChatLine(None, sender, body, True)
    return ParsedChatLine(None, None, clean, False)


def is_ingame_chat_noise(raw_line):
    clean = _collapse(raw_line)
    if len(clean) < 2:
        return True
    stripped_ts = _strip_timestamps(clean).strip()
    if len(stripped_ts) < 2:
        return True
    low = _tr_lower(stripped_ts).strip("[]()|<>:.- ")
    if not low:
        return True
    if low in _NOISE_EXACT:
        return True
    for phrase in _NOISE_SUBSTRINGS:
        if phrase in low:
            return True
    return bool(_RE_ROUND_COUNTER.fullmatch(low))


# The slang matcher: its table is built on every call.
_JARGON_FILTER_RE = re.compile(r"[^\w\sçğıöşüÇĞİÖŞÜäöüßÄÖÜáéíóúñÁÉÍÓÚÑ]")


def normalize_jargon_text(text):
    if not text:
        return ""
    t = _JARGON_FILTER_RE.sub(" ", text.lower()).strip()
    return _WS_RE.sub(" ", t)


def _ratio(a, b):
    # RapidFuzz is not on this machine: the similarity-ratio fallback.
    return difflib.SequenceMatcher(None, a, b).ratio() * 100.0


def match_jargon_phrases(text, phrases, threshold=95.0):
    line = normalize_jargon_text(text)
    if len(line) < 3 or not phrases:
        return (None, 0.0)
    table = {}
    for source, target in phrases:
        key = normalize_jargon_text(source)
        if not key or not target:
            continue
        table[key] = target
    if line in table:
        return (table[line], 100.0)
    tokens = len(line.split(" "))
    if tokens > 6:
        return (None, 0.0)
    best, best_target = 0.0, None
    for key, target in table.items():
        if len(key) < 4 or abs(len(key.split(" ")) - tokens) > 1:
            continue
        score = _ratio(line, key)
        if score >= threshold and score > best:
            best, best_target = score, target
    return (best_target, best)


def json_dumps(value):
    return json.dumps(value, ensure_ascii=False)


def main():
    d = sys.argv[1]
    with open(f"{d}/text_tables.json") as f:
        tables = json.load(f)
    TABLES.update({k: (set(v) if k.endswith(("words", "phrases")) else v) for k, v in tables.items()})
    with open(f"{d}/text_rows.json") as f:
        rows = json.load(f)
    times, wrong = {}, 0
    for name, row in rows.items():
        fn, args = globals()[row["fn"]], row["args"]
        got = fn(*args)
        if isinstance(got, tuple):
            got = list(got)
        if got != row["result"]:
            wrong += 1
            print(f"{name}: Python answers {got!r:.200}, C++ {row['result']!r:.200}")
        timer = timeit.Timer(lambda: fn(*args), timer=time.process_time)
        number, _ = timer.autorange()
        times[name] = min(timer.repeat(repeat=5, number=number)) / number * 1e9  # CPU ns per call
    if len(sys.argv) > 2:
        with open(sys.argv[2]) as f:
            cpp = json.load(f)
        print(f"{'row':<20}{'C++ CPU':>12}{'Python CPU':>14}{'ratio':>9}")
        below = 0
        for b in cpp["benchmarks"]:
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            row = b.get("run_name", b["name"]).split("/")[1]
            if row not in times:
                continue
            ns = b["cpu_time"] * UNIT[b["time_unit"]]
            ratio = times[row] / ns
            below += ratio < GOAL
            print(f"{row:<20}{ns / 1e3:>9.3f} us{times[row] / 1e3:>11.3f} us{ratio:>8.1f}x")
        print(f"rows below {GOAL:g}x: {below}")
    print(f"answers that differ from C++: {wrong}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())

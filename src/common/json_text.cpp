#include "common/json_text.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/utf8.h"

namespace qv {

namespace {

// Python's encoder stops at its recursion limit; a hostile value must not overflow our stack.
constexpr int kMaxDepth = 1000;

void append_hex4(std::string& out, uint32_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// Word-wide byte tests over eight bytes: exact for "any byte is".
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kTops = 0x8080808080808080ull;

uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
uint64_t any_zero(uint64_t v) { return (v - kOnes) & ~v & kTops; }
// A byte below 0x20, '"' or '\\'.
uint64_t any_escaped_ascii(uint64_t x) {
  return ((x - kOnes * 0x20) & ~x & kTops) | any_zero(x ^ (kOnes * '"')) | any_zero(x ^ (kOnes * '\\'));
}

// True when none of the 8 bytes needs more than a copy: each is printable ASCII other than
// '"' and '\\' (bytes of 0x80 and up are caught by their top bit).
bool eight_plain_bytes(const char* p) {
  const uint64_t x = load8(p);
  return ((x & kTops) | any_escaped_ascii(x) | any_zero(x ^ (kOnes * 0x7F))) == 0;
}

// Eight bytes that valid UTF-8 written raw copies as they are (bytes of 0x80 and up pass).
bool eight_raw_bytes(const char* p) { return any_escaped_ascii(load8(p)) == 0; }

// The short escapes; false for a code point that has none.
bool append_short_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case U'"': out += "\\\""; return true;
    case U'\\': out += "\\\\"; return true;
    case U'\n': out += "\\n"; return true;
    case U'\r': out += "\\r"; return true;
    case U'\t': out += "\\t"; return true;
    case U'\b': out += "\\b"; return true;
    case U'\f': out += "\\f"; return true;
    default: return false;
  }
}

// Valid UTF-8 with non-ASCII raw: only the ASCII controls, '"' and '\\' are escaped, so the rest
// goes out in runs, whatever script it is in.
void append_valid_raw_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t pos = 0;;) {
    size_t end = pos;
    while (end + 8 <= text.size() && eight_raw_bytes(text.data() + end)) end += 8;
    while (end < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[end]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++end;
    }
    out.append(text.data() + pos, end - pos);
    if (end == text.size()) break;
    const auto c = static_cast<unsigned char>(text[end]);
    if (!append_short_escape(out, c)) append_hex4(out, c);
    pos = end + 1;
  }
  out.push_back('"');
}

void append_string(std::string& out, std::string_view text, bool ensure_ascii) {
  if (!ensure_ascii && utf8_valid(text)) {
    append_valid_raw_string(out, text);
    return;
  }
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    // Printable ASCII other than the two escaped characters is written as it is: copy the whole
    // run at once (long base64 members are nothing else), found eight bytes at a time.
    size_t end = pos;
    while (end + 8 <= text.size() && eight_plain_bytes(text.data() + end)) end += 8;
    while (end < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[end]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++end;
    }
    if (end > pos) {
      out.append(text.data() + pos, end - pos);
      pos = end;
      continue;
    }
    const char32_t cp = utf8_next(text, pos);
    if (append_short_escape(out, cp)) continue;
    if (cp < 0x20) {
      append_hex4(out, cp);
    } else if (!ensure_ascii || cp < 0x7F) {
      append_utf8(out, cp);
    } else if (cp < 0x10000) {
      append_hex4(out, cp);
    } else {
      const uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
      append_hex4(out, 0xD800 + (v >> 10));
      append_hex4(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out.push_back('"');
}

class Writer {
 public:
  Writer(std::string& out, const std::string* newline, bool ensure_ascii)
      : out_(out), newline_(newline), ensure_ascii_(ensure_ascii) {}

  void write(const json& v, int depth) {
    if (depth > kMaxDepth) throw JsonEncodeError("JSON value nested too deeply");
    switch (v.type()) {
      case json::value_t::null:
        out_ += "null";
        return;
      case json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case json::value_t::number_integer:
        out_ += std::to_string(v.get<int64_t>());
        return;
      case json::value_t::number_unsigned:
        out_ += std::to_string(v.get<uint64_t>());
        return;
      case json::value_t::number_float: {
        const double x = v.get<double>();
        if (!std::isfinite(x)) throw JsonEncodeError("Out of range float values are not JSON compliant");
        out_ += py_float_repr(x);
        return;
      }
      case json::value_t::string:
        append_string(out_, v.get_ref<const std::string&>(), ensure_ascii_);
        return;
      case json::value_t::array:
        write_container(v, depth, '[', ']', false);
        return;
      case json::value_t::object:
        write_container(v, depth, '{', '}', true);
        return;
      case json::value_t::binary:
      case json::value_t::discarded:
        break;
    }
    throw JsonEncodeError("value is not JSON serializable");
  }

 private:
  void write_container(const json& v, int depth, char open, char close, bool keyed) {
    if (v.empty()) {
      out_.push_back(open);
      out_.push_back(close);
      return;
    }
    out_.push_back(open);
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_.push_back(',');
      if (newline_) {
        line_break(depth + 1);
      } else if (!first) {
        out_.push_back(' ');
      }
      first = false;
      if (keyed) {
        append_string(out_, it.key(), ensure_ascii_);
        out_ += ": ";
      }
      write(it.value(), depth + 1);
    }
    if (newline_) line_break(depth);
    out_.push_back(close);
  }

  void line_break(int depth) {
    out_ += *newline_;
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  std::string& out_;
  const std::string* newline_;  // null: compact form
  bool ensure_ascii_;
};

// Room for an object of plain strings and short scalars (quotes and separators included), so a
// body with one long member is written into one buffer instead of a run of growing copies.
size_t object_text_hint(const json& v) {
  if (!v.is_object()) return 0;
  size_t n = 2;
  for (auto it = v.begin(); it != v.end(); ++it) {
    n += it.key().size() + 8;
    n += it.value().is_string() ? it.value().get_ref<const std::string&>().size() : 24;
  }
  return n;
}

}  // namespace

std::string json_text(const json& v, JsonTextOptions opts) {
  std::string out;
  out.reserve(object_text_hint(v));
  Writer(out, nullptr, opts.ensure_ascii).write(v, 0);
  return out;
}

std::string json_file_text(const json& v, const std::string& newline, JsonTextOptions opts) {
  std::string out;
  Writer(out, &newline, opts.ensure_ascii).write(v, 0);
  return out;
}

}  // namespace qv

#include "relay_kit/redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <stdexcept>
#include <string>

namespace qv::relay_kit {
namespace {

// Field names that hold secrets; a name may carry prefixes joined by "_" or "-" ("refresh_token",
// "xi-api-key", "X-Device-Proof", "code_verifier"), but "monkey" or "keyboard" are not names of secrets.
#define QV_SECRET_NAME                                                                            \
  "((?:[A-Za-z0-9]+[_-])*(?:apikey|key|token|accesstoken|refreshtoken|sessiontoken|idtoken|"      \
  "authtoken|password|passwd|pwd|passphrase|secret|clientsecret|authorization|proof|credentials?|" \
  "cookies?|verifier))"
// Names whose unquoted value after ":" may hold spaces: the rest of the line is the secret.
#define QV_PHRASE_NAME "((?:[A-Za-z0-9]+[_-])*(?:password|passwd|pwd|passphrase))"
// An authentication scheme word ("Token", "Negotiate"), kept visible before its masked credential.
#define QV_SCHEME "[A-Za-z][A-Za-z-]{1,19}"

struct Rule {
  const char* pattern;
  const char* replacement;
};

const std::array<Rule, 16> kRules = {{
    // Credentials in a URL: https://user:pass@host
    {"\\b([A-Za-z][A-Za-z0-9+.\\-]*://)[^\\s/?#@\"'<>]+@", "$1[REDACTED]@"},
    // JSON and Python-style members: "password": "..." / 'token': '...'
    {"\"" QV_SECRET_NAME "\"(\\s*:\\s*)\"(?:[^\"\\\\]|\\\\.)*\"", "\"$1\"$2\"[REDACTED]\""},
    {"'" QV_SECRET_NAME "'(\\s*:\\s*)'(?:[^'\\\\]|\\\\.)*'", "'$1'$2'[REDACTED]'"},
    // ... with a value that is no text ("token": 12345678) ...
    {"([\"'])" QV_SECRET_NAME "\\1(\\s*:\\s*)(?![\\s\"'\\[{]|\\[REDACTED\\])[^\\s,;}\\]]+", "$1$2$1$3[REDACTED]"},
    // ... or a quoted value the text cuts off before its closing quote.
    {"(?<![A-Za-z0-9])(\"?)" QV_SECRET_NAME "\\1(\\s*[=:]\\s*)\"(?!\\[REDACTED\\]\\z)(?:[^\"\\\\]++|\\\\.)*+\\\\?\\z",
     "$1$2$1$3\"[REDACTED]"},
    {"(?<![A-Za-z0-9])('?)" QV_SECRET_NAME "\\1(\\s*[=:]\\s*)'(?!\\[REDACTED\\]\\z)(?:[^'\\\\]++|\\\\.)*+\\\\?\\z",
     "$1$2$1$3'[REDACTED]"},
    // Authorization credentials: Bearer and Basic, Digest's parameters, and the credential after
    // any other scheme word (the scheme stays visible).
    {"\\b(Bearer|Basic)(\\s+)[A-Za-z0-9\\-._~+/]+=*", "$1$2[REDACTED]"},
    {"\\b(Digest)(\\s+)(?!\\[REDACTED\\])[A-Za-z0-9_-]+\\s*=\\s*(?:\"(?:[^\"\\\\]|\\\\.)*\"|[^\\s,\"]+)"
     "(?:\\s*,\\s*[A-Za-z0-9_-]+\\s*=\\s*(?:\"(?:[^\"\\\\]|\\\\.)*\"|[^\\s,\"]+))*",
     "$1$2[REDACTED]"},
    {"(?<![A-Za-z0-9])((?:proxy-)?authorization)(\\s*[:=]\\s*)(?!(?:Bearer|Basic|Digest)\\s)(" QV_SCHEME
     ")(\\s+)(?!\\[REDACTED\\])[^\\s\"',;]+",
     "$1$2$3$4[REDACTED]"},
    // name=value and name: value, quoted or not.
    {"(?<![A-Za-z0-9])" QV_SECRET_NAME "(\\s*[=:]\\s*)\"[^\"]*\"", "$1$2\"[REDACTED]\""},
    {"(?<![A-Za-z0-9])" QV_SECRET_NAME "(\\s*[=:]\\s*)'[^']*'", "$1$2'[REDACTED]'"},
    // Cookie headers and pass-phrases: the whole rest of the line.
    {"(?<![A-Za-z0-9_-])((?:set-)?cookie)(\\s*:\\s*+)(?!\\[REDACTED\\])[^\\r\\n]+", "$1$2[REDACTED]"},
    {"(?<![A-Za-z0-9])" QV_PHRASE_NAME "(\\s*:\\s*)(?!\\[REDACTED\\])(?=[^\\s\"'])[^\\r\\n]+", "$1$2[REDACTED]"},
    {"(?<![A-Za-z0-9])" QV_SECRET_NAME "(\\s*[=:]\\s*)(?!\\[REDACTED\\])(?!" QV_SCHEME
     "\\s+\\[REDACTED\\])(?!(?:Bearer|Basic)\\b)[^\\s&,;\"'<>()\\[\\]{}]+",
     "$1$2[REDACTED]"},
    // Provider keys by their shape: OpenAI, Anthropic-style, Groq, Google, xAI.
    {"\\b(?:sk-(?:proj-|ant-|svcacct-)?[A-Za-z0-9_\\-]{16,}|gsk_[A-Za-z0-9]{16,}|AIza[0-9A-Za-z_\\-]{30,}|"
     "xai-[A-Za-z0-9]{20,})",
     "[REDACTED]"},
    // JSON Web Tokens.
    {"\\beyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]+", "[REDACTED]"},
}};
#undef QV_SCHEME
#undef QV_PHRASE_NAME
#undef QV_SECRET_NAME

struct Compiled {
  std::array<pcre2_code*, kRules.size()> codes{};
  Compiled() {
    for (size_t i = 0; i < kRules.size(); ++i) {
      int err = 0;
      PCRE2_SIZE off = 0;
      codes[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kRules[i].pattern), PCRE2_ZERO_TERMINATED,
                               PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
      if (codes[i] == nullptr) throw std::logic_error("redaction pattern " + std::to_string(i) + " does not compile");
      pcre2_jit_compile(codes[i], PCRE2_JIT_COMPLETE);  // interpreted matching is the fallback
    }
  }
  ~Compiled() {
    for (auto* c : codes) pcre2_code_free(c);
  }
};

const Compiled& compiled() {
  static const Compiled c;
  return c;
}

// One global substitution; `text` is replaced by the result.
void substitute(pcre2_code* code, const char* replacement, std::string& text, std::string& scratch) {
  const uint32_t opts = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  scratch.resize(text.size() + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE out_len = scratch.size();
    int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, opts, nullptr, nullptr,
                              reinterpret_cast<PCRE2_SPTR>(replacement), PCRE2_ZERO_TERMINATED,
                              reinterpret_cast<PCRE2_UCHAR*>(scratch.data()), &out_len);
    if (rc == 0) return;  // nothing matched
    if (rc > 0) {
      scratch.resize(out_len);
      text.swap(scratch);
      return;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    scratch.resize(out_len + 1);
  }
  // A text the matcher could not scan may still hold a secret: keep none of it.
  text.assign(kRedactedMarker);
}

}  // namespace

std::string redact_diagnostic_text(std::string_view text) {
  const Compiled& c = compiled();
  std::string out(text);
  std::string scratch;
  for (size_t i = 0; i < kRules.size(); ++i) substitute(c.codes[i], kRules[i].replacement, out, scratch);
  return out;
}

}  // namespace qv::relay_kit

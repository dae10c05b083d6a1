#pragma once
// Masks secrets in diagnostic texts (log lines, QA event strings, error texts shown to the user)
// with "[REDACTED]": Bearer and Basic credentials, the values of key/token/password/secret-named
// fields (name=value, name: value, quoted or not, in URLs, headers and JSON or Python-style
// members), provider API keys by their shape and JWTs. Text outside a match stays byte for byte;
// applying it twice gives the same text. Thread-safe; patterns are compiled once.
#include <string>
#include <string_view>

namespace qv::relay_kit {

inline constexpr std::string_view kRedactedMarker = "[REDACTED]";

std::string redact_diagnostic_text(std::string_view text);

}  // namespace qv::relay_kit

#pragma once
// Masks secrets in error texts before a timing record keeps or reports them: "key=" values
// (quoted ones between their quotes), Bearer credentials, the xi-api-key, x-goog-api-key and
// Ocp-Apim-Subscription-Key headers (also as quoted dictionary entries), and Groq, Google and
// OpenAI keys (project, service-account and admin keys too) by their shape. Everything outside a
// match is left byte for byte as it was.
#include <optional>
#include <string>
#include <string_view>

namespace qv::timing_stats {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// Empty or absent gives "". Text that is not valid UTF-8 is scanned safely: invalid bytes end a
// value and are kept as they are. Thread-safe; the patterns are compiled once, on first use.
std::string sanitize_error(std::optional<std::string_view> err);

}  // namespace qv::timing_stats

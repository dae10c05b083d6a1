#pragma once
// Small readings shared by the teammate and screen flows.
#include <string>
#include <vector>

#include "support/fake_product_server.h"

namespace qv::test::e2e {

// The request bodies of translations the fake got for teammates (teammate language "auto"),
// oldest first, as their "text" (empty for audio).
inline std::vector<std::string> team_translation_texts(const FakeProductServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests_to("/api/v2/translate")) {
    const auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
    if (body.is_object() && body.value("source_lang", std::string()) == "auto") {
      out.push_back(body.value("text", std::string()));
    }
  }
  return out;
}

// How often `needle` stands in `text` (non-overlapping).
inline size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); !needle.empty() && at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace qv::test::e2e

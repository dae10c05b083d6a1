// OCR text split at line feeds: the lines kept are collapsed, at least three code points long,
// and no two share a duplicate signature.
#include <set>

#include "common/utf8.h"
#include "display_reader/chat_ocr_reader.h"
#include "fuzz/fuzz_check.h"
#include "match_lexicon/text_norm.h"

namespace {
using qv::fuzz::check;
using Reader = qv::display_reader::ScreenChatOcrReader;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw = qv::fuzz::text_of(data, size);
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t lf = raw.find('\n', start);
    lines.emplace_back(raw.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  const std::vector<std::string> kept = Reader::_filter_ocr_lines(lines);
  check(kept.size() <= lines.size(), "no more lines than read");
  std::set<std::string> signatures;
  for (const std::string& line : kept) {
    check(qv::utf8_valid(line), "kept line is UTF-8");
    check(qv::match_lexicon::collapse_whitespace(line) == line, "kept line collapsed", line);
    check(qv::utf8_length(line) >= 3, "kept line at least 3", line);
    check(signatures.insert(Reader::_chat_dedup_signature(line)).second, "signature repeated", line);
  }
  Reader::_chat_dedup_signature(raw);
  return 0;
}

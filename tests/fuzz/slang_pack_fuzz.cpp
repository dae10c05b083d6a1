// One slang pack file in a folder of its own: the raw read, the loader and the listing agree
// with the pack rules, and the matcher on a cut of the same bytes answers no hit or a listed
// target at the threshold or above.
#include <fstream>
#include <set>

#include "common/unicode.h"
#include "fuzz/fuzz_check.h"
#include "slang_packs/jargon_match.h"
#include "slang_packs/jargon_packs.h"

namespace {

namespace sp = qv::slang_packs;
namespace fs = std::filesystem;
using qv::fuzz::check;

// A record with an error must carry nothing else that looks like a pack: the early return keeps
// the rules for readable packs from being applied to it.
void check_status(const sp::JargonPackStatus& s) {
  if (s.error) {
    // The short record of an unreadable pack.
    check(s.status == "invalid" && !s.native_reviewed && !s.active_loaded && s.phrase_count == 0,
          "unreadable pack record", s.status);
    check(s.source_lang.empty() && s.target_lang.empty() && s.reviewer_note.empty(), "unreadable pack has no more");
    return;
  }
  check(s.phrase_count >= 0, "phrase count");
  // An implication written as an or: a loaded pack must be active and reviewed, but a pack that is
  // both may still stay unloaded.
  check(!s.active_loaded || (s.status == "active" && s.native_reviewed), "only reviewed active packs load");
}

// A miss must score exactly 0, so a caller can't take a near miss for a hit; a hit is traced back
// to the phrases given.
void check_match(std::string_view text, const std::vector<sp::PhrasePair>& phrases, double threshold) {
  const sp::JargonMatch m = sp::match_jargon_phrases(text, phrases, threshold);
  if (!m.target) {
    check(m.score == 0.0, "no hit scores 0");
    return;
  }
  bool listed = false;
  for (const auto& [source, target] : phrases) listed = listed || target == *m.target;
  check(listed, "hit is a listed target", *m.target);
  check(m.score >= threshold && m.score <= 100.0, "hit at the threshold or above");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dir = qv::fuzz::scratch_dir() / "packs";
  std::error_code ec;
  // The last input's folder goes first, since the checks below expect exactly one pack.
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  {
    // The inner scope closes the stream, so the loaders below read the complete file.
    std::ofstream out(dir / "tr_en.json", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  const auto raw = sp::_iter_raw_jargon_packs(dir);
  check(raw.size() == 1, "one pack read");
  // Two booleans compared for equality: a null payload must come with a failure and a set one
  // without.
  check((raw[0].payload == nullptr) == raw[0].failure.has_value(), "payload or failure");
  // Valid JSON such as [1] has a payload but is no map, so the listing must still report an error.
  const bool readable_map = raw[0].payload && raw[0].payload->is_object();

  const sp::ActiveJargonPacks active = sp::load_active_jargon_packs(dir);
  // Two fixed pairs give the matcher something to compare with even when the pack loads no
  // phrases.
  std::vector<sp::PhrasePair> phrases = {{"merhaba", "hello"}, {"arkanda", "behind you"}};
  for (const auto& [pair, list] : active) {
    check(!list.empty(), "no empty phrase list");
    for (const auto& [source, target] : list) {
      check(!source.empty() && !target.empty(), "no empty phrase");
      check(qv::py_strip(source) == source && qv::py_strip(target) == target, "phrase trimmed", source + " / " + target);
      phrases.emplace_back(source, target);
    }
  }
  const auto statuses = sp::list_jargon_pack_statuses(dir);
  check(statuses.size() == 1, "one pack listed");
  check(statuses[0].error.has_value() != readable_map, "listed as unreadable exactly when no map was read");
  check_status(statuses[0]);

  const std::string_view text = qv::fuzz::text_of(data, size);
  // Half the size never lies past the end: 101 bytes give offset 50 and 48 bytes, and empty input
  // gives an empty cut.
  const std::string_view cut = text.substr(size / 2, 48);
  check_match(cut, phrases, 95.0);
  check_match(cut, phrases, 60.0);
  return 0;
}

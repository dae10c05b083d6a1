/*
 * Checks how pack files become phrase lists, looking at the same folders from two sides: the
 * status listing, which reports broken packs with an error name, and the loader, which takes
 * usable pairs from active, reviewed packs and merges them by direction. Real files in temporary
 * folders cover odd JSON, deep nesting, special files and the size cap. The last test replaces the
 * default folder and the store reader for a scope, to show when the store is consulted. Expected
 * results depend on name order, so renaming a fixture file can change them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>

#include "pack_fixture.h"
#include "slang_packs/jargon_packs.h"

namespace sp = qv::slang_packs;
using sp::json;
using Phrases = std::vector<sp::PhrasePair>;

namespace {

// One folder that exercises the reading rules, read in this name order:
// ".json", "B.json", "a.json", "c.JSON", "d.json" ... (code points: '.' < 'B' < 'a').
void write_rule_packs(const qv::test::PackFolder& f) {
  f.write(".json", R"({"status": "draft"})");
  // One-way by a real JSON false: "iyi" to "gut" appears under tr>de and not under de>tr.
  f.write("B.json", R"({"source_lang": "tr", "target_lang": "de", "status": "active", "native_reviewed": true,
                       "bidirectional": false, "phrases": [["iyi", "gut"]]})");
  // Language codes and status are trimmed and lower-cased. Of the nine entries three survive:
  // "hallo", "eins" (trimmed, third element ignored) and the number 7, which becomes the text "7".
  // Too few elements, a blank or null source, a false target, an object and a bare string drop the
  // rest.
  f.write("a.json", R"({"pair": "Deutsch-Türkisch", "source_lang": " DE ", "target_lang": "TR", "status": "  Active ",
                       "native_reviewed": true, "reviewer_note": " ok ",
                       "phrases": [["hallo", "merhaba"], ["x"], ["  ", "y"], [null, "z"], {"a": "b"}, "text",
                                   [" eins ", "bir", "extra"], [7, "yedi"], ["null", false]]})");
  // The upper-case extension still counts as a pack file.
  f.write("c.JSON", R"({"source_lang": "tr", "target_lang": "de", "status": "active", "native_reviewed": true,
                       "bidirectional": "false", "phrases": [["evet", "ja"]]})");
  // Valid JSON behind a byte order mark; the mark alone makes it a decoding failure.
  f.write("d.json", "\xEF\xBB\xBF{\"status\": \"active\"}");
  // The number 1 is not accepted as reviewed, nor is the text "true" in the next pack.
  f.write("e.json", R"({"source_lang": "tr", "target_lang": "ru", "status": "active", "native_reviewed": 1,
                       "phrases": [["evet", "да"]]})");
  f.write("f.json", R"({"source_lang": "tr", "target_lang": "ru", "status": "active", "native_reviewed": "true",
                       "phrases": [["evet", "да"]]})");
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 is no continuation byte, so this fails as text
  // before it can fail as JSON.
  f.write("g.json", "{\"pair\": \"\xC3\x28\"}");
  f.write("h.json", "{bad");
  f.write("i.json", "[1, 2]");
  // Usable phrases but a blank source language: listed as loaded, yet without a direction to file
  // the pairs under.
  f.write("j.json", R"({"source_lang": "", "target_lang": "fr", "status": "active", "native_reviewed": true,
                       "phrases": [["oui", "evet"], ["non", "hayır"]]})");
  // Has no status at all, which reads as a draft.
  f.write("k.json", R"({"source_lang": "tr", "target_lang": "fr", "native_reviewed": true, "phrases": [["a", "b"]]})");
  f.write("l.json", R"({"source_lang": "tr", "target_lang": "es", "status": "active", "native_reviewed": true,
                       "phrases": 5})");
  f.write("m.json", R"({"source_lang": "tr", "target_lang": "es", "status": "active", "native_reviewed": true,
                       "phrases": [["x"], {"a": 1}]})");
  f.write("notes.txt", "not a pack");
  // A folder with a pack-like name cannot be read as a file, and must be reported without ending
  // the listing.
  std::filesystem::create_directory(f.path() / "sub.json");
}

}  // namespace

TEST(JargonPackLoading, ReadingRulesOrderAndDirections) {
  qv::test::PackFolder f;
  write_rule_packs(f);
  const auto active = sp::load_active_jargon_packs(f.path());
  // The whole map is compared, so the draft, unreviewed, unreadable and phrase-less packs must not
  // leave even an empty entry for ru, fr or es.
  const sp::ActiveJargonPacks expected = {
      // A->B and B->A in name order: B.json forward, a.json reversed, c.JSON forward.
      {{"tr", "de"}, Phrases{{"iyi", "gut"}, {"merhaba", "hallo"}, {"bir", "eins"}, {"yedi", "7"}, {"evet", "ja"}}},
      // B.json is one-way; the text "false" keeps c.JSON two-way.
      {{"de", "tr"}, Phrases{{"hallo", "merhaba"}, {"eins", "bir"}, {"7", "yedi"}, {"ja", "evet"}}},
  };
  EXPECT_EQ(active, expected);
}

TEST(JargonPackLoading, StatusListingOfEveryPack) {
  qv::test::PackFolder f;
  write_rule_packs(f);
  const auto list = sp::list_jargon_pack_statuses(f.path());
  std::vector<std::string> files;
  for (const auto& s : list) files.push_back(s.file);
  // The text file is left out by its extension; unreadable entries are kept in the list.
  EXPECT_EQ(files, (std::vector<std::string>{".json", "B.json", "a.json", "c.JSON", "d.json", "e.json", "f.json",
                                             "g.json", "h.json", "i.json", "j.json", "k.json", "l.json", "m.json",
                                             "sub.json"}));
  // Returns a copy. An absent name is recorded as a failure and yields a blank status, so the
  // remaining checks still run.
  const auto at = [&](const std::string& name) {
    for (const auto& s : list)
      if (s.file == name) return s;
    ADD_FAILURE() << name;
    return sp::JargonPackStatus{};
  };
  // Without a "pair" field the name minus its extension is used, which leaves nothing for ".json"
  // and "c" for "c.JSON".
  EXPECT_EQ(at(".json").pair, "");
  EXPECT_EQ(at(".json").status, "draft");
  EXPECT_EQ(at("c.JSON").pair, "c");
  EXPECT_TRUE(at("c.JSON").bidirectional);
  EXPECT_FALSE(at("B.json").bidirectional);

  const auto a = at("a.json");
  EXPECT_EQ(a.pair, "Deutsch-Türkisch");
  EXPECT_EQ(a.source_lang, "de");
  EXPECT_EQ(a.target_lang, "tr");
  EXPECT_EQ(a.status, "active");
  EXPECT_TRUE(a.native_reviewed);
  EXPECT_TRUE(a.active_loaded);
  EXPECT_EQ(a.phrase_count, 9);  // malformed entries counted
  EXPECT_EQ(a.reviewer_note, " ok ");
  EXPECT_FALSE(a.error);

  struct Unreadable {
    const char* file;
    const char* error;
  };
  for (const auto& u : {Unreadable{"d.json", "JSONDecodeError"}, Unreadable{"g.json", "UnicodeDecodeError"},
                        Unreadable{"h.json", "JSONDecodeError"}, Unreadable{"i.json", "TypeError"},
                        Unreadable{"sub.json", "OSError"}}) {
    const auto s = at(u.file);
    EXPECT_EQ(s.status, "invalid") << u.file;
    EXPECT_EQ(s.error, std::optional<std::string>(u.error)) << u.file;
    // The 5 is the length of ".json": a pack that cannot be read gets its pair from the file name.
    EXPECT_EQ(s.pair, std::string(u.file).substr(0, std::string(u.file).size() - 5));
    EXPECT_FALSE(s.native_reviewed);
    EXPECT_FALSE(s.active_loaded);
    EXPECT_EQ(s.phrase_count, 0);
  }
  // Reviewed only by the JSON literal true.
  for (const char* name : {"e.json", "f.json"}) {
    EXPECT_FALSE(at(name).native_reviewed) << name;
    EXPECT_FALSE(at(name).active_loaded) << name;
  }
  // An empty language still lists as loaded; the loader takes nothing from it (see above).
  EXPECT_TRUE(at("j.json").active_loaded);
  EXPECT_EQ(at("j.json").phrase_count, 2);
  EXPECT_EQ(at("k.json").status, "draft");
  EXPECT_EQ(at("l.json").phrase_count, 0);  // a non-list counts as no phrases
  // Active and reviewed is not enough; with zero phrases the pack does not count as loaded.
  EXPECT_FALSE(at("l.json").active_loaded);
  // Its two entries are malformed, but the flag goes by the raw list, although the loader gets no
  // pair from this pack.
  EXPECT_TRUE(at("m.json").active_loaded);
}

TEST(JargonPackLoading, NestingTooDeepIsAFailureOfThatPack) {
  qv::test::PackFolder f;
  // The brackets are balanced, so depth is the one thing wrong here. A parser recursing once per
  // bracket could exhaust the stack and take the process down instead of failing this pack.
  f.write("deep.json", "{\"status\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  f.write("ok.json", R"({"source_lang": "tr", "target_lang": "de", "status": "active", "native_reviewed": true,
                        "phrases": [["selam", "hallo"]]})");
  const auto list = sp::list_jargon_pack_statuses(f.path());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].error, std::optional<std::string>("JSONDecodeError"));
  // Two directions from a single pack: without a "bidirectional" field it is two-way.
  EXPECT_EQ(sp::load_active_jargon_packs(f.path()).size(), 2u);
}

// A FIFO, a link to an endless device and a huge file among the packs: each is that pack's
// failure, read without blocking and without reading it whole; the other packs still load.
TEST(JargonPackLoading, OnlyRegularFilesUpToTheCapAreRead) {
  namespace fs = std::filesystem;
  // The second folder holds the target of the link, so that file is found through b.json and not
  // listed by itself.
  qv::test::PackFolder f, elsewhere;
  const std::string ok = R"({"source_lang": "tr", "target_lang": "de", "status": "active", "native_reviewed": true,
                            "phrases": [["selam", "hallo"]]})";
  f.write("a.json", ok);
  elsewhere.write("linked.json", ok);
  // A link to a regular file is followed and read; what counts is the file it leads to, as
  // zero.json shows with a device.
  fs::create_symlink(elsewhere.path() / "linked.json", f.path() / "b.json");
  // Opening a FIFO for reading normally waits for a writer, and there is none here.
  ASSERT_EQ(::mkfifo((f.path() / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", f.path() / "zero.json");
  {
    std::ofstream big(f.path() / "huge.json", std::ios::binary);
  }
  // 300 << 20 is 314,572,800 bytes, a size that can be refused without reading the contents.
  fs::resize_file(f.path() / "huge.json", uint64_t{300} << 20);  // sparse: no disk used
  // The JSON object is 19 characters long, so the padding brings the file to exactly the cap.
  // Trailing spaces are valid JSON, which leaves size as the sole difference from
  // cap_plus_one.json.
  const std::string at_cap = R"({"status": "draft"})" + std::string(sp::kMaxJargonPackBytes - 19, ' ');
  f.write("cap.json", at_cap);
  f.write("cap_plus_one.json", at_cap + " ");

  // Runs on its own thread so that a blocked read can be noticed after 30 seconds.
  auto listing = std::async(std::launch::async, [&] { return sp::list_jargon_pack_statuses(f.path()); });
  if (listing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Unblock a reader stuck on the FIFO so the test ends with a failure instead of hanging.
    const int fd = ::open((f.path() / "fifo.json").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading the packs blocked";
  }
  std::map<std::string, std::optional<std::string>> errors;
  for (const auto& s : listing.get()) errors[s.file] = s.error;
  const std::map<std::string, std::optional<std::string>> expected = {
      {"a.json", std::nullopt},       {"b.json", std::nullopt},          {"cap.json", std::nullopt},
      {"cap_plus_one.json", "OSError"}, {"fifo.json", "OSError"},         {"huge.json", "OSError"},
      {"zero.json", "OSError"}};
  EXPECT_EQ(errors, expected);
  const auto active = sp::load_active_jargon_packs(f.path());
  // The same pair from a.json and b.json appears twice: merging packs does not remove duplicates.
  EXPECT_EQ(active.at({"tr", "de"}), (Phrases{{"selam", "hallo"}, {"selam", "hallo"}}));
}

namespace {

const std::string kStorePackA =
    R"({"source_lang": "tr", "target_lang": "de", "status": "active", "native_reviewed": true,
        "phrases": [["selam", "hallo"]]})";

// A store reader that counts its calls.
struct FakeStore {
  json doc;
  bool fail = false;
  std::atomic<int> calls{0};
  sp::detail::JargonStoreReader reader() {
    // The reader keeps a pointer to this object and hands out the address of doc without copying,
    // so the store must outlive the reader. A null doc stands for having no store.
    return [this]() -> const json* {
      ++calls;
      if (fail) throw std::runtime_error("store failed");
      return doc.is_null() ? nullptr : &doc;
    };
  }
};

}  // namespace

TEST(JargonPackLoading, FolderChoiceAndTheStoreFallback) {
  qv::test::PackFolder defaults;
  defaults.write("default.json", kStorePackA);
  qv::test::PackFolder empty;
  FakeStore store;
  // Two usable packs, listed with "z" first so that the order check below means something, plus a
  // name without .json and a value that is not an object.
  store.doc = json::parse(R"({"z.json": )" + kStorePackA + R"(, "a.json": {"source_lang": "tr", "target_lang": "ru",
      "status": "active", "native_reviewed": true, "phrases": [["selam", "привет"]]},
      "readme.txt": )" + kStorePackA + R"(, "list.json": [1]})");
  const std::string missing = (empty.path() / "missing").string();
  {
    sp::detail::ScopedJargonPacksOverride o(defaults.path().string(), store.reader());
    EXPECT_EQ(sp::_iter_raw_jargon_packs().size(), 1u);
    EXPECT_EQ(sp::_iter_raw_jargon_packs(std::filesystem::path()).size(), 1u);  // "" means the default folder
    EXPECT_TRUE(sp::_iter_raw_jargon_packs(empty.path()).empty());
    // A folder passed by the caller is taken as it is: if it is missing the result is empty, with
    // no switch to the default folder or the store.
    EXPECT_TRUE(sp::_iter_raw_jargon_packs(std::filesystem::path(missing)).empty());
    // The default folder exists, so the store was not even asked.
    EXPECT_EQ(store.calls, 0);
  }
  {
    // Now the default folder is missing, the one case here in which the store steps in, and just
    // for calls without an argument.
    sp::detail::ScopedJargonPacksOverride o(missing, store.reader());
    EXPECT_TRUE(sp::load_active_jargon_packs(std::filesystem::path()).empty());  // given: no store
    EXPECT_EQ(store.calls, 0);
    const auto raw = sp::_iter_raw_jargon_packs();
    ASSERT_EQ(raw.size(), 2u);  // name order; not ".json" names and non-objects passed over
    EXPECT_EQ(raw[0].name, "a.json");
    EXPECT_EQ(raw[1].name, "z.json");
    // Compares addresses, not contents, so a copied record would fail.
    EXPECT_EQ(raw[0].payload.get(), &store.doc["a.json"]);  // the store's records, unchanged
    const auto active = sp::load_active_jargon_packs();
    EXPECT_EQ(active.at({"tr", "ru"}), (Phrases{{"selam", "привет"}}));
    EXPECT_EQ(active.at({"de", "tr"}), (Phrases{{"hallo", "selam"}}));
    // An exception from the reader ends as "no packs" and does not reach the caller.
    store.fail = true;
    EXPECT_TRUE(sp::load_active_jargon_packs().empty());
    store.fail = false;
    // A store whose top level is an array, and then no store at all, also count as having no
    // packs. Since the answer follows each change, a load cannot be reusing an earlier result.
    store.doc = json::array({1});
    EXPECT_TRUE(sp::load_active_jargon_packs().empty());
    store.doc = nullptr;
    EXPECT_TRUE(sp::load_active_jargon_packs().empty());
  }
}

#include <gtest/gtest.h>

#include <atomic>

#include "game_tables/game_profiles.h"
#include "game_tables/profanity.h"
#include "sound_core/jargon_lookup.h"

namespace sc = qv::sound_core;
using Pairs = sc::JargonLookupTables::PhrasePairs;

namespace {

// Fixture tables: a filter that blocks "yasak" and counts its calls, a swear table, one game.
struct Fixture {
  std::atomic<int> filter_calls{0};
  Pairs swear = {{"siktir", "f off"}, {"", "lonely"}, {"naber", "what's up"}, {"NABER", "sup"}};
  Pairs jargon = {{"rotate", "rotate"}, {"sağ kapı", "right door"}, {"kötü söz", "yasak word"}};
  qv::slang_packs::ActiveJargonPacks packs;
  sc::JargonLookupTables tables{
      [this](std::string_view text, std::string_view mode) {
        ++filter_calls;
        EXPECT_EQ(mode, "block");
        return std::pair<std::string, bool>(std::string(text), text.find("yasak") != std::string_view::npos);
      },
      &swear,
      [this](std::string_view game) -> const Pairs* { return game == "R6" ? &jargon : nullptr; },
      [this] { return packs; },
  };
  std::optional<std::string> ask(std::string_view text, std::string_view src = "tr", std::string_view tgt = "en",
                                 std::string_view game = "R6") {
    return sc::local_tactical_jargon_lookup(tables, text, game, src, tgt, "block");
  }
};

}  // namespace

TEST(JargonLookup, BlankBlockedAndFiltered) {
  Fixture f;
  EXPECT_EQ(f.ask(" \t "), std::nullopt);
  EXPECT_EQ(f.filter_calls, 0);
  EXPECT_EQ(f.ask("bu yasak"), "[ENGELLENDİ]");
  EXPECT_EQ(f.ask("bu yasak", "xx", "yy"), "[ENGELLENDİ]");  // whatever the pair
  EXPECT_EQ(f.ask("Kötü Söz"), "[ENGELLENDİ]");               // the answer is filtered too
  EXPECT_EQ(f.ask("  Sağ Kapı  "), "right door");
}

TEST(JargonLookup, TablesByLanguagePair) {
  Fixture f;
  // tr->en without a pack: swear table then the game's jargon; the later duplicate key wins.
  EXPECT_EQ(f.ask("naber"), "sup");
  EXPECT_EQ(f.ask("siktir"), "f off");
  EXPECT_EQ(f.ask("rotate"), "rotate");
  EXPECT_EQ(f.ask("naber", " TR ", "EN"), "sup");
  // en->tr: the tables swapped, entries with an empty side left out.
  EXPECT_EQ(f.ask("right door", "en", "tr"), "sağ kapı");
  EXPECT_EQ(f.ask("lonely", "en", "tr"), std::nullopt);
  // An unknown game: the swear table alone.
  EXPECT_EQ(f.ask("rotate", "tr", "en", "Unknown"), std::nullopt);
  EXPECT_EQ(sc::local_tactical_jargon_lookup(f.tables, "rotate", std::nullopt, "tr", "en", "block"), std::nullopt);
  EXPECT_EQ(sc::local_tactical_jargon_lookup(f.tables, std::nullopt, "R6", "tr", "en", "block"), std::nullopt);
  EXPECT_EQ(f.ask("naber", "tr", "en", "Unknown"), "sup");
  // Other pairs without a pack: nothing, not even the jargon.
  EXPECT_EQ(f.ask("rotate", "de", "en"), std::nullopt);

  f.packs[{"tr", "en"}] = {{"selam", "hi"}};
  f.packs[{"de", "en"}] = {{"hallo", "hello"}};
  // With a pack: the pack, then the jargon; the swear table is left out.
  EXPECT_EQ(f.ask("selam"), "hi");
  EXPECT_EQ(f.ask("rotate"), "rotate");
  EXPECT_EQ(f.ask("naber"), std::nullopt);
  // Another pair with a pack: that pack alone.
  EXPECT_EQ(f.ask("hallo", "DE", "en"), "hello");
  EXPECT_EQ(f.ask("rotate", "de", "en"), std::nullopt);
}

TEST(JargonLookup, FuzzyThresholdIsInclusive) {
  Fixture f;
  f.packs[{"de", "en"}] = {{"abcdefghijklm", "first"}, {"zzzzzzzzzzzzz", "other"}};
  // 12 against 13 code points with 11 in common: 100 * (1 - 3/25) = 88.0.
  EXPECT_EQ(f.ask("abcdefghijkx", "de", "en"), "first");
  // 33 against 33 with 29 in common: 100 * (1 - 8/66) = 87.88.
  f.packs[{"de", "en"}] = {{"abcdefghijklmnopqrstuvwxyz0123456", "x"}};
  EXPECT_EQ(f.ask("abcdefghijklmnopqrstuvwxyz012WXYZ", "de", "en"), std::nullopt);
  // Equal best scores: the first key.
  f.packs[{"de", "en"}] = {{"abcx", "first"}, {"abcy", "second"}};
  EXPECT_EQ(sc::local_tactical_jargon_lookup(f.tables, "abcz", "R6", "de", "en", "block", 50.0), "first");
}

TEST(JargonLookup, DefaultTablesReadTheShippedPacksAndTheSwearTable) {
  EXPECT_EQ(sc::local_tactical_jargon_lookup("Merhaba", "Rainbow Six Siege", "tr", "de"), "hallo");
  EXPECT_EQ(sc::local_tactical_jargon_lookup("danke", "Rainbow Six Siege", "de", "tr"), "teşekkürler");
  EXPECT_EQ(sc::local_tactical_jargon_lookup("HAY AKSI", "Unknown game"), "oh no");
}

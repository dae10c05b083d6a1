/*
 * Holds the built-in data for each game and the two lookups over it. find_game_profile walks
 * GAME_PROFILES and returns a pointer into it; resolve_game_preset_chat_region follows that
 * pointer and turns the stored region, if there is one, into JSON. The tables are built during
 * static initialisation, so a static initialiser in another source file must not count on them
 * being filled. The slang table stands apart: neither lookup here reads it.
 */
#include "game_tables/game_profiles.h"

namespace qv::game_tables {

// Each row gives the name, then callouts, jargon and region in the member order of GameProfile.
// The two lists have the same type, so swapping them would still compile and only the position
// keeps them apart. std::nullopt marks a game without a preset region. A region is left, top,
// width, height: 24, 700, 620, 230 covers x from 24 to 644 and y from 700 to 930. The name is the
// lookup key, so renaming a row makes lookups by the old name miss, including the one in
// DEFAULT_GAME_PROFILE.
const GameProfiles GAME_PROFILES = {
    {"Rainbow Six Siege",
     {{{"🔙 Arkanda!", "Behind you! Watch your back!"},
       {"🩸 Tek mermi", "He is one shot, 1 HP!"},
       {"💣 Defuser kuruyorum", "I am planting the defuser, cover me!"},
       {"🛑 Pikleme", "Don't peek! Hold your angle!"},
       {"🧱 Duvarı aç", "Breach this wall please!"},
       {"📷 Kameralar", "Check cameras and ping please!"},
       {"⚠️ Rush geliyor", "They are rushing site! Watch out!"},
       {"🤝 İyi oyun", "Nice try bro, well played!"}},
      {{"drone at", "send a drone"},
       {"rotate aç", "open a rotate"},
       {"kamera vur", "shoot the camera"},
       {"defuser düştü", "the defuser dropped"},
       {"spawn peek var", "watch for spawn peeks"}},
      ChatRegion{24, 700, 620, 230}}},
    {"Valorant",
     {{{"🎯 Spike kuruluyor", "They are planting the spike!"},
       {"🔙 Arkanda!", "Behind you! Watch your back!"},
       {"💨 Duman at", "Smoke it please!"},
       {"🔁 Rotasyon", "Rotate now!"},
       {"🤝 İyi oyun", "Nice try bro, well played!"}},
      {{"spike düştü", "the spike dropped"}, {"ult hazır", "my ult is ready"}, {"eco round", "eco round"}},
      ChatRegion{24, 650, 560, 240}}},
    {"Counter-Strike 2",
     {{{"💣 Bomba A", "Bomb is going A!"},
       {"💣 Bomba B", "Bomb is going B!"},
       {"💰 Eco", "Let's eco this round."},
       {"🔁 Rotasyon", "Rotate now!"}},
      {{"eko yapalım", "let's eco"}, {"tam alım", "full buy"}, {"bomba kuruldu", "bomb has been planted"}},
      ChatRegion{16, 560, 600, 260}}},
    {"Apex Legends",
     {{{"🩹 Hasarlıyım", "I'm hurt, cover me!"},
       {"🎯 Düşman", "Enemy spotted!"},
       {"🔁 Toplanın", "Regroup on me!"}},
      {{"zırh kırıldı", "armor cracked"}, {"halka kapanıyor", "the ring is closing"}},
      std::nullopt}},
    {"League of Legends",
     {{{"🐉 Ejder", "Let's take dragon!"}, {"🏰 Savun", "Defend the base!"}, {"⚠️ Kayıp", "Enemy missing!"}},
      {{"gank at", "gank"}, {"kule düştü", "the tower fell"}},
      ChatRegion{16, 720, 520, 200}}},
    {"Overwatch 2 / Marvel Rivals",
     {{{"🩹 Heal lazım", "I need healing!"}, {"🎯 Odaklanın", "Focus fire!"}, {"🔁 Toplanın", "Group up!"}},
      {{"ult var", "I have my ult"}, {"tank düştü", "our tank is down"}},
      ChatRegion{24, 640, 560, 220}}},
    {"Dota 2",
     {{{"⚠️ Kayıp", "Enemy missing!"}, {"🏰 Savun", "Defend the base!"}, {"🎯 Saldır", "Let's push!"}},
      {{"rune al", "grab the rune"}, {"roshan atalım", "let's do Roshan"}},
      std::nullopt}},
    {"Call of Duty / Warzone",
     {{{"🎯 Düşman", "Enemy spotted!"}, {"🩹 Kaldır beni", "Revive me please!"}, {"🪂 Atlayalım", "Let's drop here!"}},
      {{"zırh tak", "plate up"}, {"gaz geliyor", "the gas is coming"}},
      std::nullopt}},
    {"Fortnite",
     {{{"🎯 Düşman", "Enemy spotted!"}, {"🧱 Yapı kur", "Build up!"}},
      {{"fırtına geliyor", "the storm is coming"}},
      std::nullopt}},
    {"PUBG",
     {{{"🎯 Düşman", "Enemy spotted!"}, {"🩹 Kaldır beni", "Revive me please!"}},
      {{"mavi bölge", "the blue zone"}, {"araç bul", "find a vehicle"}},
      std::nullopt}},
    {"Escape from Tarkov",
     {{{"🤝 Dostum", "Friendly, don't shoot!"}, {"🚪 Çıkış", "Head to extract!"}},
      {{"çıkışa git", "go to extract"}, {"scav var", "there is a scav"}},
      std::nullopt}},
    {"Rust",
     {{{"🏠 Üsse dön", "Back to base!"}, {"⚠️ Baskın", "We are being raided!"}},
      {{"baskın var", "we are being raided"}},
      std::nullopt}},
    {"GTA V / FiveM RP",
     {{{"🚓 Polis", "Police are coming!"}, {"🚗 Araca bin", "Get in the car!"}},
      {{"arabaya bin", "get in the car"}},
      ChatRegion{24, 300, 600, 260}}},
};

// Compares byte for byte, so "valorant" does not find "Valorant". The result points into the
// constant table: it stays valid while the table lives, and the caller must not delete it.
const GameProfile* find_game_profile(std::string_view game_name) {
  // Bound by reference so that &profile is the address of the table's entry; a copy would be gone
  // after the loop step.
  for (const auto& [name, profile] : GAME_PROFILES) {
    if (name == game_name) return &profile;
  }
  return nullptr;
}

// Several phrases may share one English text, as "amk" and "aq" do, so the pairs cannot be
// reversed into a unique lookup.
const std::vector<PhrasePair> R6_GAMER_AND_SWEAR_PHRASES = {
    {"amk", "damn it"},
    {"aq", "damn it"},
    {"siktir git", "get lost"},
    {"hay aksi", "oh no"},
    {"ez", "easy"},
    {"gg", "gg"},
    {"kanka", "bro"},
    {"eyvallah", "thanks"},
    {"helal", "well done"},
    {"noob", "noob"},
    {"çok kötü oynuyorsun", "you are playing really badly"},
    {"rush atın", "rush them"},
    {"hepsi öldü", "they are all dead"},
    {"son adam", "last man"},
    {"bende", "I've got it"},
    {"tek kaldım", "I'm the last one"},
};

json resolve_game_preset_chat_region(std::string_view game_profile) {
  const GameProfile* p = find_game_profile(game_profile);
  // The null test has to come before the region is touched. Both cases return a JSON null, not an
  // empty object, so a caller can test for it with is_null().
  if (p == nullptr || !p->chat_region) return nullptr;
  const ChatRegion& r = *p->chat_region;
  // A braced list of pairs that start with a string becomes a JSON object, and ordered_json keeps
  // the members in this order. "Valorant" gives left 24, top 650, width 560, height 240.
  return json{{"left", r.left}, {"top", r.top}, {"width", r.width}, {"height", r.height}, {"preset", true}};
}

}  // namespace qv::game_tables

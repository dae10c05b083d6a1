// The built-in lexicon: 13 game rosters, the game short names, the tactical callouts valid in
// every game and the common words kept out of the global index. Order is meaningful throughout:
// the index builder lets the earliest writer keep a shared term.
#include "match_lexicon/lexicon_tables.h"

namespace qv::match_lexicon {
namespace {

// Rainbow Six Siege
constexpr std::string_view rainbow_six_characters[] = {
    "Sledge", "Thatcher", "Ash", "Thermite", "Twitch", "Montagne", "Glaz", "Fuze", "Blitz", "IQ",
    "Buck", "Blackbeard", "Capitão", "Hibana", "Jackal", "Ying", "Zofia", "Dokkaebi", "Lion",
    "Finka", "Maverick", "Nomad", "Gridlock", "Nøkk", "Amaru", "Kali", "Iana", "Ace", "Zero",
    "Flores", "Osa", "Sens", "Grim", "Brava", "Ram", "Deimos", "Striker", "Rauora", "Smoke",
    "Mute", "Castle", "Pulse", "Doc", "Rook", "Kapkan", "Tachanka", "Jäger", "Bandit", "Frost",
    "Valkyrie", "Caveira", "Echo", "Mira", "Lesion", "Ela", "Vigil", "Maestro", "Alibi", "Clash",
    "Kaid", "Mozzie", "Warden", "Goyo", "Wamai", "Oryx", "Melusi", "Aruni", "Thunderbird", "Thorn",
    "Azami", "Solis", "Fenrir", "Tubarão", "Sentry", "Skopos",
};
// The first string is the Turkish form and the second the English one. Both members are
// string_view, so a swapped pair would still compile and quietly reverse the translation. Several
// keys may share one value: "şampiyon" and the clipped "champ" both give "Champion".
constexpr RankPair rainbow_six_ranks[] = {
    {"bakır", "Copper"}, {"bronz", "Bronze"}, {"gümüş", "Silver"}, {"altın", "Gold"},
    {"platin", "Platinum"}, {"zümrüt", "Emerald"}, {"elmas", "Diamond"}, {"şampiyon", "Champion"},
    {"champ", "Champion"},
};
// Each value repeats a spelling from rainbow_six_characters exactly, accents included, so a name
// renamed there has to be renamed here too. "jager", "yeger" and "ceygır" all lead to "Jäger", and
// "nokk" leads to "Nøkk". Rows such as "kapkan" and "azami" differ from their value only in the
// capital letter; they give a lower-case hit its proper form. Dotless "ı" and "i" are different
// bytes in UTF-8, so a key such as "kesıl" does not equal "kesil" in a plain text comparison.
constexpr TermPair rainbow_six_aliases[] = {
    {"kessel", "Castle"}, {"kesıl", "Castle"}, {"kestıl", "Castle"}, {"kasl", "Castle"},
    {"ceygır", "Jäger"}, {"yeger", "Jäger"}, {"yegır", "Jäger"}, {"jager", "Jäger"},
    {"yeager", "Jäger"}, {"kaveyra", "Caveira"}, {"kavera", "Caveira"}, {"kaveira", "Caveira"},
    {"cav", "Caveira"}, {"zofya", "Zofia"}, {"törmayt", "Thermite"}, {"termit", "Thermite"},
    {"termayt", "Thermite"}, {"maverik", "Maverick"}, {"valkiri", "Valkyrie"},
    {"valkir", "Valkyrie"}, {"valk", "Valkyrie"}, {"melozi", "Melusi"}, {"meluzi", "Melusi"},
    {"taçanka", "Tachanka"}, {"takança", "Tachanka"}, {"dokabi", "Dokkaebi"},
    {"dokebi", "Dokkaebi"}, {"dokka", "Dokkaebi"}, {"montanya", "Montagne"},
    {"montany", "Montagne"}, {"monty", "Montagne"}, {"nök", "Nøkk"}, {"nokk", "Nøkk"},
    {"mozzi", "Mozzie"}, {"mozi", "Mozzie"}, {"kayid", "Kaid"}, {"tubarao", "Tubarão"},
    {"tubaro", "Tubarão"}, {"deymos", "Deimos"}, {"ibana", "Hibana"}, {"kapkan", "Kapkan"},
    {"lezyon", "Lesion"}, {"lejyon", "Lesion"}, {"vicil", "Vigil"}, {"viçıl", "Vigil"},
    {"soliz", "Solis"}, {"skopus", "Skopos"}, {"ravora", "Rauora"}, {"sıleç", "Sledge"},
    {"slec", "Sledge"}, {"teçır", "Thatcher"}, {"tiviç", "Twitch"}, {"blits", "Blitz"},
    {"kapitao", "Capitão"}, {"cekal", "Jackal"}, {"vamay", "Wamai"}, {"oriks", "Oryx"},
    {"tandırbörd", "Thunderbird"}, {"vorden", "Warden"}, {"gıridlak", "Gridlock"},
    {"ayna", "Iana"}, {"blackbird", "Blackbeard"}, {"blakbırd", "Blackbeard"}, {"azami", "Azami"},
    {"fenrir", "Fenrir"}, {"aruni", "Aruni"},
};

// Valorant
constexpr std::string_view valorant_characters[] = {
    "Brimstone", "Viper", "Omen", "Killjoy", "Cypher", "Sova", "Sage", "Phoenix", "Jett", "Reyna",
    "Raze", "Breach", "Skye", "Yoru", "Astra", "KAY/O", "Chamber", "Neon", "Fade", "Harbor",
    "Gekko", "Deadlock", "Iso", "Clove", "Vyse", "Tejo", "Waylay",
};
// "ölümsüzlük" and "ölümsüz" both give "Immortal", covering the noun and the bare adjective.
// "ölümsüz" is also a key in dota_ranks with the same English text, so that word translates alike
// whichever of the two games supplies it.
constexpr RankPair valorant_ranks[] = {
    {"demir", "Iron"}, {"bronz", "Bronze"}, {"gümüş", "Silver"}, {"altın", "Gold"},
    {"platin", "Platinum"}, {"elmas", "Diamond"}, {"yücelik", "Ascendant"},
    {"ölümsüzlük", "Immortal"}, {"ölümsüz", "Immortal"}, {"radyant", "Radiant"},
};
// The value carries punctuation that a spoken form lacks: "kayo" and "keyo" both become "KAY/O",
// slash included. Pairs such as "seyc" and "seyç" differ by a single letter, yet they are separate
// keys because text equality does not fold "ç" to "c". The rows from "reyna" to "neon" only
// restore the capital letter.
constexpr TermPair valorant_aliases[] = {
    {"sayfır", "Cypher"}, {"sayfer", "Cypher"}, {"cett", "Jett"}, {"reyz", "Raze"},
    {"reys", "Raze"}, {"feyd", "Fade"}, {"kayo", "KAY/O"}, {"keyo", "KAY/O"},
    {"kilcoy", "Killjoy"}, {"kiljoy", "Killjoy"}, {"föniks", "Phoenix"}, {"finiks", "Phoenix"},
    {"çembır", "Chamber"}, {"çember", "Chamber"}, {"seyc", "Sage"}, {"seyç", "Sage"},
    {"skay", "Skye"}, {"brimston", "Brimstone"}, {"vaypır", "Viper"}, {"briç", "Breach"},
    {"geko", "Gekko"}, {"dedlok", "Deadlock"}, {"klov", "Clove"}, {"vays", "Vyse"},
    {"teho", "Tejo"}, {"veyley", "Waylay"}, {"harbır", "Harbor"}, {"reyna", "Reyna"},
    {"yoru", "Yoru"}, {"omen", "Omen"}, {"astra", "Astra"}, {"sova", "Sova"}, {"neon", "Neon"},
};

// Counter-Strike 2
constexpr std::string_view counter_strike_characters[] = {
    "AWP", "Deagle", "AK-47", "M4A1-S", "M4A4", "Galil", "FAMAS", "IGL", "Entry", "Lurker",
    "AWPer", "CT", "T-side", "Faceit", "Premier",
};
// Where one phrase contains another, the longer one stands first: "gümüş elit" before "gümüş",
// "seçkin usta muhafız" before "usta muhafız", "global elit" before "global". Keep that order when
// adding rows, since a reader that searched for substrings in table order would otherwise stop at
// the shorter rank. The values are display text, not unique identifiers: "efsanevi kartal" gives
// "Legendary Eagle (LE)", while "kartal" gives "Legendary Eagle".
constexpr RankPair counter_strike_ranks[] = {
    {"gümüş elit", "Silver Elite"}, {"gümüş", "Silver"}, {"altın nova", "Gold Nova"},
    {"seçkin usta muhafız", "Distinguished Master Guardian (DMG)"},
    {"usta muhafız", "Master Guardian"}, {"efsanevi kartal", "Legendary Eagle (LE)"},
    {"kartal", "Legendary Eagle"}, {"yüce", "Supreme"}, {"küresel seçkin", "Global Elite"},
    {"global elit", "Global Elite"}, {"global", "Global Elite"}, {"premier elo", "Premier Rating"},
};
// Values here are not limited to counter_strike_characters. "gold nova", "master gardiyan",
// "supreme", "lem" and "dmg" lead to rank names, so code that looks an alias value up in the
// character list must cope with a miss. "avp" and "awper" stay apart on purpose of meaning: the
// first gives the weapon "AWP", the second the player role "AWPer".
constexpr TermPair counter_strike_aliases[] = {
    {"avp", "AWP"}, {"avepe", "AWP"}, {"awper", "AWPer"}, {"digıl", "Deagle"},
    {"feysit", "Faceit"}, {"feisit", "Faceit"}, {"gold nova", "Gold Nova"},
    {"master gardiyan", "Master Guardian"}, {"supreme", "Supreme"},
    {"lem", "Legendary Eagle Master"}, {"dmg", "DMG"},
};

// Apex Legends
constexpr std::string_view apex_characters[] = {
    "Bloodhound", "Gibraltar", "Lifeline", "Pathfinder", "Wraith", "Bangalore", "Caustic",
    "Mirage", "Octane", "Wattson", "Crypto", "Revenant", "Loba", "Rampart", "Horizon", "Fuse",
    "Valkyrie", "Seer", "Ash", "Mad Maggie", "Newcastle", "Vantage", "Catalyst", "Ballistic",
    "Conduit", "Alter", "Sparrow",
};
// Three keys share "Apex Predator": the Turkish phrase "apex avcısı" and the single words
// "predatör" and "predator". The last two differ only in "ö" against "o", which are different byte
// sequences, so one row cannot stand in for the other in an exact lookup.
constexpr RankPair apex_ranks[] = {
    {"çaylak", "Rookie"}, {"bronz", "Bronze"}, {"gümüş", "Silver"}, {"altın", "Gold"},
    {"platin", "Platinum"}, {"elmas", "Diamond"}, {"usta", "Master"},
    {"apex avcısı", "Apex Predator"}, {"predatör", "Apex Predator"}, {"predator", "Apex Predator"},
};
// "med megi" holds a space, so it can match only where two neighbouring words are compared as one
// phrase; a lookup word by word would pass over it. "Ash" and "Valkyrie" are in this roster's
// character list as well as in the Rainbow Six one, but short forms such as "valk" are listed only
// there.
constexpr TermPair apex_aliases[] = {
    {"vreyth", "Wraith"}, {"reyt", "Wraith"}, {"bladhaund", "Bloodhound"},
    {"bladhound", "Bloodhound"}, {"cibraltar", "Gibraltar"}, {"gibby", "Gibraltar"},
    {"layflayn", "Lifeline"}, {"petfayndır", "Pathfinder"}, {"oktayn", "Octane"},
    {"okteyn", "Octane"}, {"kostik", "Caustic"}, {"miraj", "Mirage"}, {"horayzın", "Horizon"},
    {"siır", "Seer"}, {"katalist", "Catalyst"}, {"balistik", "Ballistic"}, {"konduit", "Conduit"},
    {"bangalor", "Bangalore"}, {"vatson", "Wattson"}, {"kripto", "Crypto"},
    {"revenant", "Revenant"}, {"nyukasl", "Newcastle"}, {"med megi", "Mad Maggie"},
    {"venteç", "Vantage"}, {"rempart", "Rampart"},
};

// League of Legends
constexpr std::string_view league_characters[] = {
    "Aatrox", "Ahri", "Akali", "Akshan", "Alistar", "Ambessa", "Amumu", "Anivia", "Annie",
    "Aphelios", "Ashe", "Aurelion Sol", "Aurora", "Azir", "Bard", "Bel'Veth", "Blitzcrank",
    "Brand", "Braum", "Briar", "Caitlyn", "Camille", "Cassiopeia", "Cho'Gath", "Corki", "Darius",
    "Diana", "Dr. Mundo", "Draven", "Ekko", "Elise", "Evelynn", "Ezreal", "Fiddlesticks", "Fiora",
    "Fizz", "Galio", "Gangplank", "Garen", "Gnar", "Gragas", "Graves", "Gwen", "Hecarim",
    "Heimerdinger", "Hwei", "Illaoi", "Irelia", "Ivern", "Janna", "Jarvan IV", "Jax", "Jayce",
    "Jhin", "Jinx", "K'Sante", "Kai'Sa", "Kalista", "Karma", "Karthus", "Kassadin", "Katarina",
    "Kayle", "Kayn", "Kennen", "Kha'Zix", "Kindred", "Kled", "Kog'Maw", "LeBlanc", "Lee Sin",
    "Leona", "Lillia", "Lissandra", "Lucian", "Lulu", "Lux", "Malphite", "Malzahar", "Maokai",
    "Master Yi", "Mel", "Milio", "Miss Fortune", "Mordekaiser", "Morgana", "Naafiri", "Nami",
    "Nasus", "Nautilus", "Neeko", "Nidalee", "Nilah", "Nocturne", "Nunu", "Olaf", "Orianna",
    "Ornn", "Pantheon", "Poppy", "Pyke", "Qiyana", "Quinn", "Rakan", "Rammus", "Rek'Sai", "Rell",
    "Renata Glasc", "Renekton", "Rengar", "Riven", "Rumble", "Ryze", "Samira", "Sejuani", "Senna",
    "Seraphine", "Sett", "Shaco", "Shen", "Shyvana", "Singed", "Sion", "Sivir", "Skarner",
    "Smolder", "Sona", "Soraka", "Swain", "Sylas", "Syndra", "Tahm Kench", "Taliyah", "Talon",
    "Taric", "Teemo", "Thresh", "Tristana", "Trundle", "Tryndamere", "Twisted Fate", "Twitch",
    "Udyr", "Urgot", "Varus", "Vayne", "Veigar", "Vel'Koz", "Vex", "Vi", "Viego", "Viktor",
    "Vladimir", "Volibear", "Warwick", "Wukong", "Xayah", "Xerath", "Xin Zhao", "Yasuo", "Yone",
    "Yorick", "Yuumi", "Zac", "Zed", "Zeri", "Ziggs", "Zilean", "Zoe", "Zyra",
};
// This ladder uses the noun forms "ustalık" and "üstatlık", where other rosters have "usta" for
// "Master". The two words look alike but name different ranks, "Master" and "Grandmaster", so
// loose matching between them would change the result. "çelincır" and "çelencır" are phonetic
// spellings of the English rank and sit beside the Turkish "şampiyonluk", all three giving
// "Challenger".
constexpr RankPair league_ranks[] = {
    {"demir", "Iron"}, {"bronz", "Bronze"}, {"gümüş", "Silver"}, {"altın", "Gold"},
    {"platin", "Platinum"}, {"zümrüt", "Emerald"}, {"elmas", "Diamond"}, {"ustalık", "Master"},
    {"üstatlık", "Grandmaster"}, {"şampiyonluk", "Challenger"}, {"çelincır", "Challenger"},
    {"çelencır", "Challenger"},
};
// Many champion names contain an apostrophe, and the keys leave it out: "kaysa" and "kaisa" give
// "Kai'Sa", "reksay" gives "Rek'Sai", "velkoz" gives "Vel'Koz". Short forms expand to the full
// name, as with "mf" to "Miss Fortune", "tf" to "Twisted Fate" and "lee" to "Lee Sin". Keys this
// short need whole-word comparison: "kat" is also the start of "katarina" and "lee" could occur
// inside a longer word.
constexpr TermPair league_aliases[] = {
    {"atroks", "Aatrox"}, {"ezriıl", "Ezreal"}, {"ezreal", "Ezreal"}, {"keytlin", "Caitlyn"},
    {"kaysa", "Kai'Sa"}, {"kaisa", "Kai'Sa"}, {"kaziks", "Kha'Zix"}, {"khazix", "Kha'Zix"},
    {"lisin", "Lee Sin"}, {"lee", "Lee Sin"}, {"mordekayzır", "Mordekaiser"}, {"şako", "Shaco"},
    {"treş", "Thresh"}, {"thresh", "Thresh"}, {"veyn", "Vayne"}, {"viyego", "Viego"},
    {"zaya", "Xayah"}, {"yumi", "Yuumi"}, {"saylas", "Sylas"}, {"kasadin", "Kassadin"},
    {"katarina", "Katarina"}, {"kat", "Katarina"}, {"yasuvo", "Yasuo"}, {"daryus", "Darius"},
    {"leblenk", "LeBlanc"}, {"ksante", "K'Sante"}, {"draven", "Draven"}, {"tristana", "Tristana"},
    {"mf", "Miss Fortune"}, {"tf", "Twisted Fate"}, {"belvet", "Bel'Veth"}, {"çogat", "Cho'Gath"},
    {"reksay", "Rek'Sai"}, {"velkoz", "Vel'Koz"}, {"hekarim", "Hecarim"}, {"fiora", "Fiora"},
    {"kamil", "Camille"}, {"nautilus", "Nautilus"}, {"notilus", "Nautilus"},
    {"panteon", "Pantheon"}, {"master yi", "Master Yi"},
};

// Overwatch 2 / Marvel Rivals
constexpr std::string_view overwatch_rivals_characters[] = {
    "Reinhardt", "D.Va", "Zarya", "Winston", "Doomfist", "Orisa", "Sigma", "Roadhog",
    "Junker Queen", "Ramattra", "Mauga", "Hazard", "Genji", "Tracer", "Cassidy", "Ashe",
    "Widowmaker", "Hanzo", "Pharah", "Reaper", "Soldier: 76", "Sombra", "Mei", "Bastion",
    "Junkrat", "Symmetra", "Torbjörn", "Echo", "Sojourn", "Venture", "Ana", "Mercy", "Kiriko",
    "Lúcio", "Zenyatta", "Moira", "Baptiste", "Brigitte", "Illari", "Lifeweaver", "Juno",
    "Spider-Man", "Iron Man", "Hulk", "Thor", "Captain America", "Doctor Strange", "Magneto",
    "Venom", "Groot", "Peni Parker", "Black Panther", "Black Widow", "Wolverine", "Magik",
    "Psylocke", "Scarlet Witch", "Hela", "Hawkeye", "Punisher", "Star-Lord", "Winter Soldier",
    "Moon Knight", "Namor", "Storm", "Luna Snow", "Mantis", "Cloak & Dagger",
    "Jeff the Land Shark", "Rocket Raccoon", "Loki", "Adam Warlock", "Invisible Woman",
    "Mister Fantastic", "Human Torch", "The Thing", "Iron Fist", "Squirrel Girl", "Emma Frost",
};
// One table serves the two games that share this roster, so it mixes their ladders: "top 500"
// belongs to Overwatch, while "celestial", "eternity" and "one above all" belong to Marvel Rivals.
// Those four keys are already English and gain only their capitals. "büyük usta" contains "usta"
// but is a different rank, so the whole phrase has to be compared to get "Grandmaster" instead of
// "Master".
constexpr RankPair overwatch_rivals_ranks[] = {
    {"bronz", "Bronze"}, {"gümüş", "Silver"}, {"altın", "Gold"}, {"platin", "Platinum"},
    {"elmas", "Diamond"}, {"usta", "Master"}, {"büyük usta", "Grandmaster"},
    {"şampiyon", "Champion"}, {"top 500", "Top 500"}, {"celestial", "Celestial"},
    {"eternity", "Eternity"}, {"one above all", "One Above All"},
};
// Some keys are Turkish translations, not phonetic spellings: "kara panter" gives "Black Panther"
// and "kış askeri" gives "Winter Soldier". A shortened name has to settle on one target: "widow"
// goes to "Widowmaker", although "Black Widow" is in the same roster. Likewise "roket" and "jeff"
// expand to the full "Rocket Raccoon" and "Jeff the Land Shark".
constexpr TermPair overwatch_rivals_aliases[] = {
    {"raynhart", "Reinhardt"}, {"vidovmeykır", "Widowmaker"}, {"widow", "Widowmaker"},
    {"cankrat", "Junkrat"}, {"dumfist", "Doomfist"}, {"mörsi", "Mercy"}, {"baptist", "Baptiste"},
    {"brigit", "Brigitte"}, {"lusyo", "Lúcio"}, {"lucio", "Lúcio"}, {"zenyata", "Zenyatta"},
    {"sojörn", "Sojourn"}, {"spaydermen", "Spider-Man"}, {"doktor streync", "Doctor Strange"},
    {"skarlıt viç", "Scarlet Witch"}, {"vulverin", "Wolverine"}, {"saylok", "Psylocke"},
    {"ayrın men", "Iron Man"}, {"kaptan amerika", "Captain America"},
    {"kara panter", "Black Panther"}, {"kış askeri", "Winter Soldier"},
    {"ayrın fist", "Iron Fist"}, {"luna snow", "Luna Snow"}, {"jeff", "Jeff the Land Shark"},
    {"roket", "Rocket Raccoon"}, {"kesidi", "Cassidy"}, {"treysır", "Tracer"}, {"fara", "Pharah"},
    {"ripır", "Reaper"},
};

// Dota 2
constexpr std::string_view dota_characters[] = {
    "Abaddon", "Alchemist", "Ancient Apparition", "Anti-Mage", "Arc Warden", "Axe", "Bane",
    "Batrider", "Beastmaster", "Bloodseeker", "Bounty Hunter", "Brewmaster", "Bristleback",
    "Broodmother", "Centaur Warrunner", "Chaos Knight", "Chen", "Clinkz", "Clockwerk",
    "Crystal Maiden", "Dark Seer", "Dark Willow", "Dawnbreaker", "Dazzle", "Death Prophet",
    "Disruptor", "Doom", "Dragon Knight", "Drow Ranger", "Earth Spirit", "Earthshaker",
    "Elder Titan", "Ember Spirit", "Enchantress", "Enigma", "Faceless Void", "Grimstroke",
    "Gyrocopter", "Hoodwink", "Huskar", "Invoker", "Io", "Jakiro", "Juggernaut",
    "Keeper of the Light", "Kez", "Kunkka", "Legion Commander", "Leshrac", "Lich", "Lifestealer",
    "Lina", "Lion", "Lone Druid", "Luna", "Lycan", "Magnus", "Marci", "Mars", "Medusa", "Meepo",
    "Mirana", "Monkey King", "Morphling", "Muerta", "Naga Siren", "Nature's Prophet", "Necrophos",
    "Night Stalker", "Nyx Assassin", "Ogre Magi", "Omniknight", "Oracle", "Outworld Destroyer",
    "Pangolier", "Phantom Assassin", "Phantom Lancer", "Phoenix", "Primal Beast", "Puck", "Pudge",
    "Pugna", "Queen of Pain", "Razor", "Riki", "Ringmaster", "Rubick", "Sand King", "Shadow Demon",
    "Shadow Fiend", "Shadow Shaman", "Silencer", "Skywrath Mage", "Slardar", "Slark", "Snapfire",
    "Sniper", "Spectre", "Spirit Breaker", "Storm Spirit", "Sven", "Techies", "Templar Assassin",
    "Terrorblade", "Tidehunter", "Timbersaw", "Tinker", "Tiny", "Treant Protector",
    "Troll Warlord", "Tusk", "Underlord", "Undying", "Ursa", "Vengeful Spirit", "Venomancer",
    "Viper", "Visage", "Void Spirit", "Warlock", "Weaver", "Windranger", "Winter Wyvern",
    "Witch Doctor", "Wraith King", "Zeus", "Roshan", "Aegis", "BKB",
};
// Some of these words also occur inside Counter-Strike phrases with another meaning. "muhafız"
// alone is "Guardian" here, while "usta muhafız" there is "Master Guardian"; "efsane" is "Legend"
// here, while "efsanevi kartal" is "Legendary Eagle (LE)". The game therefore matters when a rank
// word is translated.
constexpr RankPair dota_ranks[] = {
    {"haberci", "Herald"}, {"muhafız", "Guardian"}, {"haçlı", "Crusader"}, {"arkon", "Archon"},
    {"efsane", "Legend"}, {"kadim", "Ancient"}, {"ilahi", "Divine"}, {"ölümsüz", "Immortal"},
};
// "roşan" and "eycis" lead to "Roshan" and "Aegis", which are a neutral boss and an item, not
// heroes. They fit because the roster's character list holds them too: it is a list of canonical
// names in the wider sense. The multi-word keys, such as "şedov find" and "dro rencır", need the
// phrase to be compared as a whole.
constexpr TermPair dota_aliases[] = {
    {"pudc", "Pudge"}, {"invokır", "Invoker"}, {"cagırnot", "Juggernaut"},
    {"antimeyc", "Anti-Mage"}, {"fentım asesın", "Phantom Assassin"},
    {"şedov find", "Shadow Fiend"}, {"örtşeykır", "Earthshaker"},
    {"kristal meydın", "Crystal Maiden"}, {"dro rencır", "Drow Ranger"}, {"roşan", "Roshan"},
    {"eycis", "Aegis"},
};

// Call of Duty / Warzone
constexpr std::string_view call_of_duty_characters[] = {
    "Ghost", "Price", "Soap", "Gaz", "Makarov", "Verdansk", "Rebirth Island", "Urzikstan", "Gulag",
    "Resurgence", "UAV", "Loadout", "Buy Station",
};
// "kırmızı" and "kızıl" are two Turkish words for shades of red, and both give "Crimson".
// "iridesan" is a phonetic form, kept among the ranks because its value is a rank. In "top 250"
// the number is part of the key, which sets it apart from "top 500" in the Overwatch table.
constexpr RankPair call_of_duty_ranks[] = {
    {"bronz", "Bronze"}, {"gümüş", "Silver"}, {"altın", "Gold"}, {"platin", "Platinum"},
    {"elmas", "Diamond"}, {"kırmızı", "Crimson"}, {"kızıl", "Crimson"}, {"iridesan", "Iridescent"},
    {"top 250", "Top 250"},
};
// The targets cover people and places alike, as the character list does. "rübört" is one spoken
// word that expands to the two-word "Rebirth Island", so replacing a key can change the number of
// words in the text and shift positions after it.
constexpr TermPair call_of_duty_aliases[] = {
    {"gulag", "Gulag"}, {"verdanst", "Verdansk"}, {"rübört", "Rebirth Island"}, {"ghost", "Ghost"},
    {"sop", "Soap"},
};

// Fortnite
constexpr std::string_view fortnite_characters[] = {
    "Zero Build", "Reboot Card", "Medallion", "Chug Splash", "Shockwave", "Slurp", "High Ground",
    "Storm",
};
// "unreal" and its literal translation "gerçeküstü" both give "Unreal". A third route to that rank
// is the phonetic "anriyıl", which lives in fortnite_aliases, so a change to the rank's English
// text must be made in both tables.
constexpr RankPair fortnite_ranks[] = {
    {"bronz", "Bronze"}, {"gümüş", "Silver"}, {"altın", "Gold"}, {"platin", "Platinum"},
    {"elmas", "Diamond"}, {"elit", "Elite"}, {"şampiyon", "Champion"}, {"unreal", "Unreal"},
    {"gerçeküstü", "Unreal"},
};
// "anriyıl" leads to a rank, not to an entry of fortnite_characters; the other two rows lead to
// names in that list. "ribut" covers only the first word of "Reboot Card" and supplies the second
// itself.
constexpr TermPair fortnite_aliases[] = {
    {"anriyıl", "Unreal"}, {"ribut", "Reboot Card"}, {"medalyon", "Medallion"},
};

// PUBG
constexpr std::string_view pubg_characters[] = {
    "Erangel", "Miramar", "Sanhok", "Vikendi", "Taego", "Deston", "Rondo", "Pochinki", "School",
    "Military Base", "AWM", "M416", "Kar98k", "Beryl",
};
// "usta" gives "Master" here as it does in the Apex and Overwatch tables. "survivor" is the same
// word on both sides apart from its capital, so a hit on it changes only the case.
constexpr RankPair pubg_ranks[] = {
    {"bronz", "Bronze"}, {"gümüş", "Silver"}, {"altın", "Gold"}, {"platin", "Platinum"},
    {"elmas", "Diamond"}, {"usta", "Master"}, {"survivor", "Survivor"},
};
// "avm" gives "AWM" here, while "avp" gives "AWP" in the Counter-Strike table. One letter
// separates two different rifles in two different rosters, so approximate matching across games
// could swap them. Four of the rows, from "erangel" to "vikendi", only capitalise the map name.
constexpr TermPair pubg_aliases[] = {
    {"poçinki", "Pochinki"}, {"erangel", "Erangel"}, {"miramar", "Miramar"}, {"sanhok", "Sanhok"},
    {"vikendi", "Vikendi"}, {"avm", "AWM"},
};

// Escape from Tarkov
constexpr std::string_view tarkov_characters[] = {
    "Killa", "Tagilla", "Reshala", "Shturman", "Sanitar", "Glukhar", "Knight", "Big Pipe",
    "Birdeye", "Kaban", "Kollontay", "Partisan", "Zryachiy", "Scav", "PMC", "BEAR", "USEC",
    "Customs", "Shoreline", "Reserve", "Labs", "Streets", "Lighthouse", "Interchange", "Woods",
    "Factory", "Ground Zero", "Dorms", "Marked Room",
};
// These two entries are progress marks, not steps of a ladder like the ranks of other games, so
// code should not read an order of strength into the position of a RankPair. "kappa" merely gains
// its capital, while "prestij" is translated.
constexpr RankPair tarkov_ranks[] = {
    {"kappa", "Kappa"}, {"prestij", "Prestige"},
};
// Most keys respell sounds that the Latin transcription writes with two letters: "ş" stands for
// "sh" in "reşala" and "şturman", and "gluhar" drops the "k" of "Glukhar". Bosses, factions and
// maps share the table because they share tarkov_characters, where each value here is also found.
constexpr TermPair tarkov_aliases[] = {
    {"kila", "Killa"}, {"tagila", "Tagilla"}, {"reşala", "Reshala"}, {"şturman", "Shturman"},
    {"gluhar", "Glukhar"}, {"skav", "Scav"}, {"kastıms", "Customs"}, {"şorlayn", "Shoreline"},
};

// Rust
constexpr std::string_view rust_characters[] = {
    "Bandit Camp", "Outpost", "Oil Rig", "Large Oil Rig", "Cargo Ship", "Military Tunnels",
    "Launch Site", "Dome", "Airfield", "Bradley", "Patrol Heli", "Tool Cupboard", "TC",
};
// There is no rank table to go with this one: the roster below passes an empty span in its place,
// and a loop over those ranks simply runs zero times. "oyil rig" gives "Oil Rig", a name also
// contained in the separate entry "Large Oil Rig", so a match on the shorter name should not be
// taken to exclude the larger place.
constexpr TermPair rust_aliases[] = {
    {"oyil rig", "Oil Rig"}, {"kargo", "Cargo Ship"}, {"bradli", "Bradley"},
    {"outpost", "Outpost"}, {"bandit kamp", "Bandit Camp"},
};

// GTA V / FiveM RP
constexpr std::string_view gta_fivem_characters[] = {
    "LSPD", "BCSO", "SASP", "EMS", "FIB", "DOJ", "Sheriff", "Benny's", "Legion Square",
    "Sandy Shores", "Paleto Bay",
};
// The ranks from "stajyer" to "şef" describe a service hierarchy in role play, while "yetkili"
// gives "Admin", a server role outside it. The keys are everyday Turkish words, "memur" being any
// civil servant, so their translations make sense only when this game is the context.
constexpr RankPair gta_fivem_ranks[] = {
    {"stajyer", "Cadet"}, {"memur", "Officer"}, {"çavuş", "Sergeant"}, {"teğmen", "Lieutenant"},
    {"yüzbaşı", "Captain"}, {"şef", "Chief"}, {"yetkili", "Admin"},
};
// "lejyon" is also a key in rainbow_six_aliases, where it means "Lesion"; here it means "Legion
// Square". Since Rainbow Six comes first in GAME_ROSTERS, a first-writer index keeps "Lesion" for
// the bare word, and "Legion Square" can be reached only through this game's own table. The other
// four rows turn lower-case initials into capitals.
constexpr TermPair gta_fivem_aliases[] = {
    {"lspd", "LSPD"}, {"bcso", "BCSO"}, {"ems", "EMS"}, {"fib", "FIB"},
    {"lejyon", "Legion Square"},
};

}  // namespace

// Moving a row changes results: "Ash" is in the first and fourth rosters, so Rainbow Six keeps it
// over Apex, and "Viper" goes to Valorant before Dota. The spans only point at the arrays above,
// which have static storage, so nothing is copied and the views stay valid for the whole run.
// Adding a game means raising 13 here and in the header: too many rows do not compile, but too few
// would leave a roster with an empty name and empty spans.
const std::array<GameRoster, 13> GAME_ROSTERS = {{
    {"Rainbow Six Siege", rainbow_six_characters, rainbow_six_ranks, rainbow_six_aliases},
    {"Valorant", valorant_characters, valorant_ranks, valorant_aliases},
    {"Counter-Strike 2", counter_strike_characters, counter_strike_ranks, counter_strike_aliases},
    {"Apex Legends", apex_characters, apex_ranks, apex_aliases},
    {"League of Legends", league_characters, league_ranks, league_aliases},
    {"Overwatch 2 / Marvel Rivals", overwatch_rivals_characters, overwatch_rivals_ranks, overwatch_rivals_aliases},
    {"Dota 2", dota_characters, dota_ranks, dota_aliases},
    {"Call of Duty / Warzone", call_of_duty_characters, call_of_duty_ranks, call_of_duty_aliases},
    {"Fortnite", fortnite_characters, fortnite_ranks, fortnite_aliases},
    {"PUBG", pubg_characters, pubg_ranks, pubg_aliases},
    {"Escape from Tarkov", tarkov_characters, tarkov_ranks, tarkov_aliases},
    {"Rust", rust_characters, std::span<const RankPair>{}, rust_aliases},
    {"GTA V / FiveM RP", gta_fivem_characters, gta_fivem_ranks, gta_fivem_aliases},
}};

namespace detail {

// Each value must equal a GameRoster::game string byte for byte, or the key found here would
// select no roster. Lower-cased full names are listed beside the short ones, so "dota 2" and
// "dota" both reach "Dota 2". Input has to be lower-cased first: "CS2" does not equal "cs2". The
// rows are grouped by game and not sorted, which rules out a binary search. As with the rosters, a
// size larger than the row count would silently add blank pairs.
const std::array<TermPair, 35> GAME_ALIASES = {{
    {"rainbow six siege", "Rainbow Six Siege"}, {"r6", "Rainbow Six Siege"},
    {"r6 siege", "Rainbow Six Siege"}, {"siege", "Rainbow Six Siege"}, {"valorant", "Valorant"},
    {"valo", "Valorant"}, {"counter-strike 2", "Counter-Strike 2"},
    {"counter-strike 2 (cs2)", "Counter-Strike 2"}, {"cs2", "Counter-Strike 2"},
    {"cs:go", "Counter-Strike 2"}, {"csgo", "Counter-Strike 2"}, {"apex legends", "Apex Legends"},
    {"apex", "Apex Legends"}, {"league of legends", "League of Legends"},
    {"lol", "League of Legends"}, {"overwatch 2 / marvel rivals", "Overwatch 2 / Marvel Rivals"},
    {"overwatch 2", "Overwatch 2 / Marvel Rivals"}, {"overwatch", "Overwatch 2 / Marvel Rivals"},
    {"ow2", "Overwatch 2 / Marvel Rivals"}, {"marvel rivals", "Overwatch 2 / Marvel Rivals"},
    {"dota 2", "Dota 2"}, {"dota", "Dota 2"}, {"call of duty / warzone", "Call of Duty / Warzone"},
    {"warzone", "Call of Duty / Warzone"}, {"cod", "Call of Duty / Warzone"},
    {"fortnite", "Fortnite"}, {"pubg", "PUBG"}, {"escape from tarkov", "Escape from Tarkov"},
    {"tarkov", "Escape from Tarkov"}, {"eft", "Escape from Tarkov"}, {"rust", "Rust"},
    {"gta v / fivem rp", "GTA V / FiveM RP"}, {"fivem", "GTA V / FiveM RP"},
    {"gta v", "GTA V / FiveM RP"}, {"gta 5", "GTA V / FiveM RP"},
}};

// Turkish suffixes change the meaning, so keys must match as whole words: "pikle" is "peek", but
// "pikleme" is "don't peek", and a prefix match would turn a warning into its opposite. Likewise
// "raşla" is the command "rush" and "raşlıyor" the ongoing "rushing". "spawn pik" contains "pik"
// and has its own meaning, so the longer phrase must win where both fit. Some values carry an
// explanation in brackets, as in "swing (wide peek)", which becomes part of the text wherever the
// value is inserted.
const std::array<TermPair, 64> UNIVERSAL_TACTICAL_ALIASES = {{
    {"spawn pik", "spawn peek (enemy peeking spawn)"},
    {"spavn pik", "spawn peek (enemy peeking spawn)"},
    {"spawn peek", "spawn peek (enemy peeking spawn)"}, {"pik", "peek"}, {"pikle", "peek"},
    {"pikleme", "don't peek"}, {"pikliyor", "peeking"}, {"pikiyor", "peeking"},
    {"pik atıyor", "peeking"}, {"ranaut", "runout (defender running outside)"},
    {"runout", "runout (defender running outside)"},
    {"ran aut", "runout (defender running outside)"}, {"romır", "roamer"}, {"roamer", "roamer"},
    {"pilant", "planting"}, {"plantlıyor", "planting"}, {"difüz", "defusing"},
    {"difyuz", "defusing"}, {"defüz", "defusing"}, {"heç", "hatch"}, {"filenk", "flank"},
    {"flenk", "flank"}, {"kılaç", "clutch"}, {"klaç", "clutch"}, {"sving", "swing (wide peek)"},
    {"siving", "swing (wide peek)"}, {"prifayır", "prefire"}, {"prefayır", "prefire"},
    {"volbeng", "wallbang"}, {"valbeng", "wallbang"}, {"roteyt", "rotate"},
    {"raşlıyor", "rushing"}, {"rushlıyor", "rushing"}, {"raşla", "rush"}, {"puşla", "push"},
    {"puşluyor", "pushing"}, {"beytle", "bait"}, {"beytliyor", "baiting"},
    {"treydle", "trade kill"}, {"treyd", "trade kill"}, {"krek", "cracked (shield broken)"},
    {"kırak", "cracked (shield broken)"}, {"volhek", "wallhack"}, {"valhek", "wallhack"},
    {"eymbot", "aimbot"}, {"çitır", "cheater"}, {"smörf", "smurf"}, {"reinfors", "reinforce wall"},
    {"reinforse", "reinforce wall"}, {"impakt", "impact grenade"}, {"neyd", "frag grenade"},
    {"moli", "molotov"}, {"spayk", "spike"}, {"van tep", "one tap"}, {"vantep", "one tap"},
    {"lörk", "lurk"}, {"lörkır", "lurker"}, {"enkır", "anchor"}, {"vört", "vertical play"},
    {"vertikal", "vertical play"}, {"dronla", "drone it"}, {"dronluyor", "droning"},
    {"pingle", "ping it"}, {"kolsuz", "potato aim / bad aim"},
}};

// Sorted by code point (which is UTF-8 byte order), so membership is a binary search.
const std::array<std::string_view, 302> COMMON_STOPWORDS = {
    "adam", "alan", "all", "alt", "ama", "amk", "amınakoyim", "and", "are", "arkada", "arkadaş",
    "arkanda", "artık", "at", "ateş", "aynı", "az", "aşağı", "back", "bad", "bak", "bana", "bas",
    "başka", "bekle", "ben", "bende", "beni", "benim", "beş", "bir", "biri", "birlikte", "biz",
    "bize", "bizi", "bizim", "boş", "bro", "bu", "buna", "bunu", "burada", "buraya", "but",
    "büyük", "can", "canı", "come", "da", "daha", "de", "dead", "demek", "değil", "did", "diye",
    "doktor", "dolu", "don't", "door", "dostum", "down", "doğru", "dur", "duvar", "düşman", "eger",
    "ekip", "en", "enemy", "erkek", "et", "etmez", "ev", "evet", "eğer", "falan", "fena", "for",
    "from", "fuck", "fucking", "game", "gel", "geldi", "geliyor", "geri", "get", "gibi", "git",
    "gitti", "go", "good", "guy", "guys", "gördüm", "göre", "güzel", "hadi", "hangi", "harita",
    "have", "hayır", "hazır", "he", "help", "hemen", "hep", "hepsi", "her", "here", "herkes",
    "him", "his", "hiç", "hold", "how", "iki", "ile", "ileri", "in", "indi", "is", "it", "iyi",
    "için", "içinde", "just", "kadar", "kaldı", "kaldır", "kanka", "kapı", "kapıda", "karşı",
    "kesin", "kill", "kişi", "kral", "kötü", "kısa", "kız", "lan", "lazım", "left", "like", "look",
    "low", "man", "maç", "me", "merdiven", "mi", "mid", "mu", "my", "mü", "mı", "nasıl", "ne",
    "neden", "need", "nerede", "nereye", "new", "nice", "no", "normal", "not", "now", "o", "oda",
    "odada", "off", "ok", "ol", "olan", "oldu", "olsun", "olur", "on", "ona", "one", "only", "onu",
    "or", "oraya", "orta", "ortada", "out", "over", "oyun", "para", "peek", "pencere", "piç",
    "plant", "play", "push", "pusu", "rahat", "rakip", "right", "run", "safe", "sana", "sanki",
    "sağ", "sağda", "sağdan", "sen", "seni", "senin", "ses", "sessiz", "she", "shit", "shoot",
    "shot", "side", "site", "siz", "size", "so", "sol", "solda", "solunda", "son", "sonra", "su",
    "takım", "tam", "tamam", "taraf", "tek", "tepe", "that", "the", "them", "there", "they",
    "this", "to", "top", "tut", "tutuyor", "two", "up", "us", "use", "uzun", "var", "ve", "very",
    "veya", "vur", "vurdu", "vurdum", "wait", "watch", "we", "what", "when", "where", "who", "why",
    "with", "ya", "yakın", "yalnız", "yan", "yanda", "yap", "yapma", "yardım", "yavaş", "yeni",
    "yer", "yeter", "yine", "yok", "you", "your", "yukarı", "zaman", "zaten", "çok", "çık", "öbür",
    "öldü", "önce", "önünde", "öyle", "üst", "üstte", "üç", "şaka", "şey", "şimdi", "şu", "şunu",
};

}  // namespace detail
}  // namespace qv::match_lexicon

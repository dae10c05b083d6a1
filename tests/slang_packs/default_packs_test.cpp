// The shipped packs: reviewed, active, two-way, short chat lines; each catches its own phrases
// written with other case and punctuation and leaves ordinary chat alone, in both directions.
#include <gtest/gtest.h>

#include <map>

#include "common/unicode.h"
#include "slang_packs/jargon_match.h"
#include "slang_packs/jargon_packs.h"

namespace sp = qv::slang_packs;

namespace {

// Negatives for the tr-to-target direction: a hit on one of these sentences is a false positive,
// and one hit among the twenty would already make the rate 5.0 instead of the required 0.0. Their
// number also ends up in the text searched for in the reviewer notes, so adding or removing a
// sentence means updating the notes in the pack files too.
const std::vector<std::string> kTurkishChat = {
    "bu harita çok büyük",       "kim ön tarafa gidiyor",   "bence sağdan girelim",     "bu turu kaybettik",
    "yarın yine oynar mıyız",    "mikrofonum bozuk galiba", "ekipmanı kim aldı",        "skor kaç oldu",
    "bugün çok yorgunum",        "sen hangi karakteri seçtin", "oyun çok kasıyor",      "ping çok yüksek",
    "birazdan çıkmam lazım",     "kamera nerede",           "bu silah çok güçlü",       "ne zaman başlıyoruz",
    "ben mola vereceğim",        "hepsi orta tarafta",      "takımı değiştirelim mi",   "bu oyunu seviyorum",
};

// The same kind of negatives for the way back, keyed by the pack's target language. A shipped pack
// whose target language has no entry here stops the test, so a new pack needs its own chat lines.
// These sentence counts are quoted in the notes as well.
const std::map<std::string, std::vector<std::string>> kChat = {
    {"de", {"wer hat die kamera zerstört", "ich spiele heute nur zwei runden", "mein mikrofon ist kaputt",
            "die karte ist zu groß", "wir haben die runde verloren", "welche waffe nimmst du",
            "das spiel ruckelt total", "mein ping ist sehr hoch", "ich muss gleich los", "wo ist die kamera",
            "spielen wir morgen wieder", "die gegner campen oben", "ich gehe durch die mitte", "das war knapp",
            "wer hat das gadget", "lasst uns die taktik ändern", "ich brauche eine pause",
            "die bombe ist im keller", "hat jemand ein headset", "ich bin gleich wieder da"}},
    {"ru", {"кто сломал камеру", "сегодня играю только две катки", "у меня сломался микрофон",
            "карта слишком большая", "мы проиграли раунд", "какое оружие ты берёшь", "игра сильно лагает",
            "у меня высокий пинг", "мне скоро уходить", "где камера", "завтра снова играем",
            "враги сидят наверху", "я иду через центр", "это было близко", "у кого гаджет",
            "давайте сменим тактику", "мне нужен перерыв", "бомба в подвале", "у кого есть гарнитура",
            "я сейчас вернусь"}},
    {"fr", {"qui a cassé la caméra", "je joue seulement deux parties ce soir", "mon micro ne marche pas",
            "la carte est trop grande", "on a perdu la manche", "quelle arme tu prends", "le jeu rame beaucoup",
            "mon ping est très élevé", "je dois partir bientôt", "où est la caméra", "on rejoue demain",
            "les ennemis campent en haut", "je passe par le milieu", "c'était serré", "qui a le gadget",
            "changeons de tactique", "j'ai besoin d'une pause", "la bombe est au sous-sol",
            "quelqu'un a un casque", "je reviens tout de suite"}},
    {"es", {"quién rompió la cámara", "hoy solo juego dos partidas", "mi micrófono no funciona",
            "el mapa es muy grande", "perdimos la ronda", "qué arma llevas", "el juego va muy lento",
            "tengo mucho ping", "me tengo que ir pronto", "dónde está la cámara", "jugamos mañana otra vez",
            "los enemigos están arriba", "voy por el centro", "eso estuvo cerca", "quién tiene el gadget",
            "cambiemos de táctica", "necesito un descanso", "la bomba está en el sótano",
            "alguien tiene auriculares", "ahora vuelvo"}},
};

// Expects at least one byte: on an empty string the second substr() would start past the end and
// throw.
std::string capitalised(const std::string& s) {
  // Upper-case the first code point only.
  size_t first = 1;
  while (first < s.size() && (static_cast<unsigned char>(s[first]) & 0xC0) == 0x80) ++first;
  // The loop above steps over UTF-8 continuation bytes (10xxxxxx), so a two-byte letter such as
  // "ö" gives first = 2 and is upper-cased whole. Cutting after one byte would hand py_upper()
  // half a character.
  return qv::py_upper(s.substr(0, first)) + s.substr(first);
}

// Each phrase written other ways: shouted, capitalised with punctuation, padded. Shouting is
// left out where the default case mapping cannot undo it ("ı" upper-cases to "I", which
// lower-cases to "i"): the matcher knows no Turkish casing.
std::vector<std::string> variants_of(const std::vector<std::string>& phrases) {
  // Holds two or three entries per phrase, depending on whether the shouted form is usable. For 25
  // phrases that is 50 to 75 positives, which is why the test reads the total from the result
  // instead of computing it.
  std::vector<std::string> out;
  for (const auto& p : phrases) {
    const std::string shouted = qv::py_upper(p);
    // Comparing normalised forms decides it per phrase: "ışık" is shouted as "IŞIK", which
    // normalises to "işik" and differs from the phrase, so that variant is dropped. The added "!!"
    // has to vanish in normalisation.
    if (sp::normalize_jargon_text(shouted) == sp::normalize_jargon_text(p)) out.push_back(shouted + "!!");
    out.push_back(capitalised(p) + "?");
    out.push_back("  ..." + p + ", ");
  }
  return out;
}

}  // namespace

// Runs the beta evaluation of the matcher on the shipped files themselves, so editing a phrase, a
// chat line or a note can fail it.
TEST(DefaultPacks, ShapeAndBetaFiguresBothWays) {
  const std::filesystem::path dir = std::filesystem::path(QV_SOURCE_DIR) / "jargon_packs";
  const auto statuses = sp::list_jargon_pack_statuses(dir);
  const auto active = sp::load_active_jargon_packs(dir);
  // A pack added to or removed from the folder needs this number changed.
  ASSERT_EQ(statuses.size(), 4u);
  for (const auto& s : statuses) {
    SCOPED_TRACE(s.file);
    EXPECT_EQ(s.source_lang, "tr");
    EXPECT_NE(s.target_lang, "en");  // a tr-en pack would replace the swear table of the lookup
    EXPECT_EQ(s.file, "tr_" + s.target_lang + ".json");
    EXPECT_TRUE(s.active_loaded);
    EXPECT_TRUE(s.native_reviewed);
    EXPECT_TRUE(s.bidirectional);
    EXPECT_GE(s.phrase_count, 25);
    EXPECT_LE(s.phrase_count, 40);
    ASSERT_TRUE(kChat.count(s.target_lang));

    // at() throws when a direction was not loaded, which fails the test at once; the reverse key
    // exists because the pack is two-way.
    const auto& forward = active.at({"tr", s.target_lang});
    const auto& reverse = active.at({s.target_lang, "tr"});
    // phrase_count includes malformed entries while the loader drops them, so equal numbers show
    // that no entry was lost on loading.
    EXPECT_EQ(static_cast<int64_t>(forward.size()), s.phrase_count);
    std::vector<std::string> sources, targets;
    // The second half of a pair is the source phrase of the reverse direction, so both lists of
    // positives come from the forward pairs.
    for (const auto& [a, b] : forward) {
      sources.push_back(a);
      targets.push_back(b);
    }
    // No threshold is passed, so the figures hold for the default one.
    const auto there = sp::evaluate_jargon_pack_beta(forward, variants_of(sources), kTurkishChat);
    const auto back = sp::evaluate_jargon_pack_beta(reverse, variants_of(targets), kChat.at(s.target_lang));
    // Exact comparison works here because 100.0 and 0.0 are what full and zero counts give, with
    // no rounding involved.
    for (const auto* r : {&there, &back}) {
      EXPECT_EQ(r->hit_rate_pct, 100.0);
      EXPECT_EQ(r->fp_rate_pct, 0.0);
      // The streamed front() is evaluated only when the expectation fails, that is when the sample
      // has an element.
      EXPECT_TRUE(r->missed_sample.empty()) << r->missed_sample.front();
      EXPECT_TRUE(r->fp_sample.empty()) << r->fp_sample.front().sentence;
    }
    // The note quotes these very figures.
    const std::string figures = "tr>" + s.target_lang + " 100.0 % of " + std::to_string(there.positive_total) +
                                ", 0.0 % of " + std::to_string(there.negative_total) + "; " + s.target_lang +
                                ">tr 100.0 % of " + std::to_string(back.positive_total) + ", 0.0 % of " +
                                std::to_string(back.negative_total);
    // The rates are fixed text since they were checked above; the totals are filled in. With 30
    // phrases that all keep their shouted form, a German note would have to contain "tr>de 100.0 %
    // of 90, 0.0 % of 20; " followed by the same for de>tr.
    EXPECT_NE(s.reviewer_note.find(figures), std::string::npos) << s.reviewer_note << "\nwants: " << figures;
  }
}

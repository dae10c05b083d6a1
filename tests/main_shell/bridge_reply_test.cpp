// The shared answers of the page-callable methods: their exact entries, in order.
#include "main_shell/bridge_reply.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "main_shell/bridge_detail.h"

namespace ms = qv::main_shell;
using qv::json;

namespace {

TEST(BridgeReply, SharedAnswersWordForWord) {
  const struct {
    json reply;
    const char* text;
  } cases[] = {
      {ms::reply_ok(), R"({"ok":true})"},
      {ms::reply_ok(json{{"online", false}, {"snapshot", {{"authed", true}}}}), R"({"ok":true,"online":false,"snapshot":{"authed":true}})"},
      {ms::reply_fail("Talep gönderilemedi."), R"({"ok":false,"error":"Talep gönderilemedi."})"},
      {ms::reply_fail_silent(), R"({"ok":false})"},
      {ms::refuse_signed_out(), R"({"ok":false,"error":"Önce giriş yapın."})"},
      {ms::refuse_upgrade_required(), R"({"ok":false,"error":"Zorunlu güncelleme gerekli."})"},
      {ms::refuse_voice_consent(),
       R"({"ok":false,"requires_voice_consent":true,"error":"Mikrofon ve ses işleme rızası gerekli."})"},
      {ms::refuse_killed("kapalı"), R"({"ok":false,"killed":true,"error":"kapalı"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.dump(-1, ' ', false), c.text);
  // Extra entries are merged beside "ok", which needs an object. An array has no keys to merge and
  // is refused with an exception.
  EXPECT_THROW(ms::reply_ok(json::array()), std::invalid_argument);
}

// Refusals name the game with their own fallback; the settings code falls back to the default game.
TEST(BridgeReply, SelectedGameName) {
  EXPECT_EQ(ms::detail::selected_game(json{{"game_profile", "Valorant"}}, "Seçili oyun"), "Valorant");
  // An empty string, null, a missing key and a config that is not an object at all are treated
  // alike: the caller's fallback is returned and nothing throws.
  EXPECT_EQ(ms::detail::selected_game(json{{"game_profile", ""}}, "Seçili oyun"), "Seçili oyun");
  EXPECT_EQ(ms::detail::selected_game(json{{"game_profile", nullptr}}, "Seçili oyun"), "Seçili oyun");
  EXPECT_EQ(ms::detail::selected_game(json::object(), "Seçili oyun"), "Seçili oyun");
  EXPECT_EQ(ms::detail::selected_game(json(nullptr), "Seçili oyun"), "Seçili oyun");
  // Without a second argument the fallback is the default game. A value of the wrong type, here
  // false, counts as no selection.
  EXPECT_EQ(ms::detail::selected_game(json{{"game_profile", false}}), "Rainbow Six Siege");
  EXPECT_EQ(ms::detail::selected_game(json{{"game_profile", "Valorant"}}), "Valorant");
}

}  // namespace

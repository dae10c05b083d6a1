// The page's provider-key buttons over the real credential store on the test Secret Service:
// the store's own refusals reach the page as text, a good key shows in the next snapshot, and a
// refused delete fails the call without a snapshot.
#include <gtest/gtest.h>

#include <string>

#include "common/crypto.h"
#include "main_shell/bridge.h"
#include "main_shell/page_script.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_credman.h"
#include "support/recording_page_window.h"
#include "support/services.h"

namespace ms = qv::main_shell;
using qv::json;

namespace {

// Saves and deletes provider keys through the bridge and checks the result in the reply, in the
// store itself and in the byok_status of the scripts sent to the page. Each test has a random
// namespace, so it sees no keys of another, and the teardown clears both providers in it. The
// service check comes before the bridge is made, which is why the teardown allows for a null
// bridge.
class KeyButtons : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_SERVICE("keyring");
    auto o = home.options();
    o.cred_store = store;
    bridge = home.make(std::move(o));
    bridge->attach_window(window);
  }
  void TearDown() override {
    if (bridge) bridge->shutdown();
    for (const char* p : {"openai", "groq"}) qv::test::secret_tool_clear(ns + ":" + p);
  }
  // The byok_status of every snapshot the page got so far.
  std::vector<json> statuses() {
    std::vector<json> out;
    for (const std::string& s : window->scripts()) {
      const std::string prefix = "window.__qvSyncState && window.__qvSyncState(";
      if (s.rfind(prefix, 0) != 0) continue;
      // What is left between the prefix and the closing two characters, ");", is the JSON
      // argument.
      out.push_back(json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 2))["byok_status"]);
    }
    return out;
  }

  // Declared before the store, which is built from it.
  const std::string ns = "QV_Test_" + qv::hex_lower(qv::random_bytes(6));
  std::shared_ptr<qv::own_keys::WindowsCredentialStore> store = std::make_shared<qv::own_keys::WindowsCredentialStore>(ns);
  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

TEST_F(KeyButtons, TheStoresRefusalsAreAnsweredAndAGoodKeyShowsInTheSnapshot) {
  // The blank key is reported even though the provider is unsupported too, so the key is checked
  // first.
  EXPECT_EQ(bridge->save_api_key("azure", "  "), json({{"ok", false}, {"error", "Kaydedilecek API anahtarı boş olamaz."}}));
  // The error repeats the provider as typed, spaces and capital included.
  EXPECT_EQ(bridge->save_api_key(" Azure ", "sk-1"),
            json({{"ok", false}, {"error", "Desteklenmeyen BYOK sağlayıcısı:  Azure "}}));
  EXPECT_TRUE(statuses().empty()) << "no snapshot for a refused key";

  EXPECT_EQ(bridge->save_api_key(" OpenAI ", " sk-test-1 "), json({{"ok", true}}));
  EXPECT_EQ(store->load_api_key("openai"), "sk-test-1");
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_EQ(statuses().back(), json({{"groq", false}, {"openai", true}}));
  for (const std::string& s : window->scripts()) EXPECT_EQ(s.find("sk-test-1"), std::string::npos);
}

TEST_F(KeyButtons, DeleteAnswersOkWithOrWithoutAKeyAndARefusedProviderFailsTheCall) {
  store->save_api_key("groq", "gsk-1");
  // Deleting a key that was never stored still pushes a snapshot: the first of the two below, with
  // groq still true.
  EXPECT_EQ(bridge->delete_api_key("openai"), json({{"ok", true}}));  // none stored
  EXPECT_EQ(bridge->delete_api_key("GROQ"), json({{"ok", true}}));
  EXPECT_FALSE(store->has_api_key("groq"));
  EXPECT_EQ(statuses(), (std::vector<json>{{{"groq", true}, {"openai", false}}, {{"groq", false}, {"openai", false}}}));
  EXPECT_THROW(bridge->delete_api_key("azure"), std::invalid_argument);
  EXPECT_EQ(statuses().size(), 2u);
}

}  // namespace

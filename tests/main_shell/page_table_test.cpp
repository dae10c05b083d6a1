// The page's table of the bridge: exactly the listed methods in class order, argument checks
// and defaults by kind, and answers of the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "main_shell/bridge.h"
#include "main_shell/page_methods.h"
#include "support/fake_bridge_ports.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
using qv::json;
using P = qv::test::BridgeTestPeer;

namespace {

// Checks the list of methods the page may call at three levels: its contents, the binding of JSON
// arguments to parameters, and the handlers a live bridge gives out. The first two tests need no
// bridge: they use page_methods() and bind_page_args directly, with helpers that find a method by
// name and turn a refusal into text. The fixture then builds a bridge with a recording window, and
// its tests call the handlers with JSON arrays.
const ms::PageMethod& method(std::string_view name) {
  for (const auto& m : ms::page_methods()) {
    if (m.name == name) return m;
  }
  throw std::out_of_range(std::string(name));
}

// An empty result means the arguments were accepted. Only std::invalid_argument counts as a
// refusal; another exception type escapes and fails the test.
std::string refusal_of(const ms::PageMethod& m, const json& args) {
  try {
    ms::bind_page_args(m, args);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(PageMethods, TheListInClassOrder) {
  const auto& methods = ms::page_methods();
  // An assertion, because the fixed indexes below would read past the end of a shorter list.
  // Adding or moving a method means updating this count and the positions.
  ASSERT_EQ(methods.size(), 59u);
  EXPECT_EQ(methods.front().name, "on_ui_ready");
  EXPECT_EQ(methods[6].name, "register");
  EXPECT_EQ(methods[21].name, "save_config");
  EXPECT_EQ(methods.back().name, "shutdown");
  for (const auto& m : methods) {
    EXPECT_NE(m.name.front(), '_') << m.name;
    EXPECT_NE(m.name, "attach_window");
    bool seen_default = false;
    for (const auto& p : m.params) {
      // A null default_json marks a required parameter. Arguments bind by position, so a required
      // parameter behind a default would make that default unusable.
      if (p.default_json) {
        seen_default = true;
        EXPECT_TRUE(json::accept(p.default_json)) << m.name << "." << p.name;
      } else {
        EXPECT_FALSE(seen_default) << m.name << ": a required parameter after a default";
      }
    }
  }
}

TEST(PageMethods, ArgumentsByKindWithDefaults) {
  struct Case {
    const char* method;
    const char* args;
    const char* bound;  // JSON list, or null when refused
  } cases[] = {
      {"login", R"(["a@b.c", "pw"])", R"(["a@b.c", "pw", true])"},
      {"login", R"(["a@b.c", null, 0])", R"(["a@b.c", "", false])"},
      {"login", R"(["a@b.c", 5])", nullptr},
      {"login", R"(["a@b.c"])", nullptr},
      {"login", R"(["a", "b", true, 1])", nullptr},
      {"register", R"(["e", "p"])", R"(["e", "p", "", "", false, false, false, false])"},
      {"register", R"(["e", "p", "nick", "", "yes"])", R"(["e", "p", "nick", "", true, false, false, false])"},
      {"unlock_advanced_suite", "[]", "[null]"},
      {"unlock_advanced_suite", R"(["auto_chat"])", R"(["auto_chat"])"},
      {"unlock_advanced_suite", "[3]", nullptr},
      {"set_unfiltered_profanity_mode", "[1]", R"([true, "mask"])"},
      {"save_config", R"([{"a": 1}])", R"([{"a": 1}])"},
      {"save_config", R"(["not a map"])", R"(["not a map"])"},  // the method judges it
      {"delete_custom_callout", "[2.5]", "[2.5]"},
      {"trigger_screen_read_now", "[]", "[true]"},
      {"copy_text", "[null]", R"([""])"},
      {"copy_text", "[12]", R"(["12"])"},
      {"copy_text", "[true]", R"(["True"])"},
      {"refresh_all", "[]", "[]"},
      {"refresh_all", "null", "[]"},
      {"refresh_all", "[1]", nullptr},
      {"refresh_all", R"({"a": 1})", nullptr},
  };
  for (const Case& c : cases) {
    const auto& m = method(c.method);
    // A refusal must start with the method's name, as in "login: ". If the arguments are wrongly
    // accepted, refusal_of gives "", the prefix is not found at 0 and the row fails too.
    if (!c.bound) {
      const std::string why = refusal_of(m, json::parse(c.args));
      EXPECT_EQ(why.rfind(std::string(c.method) + ": ", 0), 0u) << c.method << " " << c.args << ": " << why;
      continue;
    }
    const auto bound = ms::bind_page_args(m, json::parse(c.args));
    EXPECT_EQ(json(bound), json::parse(c.bound)) << c.method << " " << c.args;
  }
}

class PageTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // No device scan: its daemon would still be loading sound plugins when the program exits.
    auto o = home.options();
    o.enable_audio_hardware = false;
    bridge = home.make(std::move(o));
    bridge->attach_window(window);
  }
  void TearDown() override { bridge->shutdown(); }
  // Looks the name up in a newly fetched table and returns a copy of its handler; nullptr means
  // the page has no such method.
  qv::webview_host::ApiHandler row(const std::string& name) {
    for (auto& [n, h] : bridge->js_api()) {
      if (n == name) return h;
    }
    return nullptr;
  }

  qv::test::BridgeTestHome home;
  std::shared_ptr<ms::DesktopWebViewBridge> bridge;
  std::shared_ptr<qv::test::RecordingPageWindow> window = std::make_shared<qv::test::RecordingPageWindow>();
};

TEST_F(PageTable, RowsFollowTheListAndCallTheMethods) {
  const auto table = bridge->js_api();
  ASSERT_EQ(table.size(), ms::page_methods().size());
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].first, ms::page_methods()[i].name);
  EXPECT_EQ(row("attach_window"), nullptr);
  EXPECT_EQ(row("_snapshot"), nullptr);

  EXPECT_EQ(row("save_config")(json::array({json{{"target_lang", "de"}}})), json({{"ok", true}}));
  // Reading the stored configuration shows that the row reached the method and did not merely
  // answer ok.
  EXPECT_EQ((*P::config_data(*bridge).get())["target_lang"], "de");
  EXPECT_EQ(row("on_ui_ready")(json::array()), json({{"ok", true}}));
  // Two refusals from different places: the extra argument fails in binding, while the string
  // passes binding (see the table above) and is rejected by save_config itself.
  EXPECT_THROW(row("save_config")(json::array({json::object(), 1})), std::invalid_argument);
  EXPECT_THROW(row("save_config")(json::array({"not a map"})), std::invalid_argument);

  EXPECT_EQ(row("add_custom_callout")(json::array({"merhaba", "hello"}))["custom_count"], 1);
  // The page's "register" reaches register_account (nothing listens at the server address).
  EXPECT_EQ(row("register")(json::array({"e", "p"})), json({{"ok", false}, {"error", "Kayıt isteği gönderilemedi."}}));
  // Must stay behind the other calls, since on_ui_ready answers ok false from here on. TearDown
  // then shuts the same bridge down a second time.
  EXPECT_EQ(row("shutdown")(json::array()), json(nullptr));
  EXPECT_EQ(row("on_ui_ready")(json::array()), json({{"ok", false}}));
}

TEST_F(PageTable, RowsDoNotKeepTheBridgeAlive) {
  const auto table = bridge->js_api();
  bridge->shutdown();
  // Drops the fixture's reference while the table is still held. A handler owning the bridge would
  // keep it alive, and the call below would not throw.
  bridge.reset();
  bridge = home.make();  // for TearDown
  // Row 0 is on_ui_ready. Refused arguments would raise std::invalid_argument, which is no
  // std::runtime_error, so this can only pass for another reason than the arguments.
  EXPECT_THROW(table[0].second(json::array()), std::runtime_error);
}

}  // namespace

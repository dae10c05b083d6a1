// The entry function with a recording host: the settings it passes, its order of steps and
// its failure table.
#include "main_shell/launch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "main_shell/tables.h"
#include "support/recording_page_window.h"

namespace ms = qv::main_shell;
namespace wh = qv::webview_host;

namespace {

// Runs the launch function against doubles that write each step into one shared list of strings,
// so a test can compare the whole order of a launch at once. Fixture owns that list and the host,
// and fills LaunchDeps with lambdas that read the fixture when the launch calls them. A test
// therefore sets flags, page text or a replacement lambda first, launches, and then reads the
// journal and the settings the host kept. The last three tests leave the doubles aside and check
// the sealed page loader and the language tables directly.
struct Journal {
  std::vector<std::string> steps;
  void add(const std::string& s) { steps.push_back(s); }
};

class RecordingBridge : public ms::PageBridge {
 public:
  RecordingBridge(Journal& j, bool shutdown_throws) : j_(j), shutdown_throws_(shutdown_throws) {}
  // One entry is enough for the order test to see that the bridge's own table reaches the window
  // settings.
  wh::ApiTable js_api() override { return {{"ping", [](const wh::json&) { return wh::json(true); }}}; }
  void attach_window(std::shared_ptr<wh::ScriptSink>) override { j_.add("attach"); }
  void shutdown() override {
    // Logged before the throw, so a shutdown that fails still counts as a step that was reached.
    j_.add("shutdown");
    if (shutdown_throws_) throw std::runtime_error("shutdown failed");
  }

 private:
  Journal& j_;
  bool shutdown_throws_;
};

class RecordingHost : public ms::WebviewAppHost {
 public:
  explicit RecordingHost(Journal& j) : j_(j) {}
  std::shared_ptr<wh::ScriptSink> create_window(wh::WindowSettings s) override {
    j_.add("create");
    // Kept before the possible throw and outside the returned window, so a test can read the
    // settings once the launch has ended.
    settings = std::move(s);
    if (create_throws) throw std::runtime_error("create failed");
    return std::make_shared<qv::test::RecordingPageWindow>();
  }
  void start(const ms::StartSettings& s) override {
    j_.add("start");
    start_settings = s;
    if (start_throws) throw std::runtime_error("start failed");
  }
  // With false here, the launch has to leave the icon unset even when the icon file exists.
  bool start_takes_icon() const override { return takes_icon; }

  wh::WindowSettings settings;
  ms::StartSettings start_settings;
  bool create_throws = false, start_throws = false, takes_icon = true;

 private:
  Journal& j_;
};

struct Fixture {
  // Must stay above host: members are built in declaration order, and host stores a reference to
  // the journal.
  Journal journal;
  RecordingHost host{journal};
  ms::LaunchDeps deps;
  bool shutdown_throws = false;
  std::string page;
  std::filesystem::path root;

  Fixture() {
    // The process id keeps test processes that run side by side apart. Fixtures in one process
    // share the same folder, so only one may be alive at a time.
    root = std::filesystem::temp_directory_path() / ("qv-launch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    // The lambdas capture this, so a Fixture must stay where it was built; a copy would still
    // write to the first one's journal.
    deps.acquire_guard = [this] {
      journal.add("acquire");
      // Any recognisable value will do: "release 42" in the journal then proves that the acquired
      // guard is the one given back.
      return ms::SingleInstanceGuard{42};
    };
    deps.focus_existing_window = [this](const std::string& t) {
      journal.add("focus " + t);
      return true;
    };
    // An empty guard would be logged as "release 0", which keeps it distinct from the held one.
    deps.release_guard = [this](ms::SingleInstanceGuard g) { journal.add("release " + std::to_string(g.value_or(0))); };
    deps.make_bridge = [this](const std::string& url) -> std::shared_ptr<ms::PageBridge> {
      journal.add("bridge " + url);
      // The flag is read when the launch asks for the bridge, so a test may set shutdown_throws
      // after building the fixture.
      return std::make_shared<RecordingBridge>(journal, shutdown_throws);
    };
    deps.load_ui_html = [this] { return page; };
    deps.host = &host;
    deps.project_root = root.string();
    // Only root itself is created, so this path names a file that does not exist.
    deps.default_ui_html_path = (root / "ui" / "desktop_ui.html").string();
  }
  // Clears the icon file or folder as well, so that the next fixture in the same process starts
  // without one.
  ~Fixture() { std::filesystem::remove_all(root); }
};

TEST(LaunchWebviewApp, PassesTheWindowSettingsAndRunsStepsInOrder) {
  Fixture f;
  ms::launch_webview_app_with("https://srv.example", f.deps);
  // The bridge comes before the window because the window settings carry its table, and attach
  // comes after create because it needs the window. The guard goes last, after shutdown.
  EXPECT_EQ(f.journal.steps, (std::vector<std::string>{"acquire", "bridge https://srv.example", "create", "attach",
                                                        "start", "shutdown", "release 42"}));
  const auto& s = f.host.settings;
  EXPECT_EQ(s.title, "QV Parlivo");
  EXPECT_EQ(s.width, 1140);
  EXPECT_EQ(s.height, 760);
  EXPECT_EQ(s.min_size, (std::pair<int, int>{960, 660}));
  EXPECT_TRUE(s.frameless);
  EXPECT_EQ(s.background_color, "#080b10");
  ASSERT_EQ(s.js_api.size(), 1u);
  EXPECT_FALSE(s.html.has_value());
  EXPECT_EQ(s.url, f.deps.default_ui_html_path);  // no page text: the page file, existing or not
  EXPECT_FALSE(f.host.start_settings.debug);
  EXPECT_FALSE(f.host.start_settings.icon.has_value());  // no icon file
}

TEST(LaunchWebviewApp, SecondCopyFocusesTheFirstAndBuildsNothing) {
  Fixture f;
  // Replaces the fixture's lambda, so it has to log "acquire" itself. The empty guard stands for a
  // copy that is already running.
  f.deps.acquire_guard = [&] {
    f.journal.add("acquire");
    return ms::SingleInstanceGuard{};
  };
  ms::launch_webview_app_with("", f.deps);
  // The window is looked for by the same title the first copy gives its window. No release
  // follows, as no guard was obtained.
  EXPECT_EQ(f.journal.steps, (std::vector<std::string>{"acquire", "focus QV Parlivo"}));
}

TEST(LaunchWebviewApp, PageTextAndIconChoices) {
  {
    Fixture f;
    f.page = "<html>sealed</html>";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // launch looks for it.
    std::ofstream(f.root / "qv_r6_icon.ico") << "icon";
    ms::launch_webview_app_with("", f.deps);
    EXPECT_EQ(f.host.settings.html, "<html>sealed</html>");
    // Page text and page address exclude each other: with text present, the url stays unset.
    EXPECT_FALSE(f.host.settings.url.has_value());
    EXPECT_EQ(f.host.start_settings.icon, (f.root / "qv_r6_icon.ico").string());
  }
  {
    Fixture f;
    // A throwing loader must not end the launch; it counts as having no page text. The return type
    // is written out because a body that only throws would be deduced as void.
    f.deps.load_ui_html = []() -> std::string { throw std::runtime_error("store broken"); };
    f.host.takes_icon = false;
    std::ofstream(f.root / "qv_r6_icon.ico") << "icon";
    ms::launch_webview_app_with("", f.deps);
    EXPECT_EQ(f.host.settings.url, f.deps.default_ui_html_path);
    EXPECT_FALSE(f.host.start_settings.icon.has_value());
  }
  {
    Fixture f;  // an icon path that is a folder is not an icon file
    std::filesystem::create_directories(f.root / "qv_r6_icon.ico");
    ms::launch_webview_app_with("", f.deps);
    EXPECT_FALSE(f.host.start_settings.icon.has_value());
  }
}

TEST(LaunchWebviewApp, FailureTable) {
  {
    Fixture f;  // create throws: no shutdown, the guard stays held
    f.host.create_throws = true;
    EXPECT_THROW(ms::launch_webview_app_with("", f.deps), std::runtime_error);
    // "bridge " with nothing after it is the empty server address. The list ends at create, so
    // neither attach nor start was reached.
    EXPECT_EQ(f.journal.steps, (std::vector<std::string>{"acquire", "bridge ", "create"}));
  }
  {
    Fixture f;  // start throws: shutdown and release, then its error
    f.host.start_throws = true;
    try {
      ms::launch_webview_app_with("", f.deps);
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "start failed");
    }
    EXPECT_EQ(f.journal.steps.back(), "release 42");
  }
  {
    Fixture f;  // both throw: the guard is released and the later (shutdown) error wins
    f.host.start_throws = true;
    // Takes effect although the fixture is already built, because the bridge is made during the
    // launch.
    f.shutdown_throws = true;
    try {
      ms::launch_webview_app_with("", f.deps);
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "shutdown failed");
    }
    EXPECT_EQ(f.journal.steps.back(), "release 42");
  }
}

TEST(SealedPageLibrary, MissingFailingAndAnsweringLibraries) {
  const std::filesystem::path lib_dir = ms::PROJECT_ROOT();
  // Failure is reported as empty text, not as an exception, both for a missing library and for one
  // that answers with an error.
  EXPECT_EQ(ms::load_sealed_ui_html((lib_dir / "libqv_no_such_library.so").string()), "");
  EXPECT_EQ(ms::load_sealed_ui_html((lib_dir / "libqvtest_sealed_fail.so").string()), "");
  // The two escaped bytes are one UTF-8 letter, which shows that text outside ASCII comes through
  // unchanged.
  EXPECT_EQ(ms::load_sealed_ui_html((lib_dir / "libqvtest_sealed_page.so").string()),
            "<html><body>sealed page \xC5\x9F</body></html>");
  // The real library answers the page it was built with.
  std::ifstream page_file(lib_dir / "ui" / "desktop_ui.html", std::ios::binary);
  // The extra parentheses round the first argument keep this from being read as a function
  // declaration.
  const std::string page((std::istreambuf_iterator<char>(page_file)), std::istreambuf_iterator<char>());
  // Without this check a missing page file would give empty text, which would equal the empty
  // answer of a failed load and let the test pass.
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(ms::load_sealed_ui_html((lib_dir / "libqv_sealed_bundle.so").string()), page);
}

TEST(MainShellTables, LangCodeToLabelRules) {
  // Entries with a missing or empty code drop out. Two entries share "de", and the one with a
  // native label gives the result, not the empty label or the English name. Klingon has neither a
  // native label nor an English name and ends up with its own key.
  const auto options = ms::json::parse(R"({
    "Türkçe": {"code": "tr", "native_label": "Türkçe"},
    "NoCode": {"native_label": "x"},
    "Empty": {"code": "", "native_label": "y"},
    "German": {"code": "de", "native_label": ""},
    "Klingon": {"code": "tlh"},
    "Deutsch2": {"code": "de", "native_label": "Deutsch"}
  })");
  const auto english = ms::json::parse(R"({"de": "German"})");
  EXPECT_EQ(ms::detail::build_lang_code_to_label(options, english),
            ms::json::parse(R"({"tr": "Türkçe", "de": "Deutsch", "tlh": "Klingon"})"));
}

TEST(MainShellTables, ScriptTestsAtRangeEdges) {
  // Pairs the edges of each range with a neighbour outside where one is listed: 0x04FF belongs and
  // 0x0500 does not, 0x4E00 belongs and 0x4DFF does not.
  struct Case {
    char32_t cp;
    bool non_latin;
  } cases[] = {{0x03FF, true}, {0x0370, true}, {0x036F, false}, {0x0400, true}, {0x04FF, true}, {0x0500, false},
               {0x0600, true}, {0x06FF, true}, {0x3040, true}, {0x30FF, true}, {0x3100, false}, {0x4DFF, false},
               {0x4E00, true}, {0x9FFF, true}, {0xAC00, true}, {0xD7AF, true}, {0xD7B0, false}, {U'z', false}};
  // The cast prints the code point as a hex number, so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(ms::detail::is_non_latin_script_char(c.cp), c.non_latin) << std::hex << static_cast<uint32_t>(c.cp);
  // The input is UTF-8 and has to be decoded first: D0 B4 becomes 0x0434, inside 0x0400 to 0x04FF.
  // The match is the last letter, so the search covers more than the start.
  EXPECT_TRUE(ms::detail::NON_LATIN_SCRIPT_RE_search("go \xD0\xB4"));  // "д"
  EXPECT_TRUE(ms::detail::TR_EXCLUSIVE_CHARS_RE_search("kap\xC4\xB1"));  // "ı"
  EXPECT_FALSE(ms::detail::TR_EXCLUSIVE_CHARS_RE_search("kapi \xC3\xBC\xC3\xA7"));  // ü, ç are not exclusive
  // Vector equality compares positions too, so a reordered list fails as well.
  EXPECT_EQ(ms::detail::DEFAULT_QUICK_TARGET_LANGS, (std::vector<std::string>{"en", "de", "ru", "fr", "es", "tr"}));
  // Pins only the count: an entry added or lost fails here, a changed one does not.
  EXPECT_EQ(ms::detail::CLIENT_HALLUCINATION_SUBSTRINGS.size(), 31u);
}

}  // namespace

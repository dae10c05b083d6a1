#pragma once
// One flow of the whole client as a user meets it: the real entry, window, page, bridge,
// hotkeys, audio, overlay and keyring on the test services; only the product's server (and
// providers, where a flow routes them) are fakes. Per flow: a private HOME, LOCALAPPDATA,
// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR (the single-instance guard) and
// QV_QA_LOG_FILE, a client_config.json with the devices of the real listing, a fake game window
// that holds the focus, and after the flow the checks every flow shares (no secret in a file or
// the page, no client thread left 1 s after shutdown).
//
// Make it in the TEST body on the main thread (the test program's main ran XInitThreads and
// main_shell_setup first); run() runs the client there and the flow on a driver thread.
// Include gtest before this header: Xlib's macros break gtest.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/overlay_probe.h"
#include "main_shell/bridge.h"
#include "support/fake_product_server.h"
#include "support/fake_x11_client.h"
#include "support/hotkey_x11_keys.h"
#include "support/page_harness.h"
#include "support/services.h"
#include "ui/page_clicks.h"

namespace qv::test::e2e {

using json = nlohmann::ordered_json;

// Own lines are spoken as this tone, teammates' lines as the other (the fake's tts answers).
inline constexpr double kOwnToneHz = 1000.0;
inline constexpr double kTeammateToneHz = 1600.0;

struct FlowOptions {
  // The session context grants the voice consent, the advanced suite and the adult check.
  bool consents = true;
  // client_config.json entries over the fixture's own (devices, mode "ptt", tr -> en).
  json config = json::object();
  // The game window: its executable and title hold a known game signature.
  bool game = true;
  std::string game_exe = "valorant";
  std::string game_title = "VALORANT";
  // The watchdog closes the window after this long.
  double limit_sec = 150;
  // Runs on the entry's thread right before the client starts, once the harness's own threads
  // (sink primers, watchdog) run: a bench notes them here to tell them from the client's.
  std::function<void()> before_launch;
  // Accounts on the fake: the one the flow signs in with.
  std::string email = "oyuncu@example.com";
  std::string password = "Parola-e2e-1";
};

class E2EClient {
 public:
  explicit E2EClient(FlowOptions options = {});
  ~E2EClient();
  E2EClient(const E2EClient&) = delete;
  E2EClient& operator=(const E2EClient&) = delete;

  // Runs the client on this thread until its window closes; `flow` runs on a driver thread
  // once start-up has finished (hotkeys registered, poll loop running) and ends by closing the
  // window as the page's force close does. Then the shared after-flow checks run (gtest
  // failures). Throws what the flow threw.
  void run(const std::function<void(E2EClient&)>& flow);

  // --- What the flow drives and reads ---------------------------------------------------------
  FakeProductServer& server() { return *server_; }
  PageHarness& page() { return *page_; }  // eval(), calls_of() of the client's own page
  PageHands& hands();                     // XTest clicks on the page, typing, the player's keys
  PlayerKeyboard& keys();                 // the player's key strokes (hooks and grabs see them)
  FakeX11Client& game() { return *game_; }
  const OverlayProbe& overlay() const { return *overlay_; }
  qv::main_shell::DesktopWebViewBridge& bridge() { return *bridge_; }
  const FlowOptions& options() const { return options_; }

  // Gives the X input focus back to the game window (page clicks move it to the page).
  void focus_game();
  // Signs in through the page: the account view, e-mail and password typed (set by script
  // when typing does not arrive), the sign-in button clicked; waits until the page shows the
  // account signed in.
  void sign_in_through_page();
  // Presses the run button (translation view) until the bridge runs (`on`) or not.
  void set_running(bool on);
  // Exports the diagnostics bundle from the support view; answers the files it left in the data
  // folder's "diagnostics" (the after-flow secret check reads them with every other file).
  std::vector<std::string> export_diagnostics_through_page();
  // Plays a WAV into qv_mic_feed (whose monitor the microphone qv_mic records) and waits for its end.
  static bool play_into_mic(const std::string& wav);
  // A WAV of espeak-ng speech in the flow's folder (voice e.g. "tr"), made once per text.
  std::string speech_wav(const std::string& voice, const std::string& text);

  // The index of a sink (output) or source (input) in list_audio_devices_detailed, found by the
  // description its label shows, as a player picks it.
  static std::optional<int> device_index(const std::string& description, bool output);
  // The loopback listing's index of a monitor (the sound server's source index, which
  // loopback_device_index holds) by its source name, e.g. "qv_game.monitor".
  static std::optional<int> loopback_index(const std::string& source_name);

  // Texts that must appear in no file under the flow's HOME nor in the page after the flow
  // (the password and every token the fake issued are always checked).
  void add_secret(const std::string& secret);
  // The QA events of the flow so far ("" = all), in order.
  std::vector<json> qa_events(const std::string& event = "") const;
  // The entries of the page's feed, oldest first: {tag, who, translated, original} as shown.
  std::vector<json> feed_items();

  std::string home() const { return home_; }
  std::string data_dir() const;  // $LOCALAPPDATA/QV_Orvanta

  // The after-flow check that no secret sits in a file under HOME (gtest failures); run()
  // makes it itself, a flow that runs the client as a child process calls it.
  void check_no_secret_in_files();

 private:
  class ProbeHost;
  void write_config();
  void after_flow_checks(const std::vector<std::string>& daemons_after);
  void check_no_secret_in_page();
  std::vector<std::string> all_secrets() const;

  FlowOptions options_;
  std::string root_, home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::unique_ptr<FakeProductServer> server_;
  std::unique_ptr<PageHarness> page_;
  std::unique_ptr<PageHands> hands_;
  std::unique_ptr<FakeX11Client> game_;
  std::unique_ptr<OverlayProbe> overlay_;
  std::shared_ptr<qv::main_shell::DesktopWebViewBridge> bridge_;
  std::vector<std::string> secrets_;
  std::map<std::string, std::string> speech_;
};

// PCM read back from WAV bytes (libsndfile), as 16-bit samples of the first channel.
struct WavAudio {
  int rate = 0;
  int channels = 0;
  int subformat = 0;  // SF_FORMAT_PCM_16 and so on
  std::vector<int16_t> samples;
  double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0; }
};
std::optional<WavAudio> read_wav(const std::string& bytes);

// Every flow needs the display, the sound server, the keyring and the web view.
#define QV_REQUIRE_E2E_SERVICES()                                                   \
  for (const char* qv_e2e_service_ : {"x11", "audio", "keyring", "web"}) QV_REQUIRE_SERVICE(qv_e2e_service_)

// Waits until `pred` holds (polling every 10 ms); answers whether it did within `seconds`.
bool eventually(const std::function<bool()>& pred, double seconds = 5.0);

}  // namespace qv::test::e2e

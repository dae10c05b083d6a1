/*
 * Runs the desktop client inside the test process against a fake server, test audio devices and a
 * throwaway home directory, and works its page as a player would. The constructor prepares the
 * environment, server, page probe, game window and configuration. run() then launches the client
 * on the calling thread, while the first page load starts a driver thread for the test's flow and
 * a watchdog limits its time. The bridge and overlay probe appear only during that launch, so the
 * methods that use them belong inside the flow. Once the client has closed, leftover threads and
 * stored secrets are checked.
 */
#include "e2e/e2e_client.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "common/daemon.h"
#include "main_shell/launch.h"
#include "main_shell/overlay_host_worker.h"
#include "sound_core/audio_devices.h"
#include "sound_core/tts_mp3_fixture.h"
#include "support/child_process.h"
#include "support/fake_bridge_ports.h"
#include "support/pulse_players.h"

namespace qv::test::e2e {
namespace fs = std::filesystem;

// Tests the condition before the clock, so it runs at least once even with a limit of 0, and once
// more after the last sleep.
bool eventually(const std::function<bool()>& pred, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// sf_open takes a path, so the bytes pass through a temporary file that is removed whether or not
// decoding works. Only the first channel is kept.
std::optional<WavAudio> read_wav(const std::string& bytes) {
  char path[] = "/tmp/qv-e2e-wav.XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  // A short write counts as a failure: f stays null and the result is empty.
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  std::optional<WavAudio> out;
  SF_INFO info{};
  SNDFILE* f = written ? sf_open(path, SFM_READ, &info) : nullptr;
  if (f) {
    WavAudio w;
    w.rate = info.samplerate;
    w.channels = info.channels;
    w.subformat = info.format & SF_FORMAT_SUBMASK;
    std::vector<int16_t> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_short(f, frames.data(), info.frames);
    // Samples are interleaved, so for stereo the indexes taken are 0, 2, 4. Counting to got, not
    // info.frames, leaves out frames the file promised but did not deliver.
    for (sf_count_t i = 0; i < got; ++i) w.samples.push_back(frames[static_cast<size_t>(i * info.channels)]);
    sf_close(f);
    out = std::move(w);
  }
  ::unlink(path);
  return out;
}

namespace {

// Keeps unset apart from set but empty, so the destructor knows whether to unset a variable or
// restore it.
std::optional<std::string> getenv_opt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Threads of the bridge, the capture engine, the overlay and the script channel: none may
// outlive the shutdown. Module state lives on: the playback worker, the work queue's threads,
// the keyboard hook library's listener ("qv-keyboard-listener") and the clipboard owner.
bool is_client_thread(const std::string& name) {
  static const char* const kPrefixes[] = {"qv-js-", "qv-overlay", "qv-poll", "qv-ocr", "qv-mic-", "qv-hotkey",
                                          "qv-win32-keypoll", "qv-loopback", "qv-ui-", "qv-dev-refresh",
                                          "qv-listen-snippet", "qv-auto-chat"};
  for (const char* p : kPrefixes) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (name.rfind(p, 0) == 0) return true;
  }
  return false;
}

}  // namespace

// The web view host of the entry, with the page probe beside the bridge's table and the
// window handed to the probe before the loop starts.
class E2EClient::ProbeHost : public qv::main_shell::WebviewAppHost {
 public:
  // Delegates to the default host and adds the probe on the way. on_loaded runs at each page load,
  // reloads included, so it has to cope with repeats.
  ProbeHost(PageHarness& page, std::function<void()> on_loaded) : page_(page), on_loaded_(std::move(on_loaded)) {}
  std::shared_ptr<qv::webview_host::ScriptSink> create_window(qv::webview_host::WindowSettings settings) override {
    // The table has to be wrapped before the settings move into the real host, so that the page's
    // calls go through the probe.
    settings.js_api = page_.wrap_table(std::move(settings.js_api));
    auto sink = inner().create_window(std::move(settings));
    auto window = std::dynamic_pointer_cast<qv::webview_host::Window>(sink);
    if (!window) throw std::runtime_error("the host made no web view window");
    page_.attach(window);
    // Added before the loop starts, so the first load cannot be missed.
    window->events.loaded += on_loaded_;
    return sink;
  }
  void start(const qv::main_shell::StartSettings& settings) override { inner().start(settings); }
  bool start_takes_icon() const override { return inner().start_takes_icon(); }

 private:
  static qv::main_shell::WebviewAppHost& inner() { return qv::main_shell::default_webview_app_host(); }
  PageHarness& page_;
  std::function<void()> on_loaded_;
};

E2EClient::E2EClient(FlowOptions options) : options_(std::move(options)) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array.
  char tmpl[] = "/tmp/qv-e2e.XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  root_ = tmpl;
  home_ = root_ + "/home";
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home_},
      {"LOCALAPPDATA", home_ + "/AppData/Local"},
      {"XDG_CONFIG_HOME", home_ + "/.config"},
      {"XDG_DATA_HOME", home_ + "/.local/share"},
      {"XDG_CACHE_HOME", home_ + "/.cache"},
      {"XDG_RUNTIME_DIR", root_ + "/run"},
      {"QV_QA_LOG_FILE", home_ + "/qa/qa_events.jsonl"},
  };
  // Each old value is saved before it is overwritten; the destructor puts them back.
  for (const auto& [k, v] : env) {
    saved_env_.emplace_back(k, getenv_opt(k.c_str()));
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  // A server address set in the surrounding shell must not reach the client; run() passes the fake
  // server's own.
  saved_env_.emplace_back("QV_SERVER_URL", getenv_opt("QV_SERVER_URL"));
  ::unsetenv("QV_SERVER_URL");
  for (const char* d : {"/AppData/Local", "/.config", "/.local/share", "/.cache", "/qa"}) {
    fs::create_directories(home_ + d);
  }
  // The mode of 0700 set next follows the XDG rule that the runtime directory is open to its owner
  // alone.
  fs::create_directories(root_ + "/run");
  ::chmod((root_ + "/run").c_str(), 0700);
  fs::create_directories(root_ + "/media");

  server_ = std::make_unique<FakeProductServer>();
  server_->add_user(options_.email, options_.password, "Oyuncu");
  if (options_.consents) {
    server_->set_session_extras(
        {{"voice_consent_accepted", true}, {"advanced_suite_unlocked", true}, {"age_18_confirmed", true}});
  }
  // Speech of the player's own lines (in the target language) and of teammates' lines.
  const std::string own = qv::sound_core::test::make_mp3(kOwnToneHz, 1.2, 24000, 0.5);
  const std::string team = qv::sound_core::test::make_mp3(kTeammateToneHz, 1.2, 24000, 0.5);
  const std::string target = options_.config.value("target_lang", std::string("en"));
  // The tone tells a recording whose line was spoken. With target "en", a request for "en" gets
  // the own tone and one for "tr" the teammate's.
  server_->set_tts_audio_with([own, team, target](const json& req) {
    return req.value("lang_code", std::string()) == target ? own : team;
  });
  page_ = std::make_unique<PageHarness>("");
  // The password is the first value the later page and file checks look for; issued tokens join it
  // in all_secrets().
  secrets_.push_back(options_.password);
  write_config();
  if (options_.game) {
    FakeX11ClientOptions g;
    g.title = options_.game_title;
    g.exe_name = options_.game_exe;
    // Starting at x 700 clears the overlay panel, which by default spans 40 to 560.
    g.x = 700;  // below the page, beside the panel
    g.y = 790;
    g.width = 320;
    g.height = 200;
    game_ = std::make_unique<FakeX11Client>(g);
  }
}

E2EClient::~E2EClient() {
  hands_.reset();
  game_.reset();
  // Undone in reverse, so a name saved twice would end with its oldest value.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Compares the whole label, so index 3 with "qv_mic" must read "[3] qv_mic" and a device such as
// "qv_mic_feed" does not match.
std::optional<int> E2EClient::device_index(const std::string& description, bool output) {
  const auto lists = qv::sound_core::list_audio_devices_detailed();
  for (const auto& [index, label] : output ? lists.outputs : lists.inputs) {
    if (label == "[" + std::to_string(index) + "] " + description) return index;
  }
  return std::nullopt;
}

std::optional<int> E2EClient::loopback_index(const std::string& source_name) {
  auto instance = qv::sound_core::loopback_binding().create_instance();
  std::optional<int> out;
  for (const auto& s : instance->loopback_devices()) {
    if (s.source_name == source_name) out = static_cast<int>(s.index);
  }
  // The instance was created for this lookup alone and is ended before returning. An unknown
  // source name gives nullopt.
  instance->terminate();
  return out;
}

// Has to stay under the LOCALAPPDATA directory that the constructor sets.
std::string E2EClient::data_dir() const { return home_ + "/AppData/Local/QV_Orvanta"; }

void E2EClient::write_config() {
  json cfg = json::object();
  const auto put_device = [&](const char* key, const std::string& name, bool output) {
    const auto index = device_index(name, output);
    // Tests for a missing device, not for zero: index 0 is a valid result.
    if (!index) throw std::runtime_error("no " + name + " in the audio device listing");
    cfg[key] = *index;
  };
  put_device("input_device_index", "qv_mic", false);
  put_device("game_output_device_index", "qv_cable", true);
  // The headphone copy plays on the default output; the player sees it in the list all the same.
  if (!device_index("qv_headphones", true)) throw std::runtime_error("no qv_headphones in the audio device listing");
  // Loopback indexes are the sound server's, not the audio library's.
  const auto loopback = loopback_index("qv_game.monitor");
  if (!loopback) throw std::runtime_error("no qv_game.monitor in the loopback listing");
  cfg["loopback_device_index"] = *loopback;
  cfg["game_profile"] = "Valorant";
  cfg["source_lang"] = "tr";
  cfg["target_lang"] = "en";
  cfg["mic_activation_mode"] = "ptt";
  // Below the page window (1140 x 760 at the origin), so clicks on the page reach it.
  cfg["overlay_x"] = 40;
  // The page ends at y 760, so 790 leaves a gap of 30 pixels.
  cfg["overlay_y"] = 790;
  cfg["overlay_w"] = 520;
  cfg["overlay_h"] = 200;
  cfg["game_volume"] = 100;
  cfg["headphone_volume"] = 100;
  // Applied last, so a test's options win over the defaults above. Each top-level key is replaced
  // whole: a nested object such as advanced_states is not merged.
  for (const auto& [k, v] : options_.config.items()) cfg[k] = v;
  fs::create_directories(data_dir());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // client starts.
  std::ofstream(data_dir() + "/client_config.json", std::ios::binary) << cfg.dump(2);
}

// Made on first use and kept until run() or the destructor drops it; a later call would make a new
// one.
PageHands& E2EClient::hands() {
  if (!hands_) hands_ = std::make_unique<PageHands>(*page_);
  return *hands_;
}

PlayerKeyboard& E2EClient::keys() { return hands().keys(); }

void E2EClient::focus_game() {
  if (!game_) return;
  Display* d = open_display();
  XSetInputFocus(d, game_->window(), RevertToParent, CurrentTime);
  // Pushes the focus request through to the server before this short-lived connection closes.
  XSync(d, False);
  XCloseDisplay(d);
  if (!wait_until_focused(*game_)) ADD_FAILURE() << "the game window did not take the focus";
}

void E2EClient::sign_in_through_page() {
  PageHands& h = hands();
  h.open_view("account");
  // Types like a player first and sets the value by script only if that throws. dump() turns
  // selector and value into quoted literals, so quotes inside them cannot break the script, and
  // the input event tells the page's listeners of the change.
  const auto fill = [&](const std::string& selector, const std::string& value) {
    try {
      h.type(selector, value);
    } catch (const std::exception&) {
      // Strokes typed before the page's focus settles can be lost on a fresh display.
      page_->eval("(() => { const e = document.querySelector(" + page_json(selector).dump() + "); e.value = " +
                  page_json(value).dump() + "; e.dispatchEvent(new Event('input', {bubbles: true})); })()");
    }
  };
  fill("#li-email", options_.email);
  fill("#li-pass", options_.password);
  h.click("#btn-login");
  // Compares with the JSON value true, so any other answer from the page keeps the wait going.
  if (!eventually([&] { return page_->eval("!document.getElementById('acc-in').classList.contains('hidden')") == true; },
                  20)) {
    // Lists the page's login calls and the server's requests, which shows how far the sign-in got.
    std::string seen;
    for (const auto& c : page_->calls_of("login")) seen += " login(" + c.args.at(0).dump() + ")";
    for (const auto& r : server_->requests()) seen += " " + r.method + " " + r.path;
    throw std::runtime_error("the page did not show the account signed in;" + seen);
  }
  // The sign-in's refresh (profile, consents, device) settles on the work queue.
  eventually([&] { return !qv::test::BridgeTestPeer::_enrolled_active(*bridge_).load().empty(); }, 10);
}

// The button toggles, so the state is read again before each click, and nothing is clicked if it
// is already right. After three tries of up to 5 s each, a wrong state throws.
void E2EClient::set_running(bool on) {
  for (int attempt = 0; attempt < 3 && BridgeTestPeer::running(*bridge_).load() != on; ++attempt) {
    hands().open_view("translate");
    hands().click("#btn-run");
    eventually([&] { return BridgeTestPeer::running(*bridge_).load() == on; }, 5);
  }
  if (BridgeTestPeer::running(*bridge_).load() != on) throw std::runtime_error("the run button did not switch running");
}

std::vector<std::string> E2EClient::export_diagnostics_through_page() {
  // Counted before the click, so an earlier export is not taken for this one.
  const size_t before = page_->calls_of("export_diagnostics").size();
  hands().open_view("support");
  hands().click("#btn-diag");
  if (!page_->wait_calls("export_diagnostics", before + 1)) throw std::runtime_error("the page exported nothing");
  std::vector<std::string> files;
  eventually([&] {
    // Each poll lists afresh; otherwise files found earlier would appear twice.
    files.clear();
    std::error_code ec;
    // The directory may not exist yet. With ec, the iterator is then simply empty and the poll
    // goes on.
    for (const auto& e : fs::recursive_directory_iterator(data_dir() + "/diagnostics", ec)) {
      if (e.is_regular_file()) files.push_back(e.path().string());
    }
    return !files.empty();
  }, 10);
  // Still empty if nothing appeared within 10 s; judging that is left to the caller.
  return files;
}

bool E2EClient::play_into_mic(const std::string& wav) {
  return run_program({"paplay", "--device=qv_mic_feed", "--latency-msec=20", wav});
}

// Synthesises each pair of voice and text once and returns the same path afterwards. The entry is
// stored only after espeak-ng succeeds, so a failure is not remembered.
std::string E2EClient::speech_wav(const std::string& voice, const std::string& text) {
  const std::string key = voice + "|" + text;
  auto it = speech_.find(key);
  if (it != speech_.end()) return it->second;
  // Entries are never removed, so the map's size gives a fresh number: speech-0.wav, then
  // speech-1.wav.
  const std::string path = root_ + "/media/speech-" + std::to_string(speech_.size()) + ".wav";
  if (!run_program({"espeak-ng", "-v", voice, "-w", path, text})) throw std::runtime_error("espeak-ng failed");
  speech_[key] = path;
  return path;
}

void E2EClient::add_secret(const std::string& secret) {
  // An empty string is found in every text and would fail every check.
  if (!secret.empty()) secrets_.push_back(secret);
}

// An empty event name returns all records. A log that does not exist yet gives an empty list, so
// this can be polled from the start.
std::vector<json> E2EClient::qa_events(const std::string& event) const {
  std::vector<json> out;
  std::ifstream in(home_ + "/qa/qa_events.jsonl", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    json rec = json::parse(line, nullptr, false);
    // The client may be in the middle of writing its last line; an incomplete record is skipped
    // and can be read by a later call.
    if (rec.is_discarded()) continue;
    if (event.empty() || rec.value("event", std::string()) == event) out.push_back(std::move(rec));
  }
  return out;
}

std::vector<json> E2EClient::feed_items() {
  // Relies on the order of each entry's child elements: tag, speaker, translation, original.
  const page_json items = page_->eval(
      "[...document.querySelectorAll('#feed .fi')].map(d => ({tag: d.children[0].textContent, "
      "who: d.children[1].textContent, translated: d.children[2].textContent, original: d.children[3].textContent}))");
  std::vector<json> out;
  for (const auto& i : items) out.push_back(i);
  return out;
}

// Blocks until the client has shut down. An exception from the flow is rethrown at the end, while
// trouble in the launch, the time limit or the checks is recorded as a test failure.
void E2EClient::run(const std::function<void(E2EClient&)>& flow) {
  // An idle null sink renders far ahead; a small open recording keeps each one in real time.
  std::vector<std::unique_ptr<SinkPrimer>> primers;
  for (const char* sink : {"qv_game", "qv_cable", "qv_headphones", "qv_mic_feed"}) {
    primers.push_back(std::make_unique<SinkPrimer>(sink));
  }
  for (const auto& p : primers) {
    if (!p->wait_flowing()) ADD_FAILURE() << "a test sink does not render";
  }

  // Guards driver, which the load handler sets and the end of run() takes over.
  std::mutex mu;
  std::thread driver;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
  const auto body = [&] {
    try {
      // Start-up counts as finished when the polling thread runs and the environment event is
      // logged; the flow must not act earlier.
      const bool started = eventually(
          [&] {
            const auto names = qv::running_daemon_names();
            return std::find(names.begin(), names.end(), "qv-poll") != names.end() && !qa_events("app_env_diag").empty();
          },
          30);
      if (!started) throw std::runtime_error("the client did not finish its start-up");
      flow(*this);
    } catch (...) {
      // An exception leaving a thread would end the whole process, so it is kept for run() to
      // rethrow after the join.
      failure = std::current_exception();
    }
    try {
      // Has to happen while the window still exists, and happens after a failed flow too.
      check_no_secret_in_page();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the page could not be read after the flow: " << e.what();
    }
    hands_.reset();
    // Set before closing, so the watchdog does not take a normal end for a timeout.
    done = true;
    bridge_->window_force_close();
  };
  ProbeHost host(*page_, [&] {
    std::lock_guard<std::mutex> lock(mu);
    if (driver.joinable()) return;  // a reload: the flow already runs
    // The flow waits on the page, so it gets its own thread and lets the load handler return.
    driver = std::thread(body);
  });

  std::mutex bridge_mu;  // the watchdog reads bridge_ while the entry sets it
  qv::main_shell::LaunchDeps deps = qv::main_shell::default_launch_deps();
  // Copied before the member is replaced; calling deps.make_bridge inside the new function would
  // call itself.
  const auto make = deps.make_bridge;
  deps.make_bridge = [this, make, &bridge_mu](const std::string& url) {
    auto b = make(url);
    std::lock_guard<std::mutex> lock(bridge_mu);
    bridge_ = std::dynamic_pointer_cast<qv::main_shell::DesktopWebViewBridge>(b);
    if (!bridge_) throw std::runtime_error("the entry made no desktop bridge");
    auto worker = std::dynamic_pointer_cast<qv::main_shell::OverlayHostWorker>(BridgeTestPeer::overlay_host(*bridge_));
    if (!worker) throw std::runtime_error("the bridge has no overlay host thread");
    // The probe reads the overlay through the bridge's own worker thread object, hence the casts
    // to the concrete types above.
    overlay_ = std::make_unique<OverlayProbe>(worker);
    return b;
  };
  deps.host = &host;

  std::thread watchdog([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.limit_sec);
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::shared_ptr<qv::main_shell::DesktopWebViewBridge> b;
    {
      // The lock covers only copying the pointer. The close runs outside it, and the copy keeps
      // the bridge alive meanwhile.
      std::lock_guard<std::mutex> lock(bridge_mu);
      b = bridge_;
    }
    // Without a bridge there is no window to close, so the watchdog just ends.
    if (!done && b) {
      ADD_FAILURE() << "the flow ran past " << options_.limit_sec << " s";
      b->window_force_close();
    }
  });
  if (options_.before_launch) options_.before_launch();
  try {
    qv::main_shell::launch_webview_app_with(server_->base_url(), deps);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the client's entry failed: " << e.what();
  }
  // Also reached when the launch fails or the window closes early, so the watchdog stops at its
  // next 100 ms check and not at the limit.
  done = true;
  watchdog.join();
  std::thread flow_thread;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Taken out under the lock but joined outside it, so a late load handler waiting for mu cannot
    // block the join.
    flow_thread = std::move(driver);
  }
  // Not joinable if the page never loaded and no flow began.
  if (flow_thread.joinable()) flow_thread.join();

  // Gives closing threads the second that the message in after_flow_checks speaks of.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  after_flow_checks(qv::running_daemon_names());
  // Comes last, so the thread and file checks also report on a failed flow.
  if (failure) std::rethrow_exception(failure);
}

void E2EClient::after_flow_checks(const std::vector<std::string>& daemons_after) {
  for (const auto& name : daemons_after) {
    EXPECT_FALSE(is_client_thread(name)) << "still running 1 s after shutdown: " << name;
  }
  check_no_secret_in_files();
}

std::vector<std::string> E2EClient::all_secrets() const {
  std::vector<std::string> out = secrets_;
  // Asked for at check time, because the server issues tokens while the flow runs.
  for (const auto& t : server_->issued_tokens()) out.push_back(t);
  return out;
}

void E2EClient::check_no_secret_in_files() {
  const auto secrets = all_secrets();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows links, so links are ruled out separately, which keeps the search to
    // files within home_.
    if (it->is_symlink() || !it->is_regular_file()) continue;
    const std::string bytes = read_bytes(it->path());
    for (const auto& s : secrets) {
      // Names the file but not the value, so the secret does not end up in the test output.
      EXPECT_EQ(bytes.find(s), std::string::npos) << "a secret is stored in " << it->path().string();
    }
  }
}

void E2EClient::check_no_secret_in_page() {
  // outerHTML does not hold what was typed into a field, so the current values of inputs and text
  // areas are appended.
  const page_json dom = page_->eval(
      "document.documentElement.outerHTML + JSON.stringify([...document.querySelectorAll('input, textarea')]"
      ".map(e => e.value))");
  const std::string text = dom.is_string() ? dom.get<std::string>() : dom.dump();
  for (const auto& s : all_secrets()) EXPECT_EQ(text.find(s), std::string::npos) << "a secret shows in the page";
}

}  // namespace qv::test::e2e

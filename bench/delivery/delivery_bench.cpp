// Translation delivery costs: one own line fanned out (fake ports, the speech job dropped,
// typing off) with the OpenAI key in memory or in the Secret Service; the speech echo check over
// a full guard of 60- and 199-character texts that none matches (every entry compared, the
// costliest case); and the return of the game-chat typing call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "common/clock.h"
#include "common/daemon.h"
#include "main_shell/bridge.h"
#include "main_shell/delivery_speech.h"
#include "platform/clipboard.h"
#include "platform/credman.h"
#include "platform/user32.h"
#include "sound_core/input_facility.h"
#include "support/fake_bridge_ports.h"
#include "support/fake_credman.h"
#include "support/fake_keyboard.h"
#include "support/fake_user32.h"

namespace {

using qv::json;
using P = qv::test::BridgeTestPeer;

class NoClipboard : public qv::win::Clipboard {
 public:
  void copy(const std::string&) override {}
};

// Words of Turkish-looking letters, `chars` code points in all.
std::string text_of(std::mt19937& rng, size_t chars) {
  static const std::u32string letters = U"abcçdefgğhıijklmnoöprsştuüvyz";
  std::u32string out;
  while (out.size() < chars) {
    if (!out.empty() && rng() % 6 == 0) {
      out.push_back(U' ');
      continue;
    }
    out.push_back(letters[rng() % letters.size()]);
  }
  if (out.back() == U' ') out.back() = U'a';
  std::string utf8;
  for (char32_t c : out) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

struct Rig {
  explicit Rig(bool secret_service) {
    unsetenv("QV_QA_LOG_FILE");
    qv::main_shell::BridgeOptions o = home.options();
    if (secret_service) {
      o.cred_store = std::make_shared<qv::own_keys::WindowsCredentialStore>("QV_Bench_Delivery_" + std::to_string(getpid()));
    } else {
      creds_override.emplace(creds);
    }
    b = home.make(std::move(o));
    P::cred_store(*b)->save_api_key("openai", "sk-bench-key-123456");
    json cfg = *P::config_data(*b).get();
    cfg["translation_engine"] = "byok_direct";
    cfg["game_output_device_index"] = 3;
    cfg["overlay_mode"] = "hud_banner";
    P::config_data(*b).store(cfg);
  }
  ~Rig() {
    try {
      P::cred_store(*b)->delete_api_key("openai");
    } catch (...) {
    }
  }
  qv::test::FakeCredentialFacility creds;
  std::optional<qv::win::ScopedCredentialOverride> creds_override;
  NoClipboard clipboard;
  qv::win::ScopedClipboardOverride clipboard_override{clipboard};
  qv::main_shell::ScopedSpeechQueueOverride speech{[](qv::sound_core::TtsPlaybackJob) {}};
  qv::test::BridgeTestHome home;
  std::shared_ptr<qv::main_shell::DesktopWebViewBridge> b;
};

void deliver(benchmark::State& state, bool secret_service) {
  Rig rig(secret_service);
  int i = 0;
  for (auto _ : state) {
    rig.b->_deliver_translation("SEN", "Sola dön, A sitesine gidiyorlar", "Turn left, they are going to A " +
                                std::to_string(i++), "Kendi Anahtarın");
  }
}

void BM_DeliverOwnLineKeyInMemory(benchmark::State& state) { deliver(state, false); }
BENCHMARK(BM_DeliverOwnLineKeyInMemory)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DeliverOwnLineSecretService(benchmark::State& state) {
  if (!std::getenv("QV_BENCH_KEYRING")) {
    state.SkipWithError("set QV_BENCH_KEYRING=1 and run under a test Secret Service");
    return;
  }
  deliver(state, true);
}
BENCHMARK(BM_DeliverOwnLineSecretService)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SpeechEchoCheckFullGuard(benchmark::State& state) {
  qv::FakeClock clock(1000.0);  // the entries never age
  qv::ScopedClockOverride use(clock);
  Rig rig(false);
  std::mt19937 rng(7);
  const size_t chars = static_cast<size_t>(state.range(0));
  for (int i = 0; i < 30; ++i) rig.b->_record_recent_tts(text_of(rng, chars));
  const std::string candidate = text_of(rng, chars);
  for (auto _ : state) {
    if (rig.b->_is_recent_tts_echo(candidate)) state.SkipWithError("the candidate matched");
  }
}
BENCHMARK(BM_SpeechEchoCheckFullGuard)->Arg(60)->Arg(199)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The caller's share only: the typing thread runs on fakes with a clock that does not wait.
void BM_SendAutoChatReturn(benchmark::State& state) {
  qv::FakeClock clock(1000.0);
  qv::ScopedClockOverride use(clock);
  qv::test::FakeUser32 user32;
  qv::win::ScopedUser32Override user32_override(user32);
  qv::test::FakeKeyboardInput keys;
  qv::win::ScopedKeyboardInputOverride keys_override(keys);
  qv::sound_core::ScopedKeyboardFacility no_library(nullptr);
  Rig rig(false);
  for (auto _ : state) {
    rig.b->_send_auto_chat_async("Sola dön, A sitesine gidiyorlar");
    state.PauseTiming();
    while (true) {  // one message at a time, so threads never pile up
      bool busy = false;
      for (const auto& n : qv::running_daemon_names()) busy |= n == "qv-auto-chat";
      if (!busy) break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SendAutoChatReturn)->Unit(benchmark::kMicrosecond)->Iterations(2000)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

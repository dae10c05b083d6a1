// The page's own cost for what the bridge sends most: a whole snapshot (25 own callouts, 20
// announcements), a feed line at a full feed, a microphone level. Timed by loops in the page,
// whose clock moves in 1 ms steps, in a real WebKitGTK window. Needs an X display.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "main_shell/bridge_config.h"
#include "support/page_harness.h"

namespace {

// The registered benchmarks take no argument of ours, so they reach the page through this pointer.
// It is not owned: main sets it to its own local before any benchmark runs.
qv::test::PageHarness* g_page = nullptr;

qv::test::page_json snapshot() {
  // A copy of the default configuration; only its callouts are replaced, so the rest has its usual
  // size.
  qv::test::page_json config = qv::main_shell::DEFAULT_WEBVIEW_CONFIG;
  config["custom_callouts"] = qv::test::page_json::array();
  for (int i = 0; i < 25; ++i) {
    config["custom_callouts"].push_back({{"label", "Çağrı " + std::to_string(i)}, {"text", "Callout number " + std::to_string(i)}});
  }
  qv::test::page_json ann = qv::test::page_json::array();
  for (int i = 0; i < 20; ++i) ann.push_back({{"title", "Duyuru " + std::to_string(i)}, {"message", "Bakım penceresi ve yenilikler."}});
  return {{"authed", true}, {"guest_browsing", false}, {"email", "oyuncu@example.com"}, {"nickname", "Oyuncu"},
          {"referral_code", "QV-1234"}, {"device_status", "Aktif"}, {"quota_remaining_minutes", 12.3},
          {"quota_limit_minutes", 60.0}, {"online", true}, {"is_admin", false}, {"app_version", "1.0.0"},
          {"must_upgrade", false}, {"outdated", true}, {"version_warning", "Yeni sürüm var."},
          {"download_url", "https://example.com/indir"}, {"discord_invite_url", ""}, {"active_terms_version", "v2.5"},
          {"terms_summary", "İlk kullanım koşulları ve KVKK aydınlatma metni."}, {"terms_policy_sha256", ""},
          {"privacy_policy_sha256", ""}, {"requires_terms_acceptance", false}, {"voice_consent_accepted", true},
          {"advanced_suite_unlocked", true}, {"age_18_confirmed", false}, {"unfiltered_profanity_enabled", false},
          {"announcements", ann}, {"feature_kill_switches", qv::test::page_json::object()},
          {"killed_features", qv::test::page_json::array()}, {"config", config},
          {"advanced_states", {{"auto_chat", false}, {"auto_ptt", false}, {"screen_read", true}, {"voice_troll", false}}},
          {"running", true}, {"byok_status", {{"groq", false}, {"openai", true}}}};
}

// Mean milliseconds per call of `call` (a page expression using i), over n calls.
double page_loop(const std::string& call, int n) {
  // The whole loop is one eval, so the crossing into the page is not in the figure and the clock's
  // 1 ms step is divided by n: 0.005 ms per call at n = 200. The script holds the page's thread
  // throughout, so painting put off until it ends is not counted either.
  return g_page->eval("(() => { const t0 = performance.now(); for (let i = 0; i < " + std::to_string(n) + "; i++) { " + call +
                      "; } return (performance.now() - t0) / " + std::to_string(n) + "; })()")
      .get<double>();
}

void BM_SyncStateWhole(benchmark::State& state) {
  // Stored in the page first, so that building the object from its JSON text stays out of the
  // timed loop; all the calls then receive the same object.
  g_page->eval("window.__benchSnap = " + snapshot().dump());
  // Each iteration overwrites the counter, so the reported figure is that of the last one.
  for (auto _ : state) state.counters["ms_per_call"] = page_loop("__qvSyncState(__benchSnap)", 200);
}
BENCHMARK(BM_SyncStateWhole)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AppendFeedAtFull(benchmark::State& state) {
  // These 200 lines are added untimed, so the measured loop does not start on an empty feed. The
  // index in the text keeps the lines within one loop distinct.
  page_loop("__qvAppendFeed({prefix: 'TAKIM', original: 'arkanda biri var ' + i, translated: 'someone behind you', source_tag: 'PRO'})", 200);
  for (auto _ : state) {
    state.counters["ms_per_call"] = page_loop(
        "__qvAppendFeed({prefix: 'TAKIM', original: 'arkanda biri var ' + i, translated: 'someone behind you', source_tag: 'PRO'})", 2000);
  }
}
BENCHMARK(BM_AppendFeedAtFull)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MicLevel(benchmark::State& state) {
  // The level climbs from 0 to 99.9 in steps of 0.1 and starts again, 20 times in 20000 calls, so
  // no two calls in a row carry the same level.
  for (auto _ : state) state.counters["ms_per_call"] = page_loop("__qvMicLevel((i % 1000) / 10, true, 'voice')", 20000);
}
BENCHMARK(BM_MicLevel)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Xlib requires this before any other Xlib call when several threads may use it.
  XInitThreads();
  if (!std::getenv("DISPLAY")) {
    std::puts("ui_page_bench: no DISPLAY, skipped");
    // Zero, so a machine without a display counts as skipped and not as failed.
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  qv::test::PageHarness page(QV_UI_PAGE);
  g_page = &page;
  // The benchmarks run inside the callback because they need the live page that the harness hands
  // over there.
  page.run([](qv::test::PageHarness&) { benchmark::RunSpecifiedBenchmarks(); }, 1140, 760, 600);
  benchmark::Shutdown();
  // _exit skips the flushing of stdio buffers, so results still buffered would be lost without
  // this. It also skips the destructors, the page's included.
  std::fflush(stdout);
  _exit(0);
}

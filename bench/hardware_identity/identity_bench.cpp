// Signing request headers by body size, and loading an existing identity through the real
// DPAPI stand-in (Secret Service when one answers, else the key file).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "common/crypto.h"
#include "hardware_identity/device_identity.h"
#include "support/fake_dpapi.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::hardware_identity;

fs::path temp_dir(const char* tag) {
  return fs::temp_directory_path() / (std::string("qv-bench-") + tag + "-" + qv::hex_lower(qv::random_bytes(6)));
}

void BM_SignRequestHeaders(benchmark::State& state) {
  qv::test::ScopedFakeDpapi dpapi;
  const fs::path dir = temp_dir("sign");
  auto id = load_or_create_device_identity(dir.string());
  const std::string body(static_cast<size_t>(state.range(0)), 'b');
  for (auto _ : state) {
    benchmark::DoNotOptimize(id->sign_request_headers("POST", "/api/v2/translate", body, 1700000000));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  fs::remove_all(dir);
}
BENCHMARK(BM_SignRequestHeaders)->Arg(0)->Arg(1024)->Arg(512 * 1024)->Unit(benchmark::kMicrosecond);

// Touches the session's Secret Service, so it runs only when asked to (under a test keyring).
void BM_LoadExistingIdentity(benchmark::State& state) {
  if (!std::getenv("QV_BENCH_KEYRING")) {
    state.SkipWithError("set QV_BENCH_KEYRING=1 and run under a test Secret Service");
    return;
  }
  const fs::path dir = temp_dir("load");
  qv::win::MasterKeyStoreOptions opts;
  opts.key_file_dir = (dir / "config").string();
  auto facility = qv::win::make_openssl_dpapi(qv::win::make_master_key_store(opts));
  qv::win::ScopedDpapiOverride use(*facility);
  try {
    load_or_create_device_identity(dir.string());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(load_or_create_device_identity(dir.string()));
  fs::remove_all(dir);
}
BENCHMARK(BM_LoadExistingIdentity)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

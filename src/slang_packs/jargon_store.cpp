// Where the packs come from: the default folder beside this library, and the sealed store's
// default packs through libqv_sealed_bundle.so, opened on demand by its absolute path.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "sealed_bundle/ui_page_entry.h"
#include "slang_packs/jargon_packs.h"
#include "slang_packs/jargon_sources.h"

namespace qv::slang_packs {

namespace {

std::string library_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&library_folder), &info) && info.dli_fname) {
    return std::filesystem::absolute(std::filesystem::path(info.dli_fname)).lexically_normal().parent_path().string();
  }
  return std::filesystem::current_path().string();
}

struct Sources {
  std::string default_dir;
  detail::JargonStoreReader store;
};

std::mutex& sources_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Null while no test override is in place.
std::shared_ptr<const Sources>& override_slot() {
  static auto* slot = new std::shared_ptr<const Sources>;
  return *slot;
}

std::shared_ptr<const Sources> current_override() {
  std::lock_guard<std::mutex> lock(sources_mutex());
  return override_slot();
}

}  // namespace

// Never destroyed: a daemon thread may still read packs while the process exits.
const std::string& DEFAULT_JARGON_PACKS_DIR =
    *new std::string((std::filesystem::path(library_folder()) / "jargon_packs").string());

namespace detail {

std::string default_jargon_packs_dir() {
  const auto o = current_override();
  return o ? o->default_dir : DEFAULT_JARGON_PACKS_DIR;
}

const json* read_store_packs() {
  const auto o = current_override();
  return o ? (o->store ? o->store() : nullptr) : read_sealed_jargon_packs();
}

const json* read_sealed_jargon_packs() {
  using GetFn = int (*)(const json**);
  static auto* mutex = new std::mutex;  // never destroyed, as above
  static GetFn get = nullptr;  // set once the library has answered the symbol; kept open for good
  GetFn fn = nullptr;
  {
    std::lock_guard<std::mutex> lock(*mutex);
    if (!get) {
      const std::string path = (std::filesystem::path(library_folder()) / "libqv_sealed_bundle.so").string();
      void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!lib) throw std::runtime_error("the sealed store library cannot be loaded");
      get = reinterpret_cast<GetFn>(dlsym(lib, kSealedBundleGetJargonPacks));
      if (!get) throw std::runtime_error("the sealed store library has no packs");
    }
    fn = get;
  }
  const json* packs = nullptr;
  if (fn(&packs) != 0) throw std::runtime_error("the sealed store failed to decode its packs");
  return packs;
}

ScopedJargonPacksOverride::ScopedJargonPacksOverride(std::string default_dir, JargonStoreReader store) {
  auto next = std::make_shared<const Sources>(Sources{std::move(default_dir), std::move(store)});
  std::lock_guard<std::mutex> lock(sources_mutex());
  previous_ = override_slot();
  override_slot() = std::move(next);
}

ScopedJargonPacksOverride::~ScopedJargonPacksOverride() {
  std::lock_guard<std::mutex> lock(sources_mutex());
  override_slot() = std::static_pointer_cast<const Sources>(previous_);
}

}  // namespace detail

}  // namespace qv::slang_packs

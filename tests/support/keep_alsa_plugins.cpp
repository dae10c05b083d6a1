// PortAudio's device scan makes ALSA load every PCM plugin with dlopen and close it again.
// Leak reports from a closed module cannot be symbolised, so no suppression can match them:
// under AddressSanitizer keep every plugin resident, so the reports name their library.
#include <dirent.h>
#include <dlfcn.h>

#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__)
__attribute__((constructor)) void keep_alsa_plugins_loaded() {
  const std::string dir = "/usr/lib/x86_64-linux-gnu/alsa-lib/";
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("libasound_module_", 0) == 0) dlopen((dir + name).c_str(), RTLD_NOW | RTLD_NODELETE);
  }
  closedir(d);
}
#endif

}  // namespace

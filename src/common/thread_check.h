#pragma once
// Hand-overs through a lock the thread checker cannot see (one taken inside a library it is told
// not to look into, such as libpulse's mainloop lock): announcing each acquisition and release
// on a token lets it order what the lock orders. Nothing happens in builds without it.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace qv {

inline void announce_lock_acquired([[maybe_unused]] void* token) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(token);
#endif
}

inline void announce_lock_releasing([[maybe_unused]] void* token) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(token);
#endif
}

}  // namespace qv

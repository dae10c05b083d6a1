// An AVX2 clone beside the baseline body of a hot loop, picked once by the loader.
#pragma once

// The pick runs in an ifunc resolver while the loader relocates the library, before
// ThreadSanitizer's runtime has started; an instrumented resolver then crashes the process.
// Thread builds keep the baseline body alone (both bodies give the same floats).
#if defined(__SANITIZE_THREAD__)
#define QV_AVX2_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_AVX2_CLONES
#endif
#endif
#ifndef QV_AVX2_CLONES
#define QV_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

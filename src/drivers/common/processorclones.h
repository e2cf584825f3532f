// One clone of a hot loop per processor class (AVX-512, AVX2, the baseline), chosen by the
// processor's features when the program or the library is loaded, so the binaries run on any
// x86-64 processor and use the wide vectors where they exist. The clones are named by feature,
// not by processor ("arch=" clones are chosen only on that maker's processor model). A thread-sanitized build
// has one plain version: the choice runs while the program is relocated, before the sanitizer's run time
// exists, and its instrumented code would crash there. A clang build has one plain version too: clang clones
// no function template.
#pragma once

#if defined(__SANITIZE_THREAD__) || defined(__clang__) || !defined(__x86_64__)
#define TAVRO_PROCESSOR_CLONES
#else
#define TAVRO_PROCESSOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

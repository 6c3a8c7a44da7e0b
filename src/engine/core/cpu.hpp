// Run-time choice of the wider vector paths. Builds target baseline x86-64;
// a loop compiled a second time for AVX2 is taken only where the CPU has it,
// and both give the same bits (same operations, same order, per lane).
#pragma once

namespace kivra {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KIVRA_X86 1
#define KIVRA_TARGET_AVX2 __attribute__((target("avx2")))
// AVX-512 F and BW (cpuHasAvx512bw); AVX2 code inside such functions too.
#define KIVRA_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx2")))
// The same with VBMI's byte permutes (cpuHasAvx512vbmi).
#define KIVRA_TARGET_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,avx2")))
#else
#define KIVRA_X86 0
#define KIVRA_TARGET_AVX2
#define KIVRA_TARGET_AVX512
#define KIVRA_TARGET_AVX512VBMI
#endif

#if defined(__GNUC__) || defined(__clang__)
#define KIVRA_INLINE inline __attribute__((always_inline))
#else
#define KIVRA_INLINE inline
#endif

// The spin-wait hint (PAUSE) between two looks at a value that another
// thread is to change; nothing elsewhere.
KIVRA_INLINE void cpuPause() {
#if KIVRA_X86
  __builtin_ia32_pause();
#endif
}

inline bool cpuHasAvx2() {
#if KIVRA_X86
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

inline bool cpuHasSsse3() {
#if KIVRA_X86
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
#else
  return false;
#endif
}

// AVX-512 F and BW (Skylake-X, Ice Lake and later, Zen 4).
inline bool cpuHasAvx512bw() {
#if KIVRA_X86
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  }();
  return has;
#else
  return false;
#endif
}

// AVX-512 VBMI on top of F and BW (Ice Lake and later, Zen 4): byte permutes
// across the whole register.
inline bool cpuHasAvx512vbmi() {
#if KIVRA_X86
  static const bool has = [] {
    __builtin_cpu_init();
    return cpuHasAvx512bw() && __builtin_cpu_supports("avx512vbmi") != 0;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace kivra

#include "engine/core/vector_path.hpp"

#include <atomic>

#include "engine/core/cpu.hpp"

namespace kivra {

namespace {

std::atomic<VectorPath> cap{VectorPath::Widest};

// The enumerators run from widest to narrowest.
bool allows(VectorPath level) { return cap.load(std::memory_order_relaxed) <= level; }

}  // namespace

const char* vectorPathName(VectorPath path) {
  switch (path) {
    case VectorPath::Widest:
      return "widest";
    case VectorPath::Avx512:
      return "avx512";
    case VectorPath::Avx2:
      return "avx2";
    case VectorPath::Ssse3:
      return "ssse3";
    case VectorPath::Baseline:
      return "baseline";
  }
  return "?";
}

void SetVectorPath(VectorPath path) { cap.store(path, std::memory_order_relaxed); }
VectorPath GetVectorPath() { return cap.load(std::memory_order_relaxed); }

bool useAvx512Vbmi() { return cpuHasAvx512vbmi() && allows(VectorPath::Widest); }
bool useAvx512() { return cpuHasAvx512bw() && allows(VectorPath::Avx512); }
bool useAvx2() { return cpuHasAvx2() && allows(VectorPath::Avx2); }
bool useSsse3() { return cpuHasSsse3() && allows(VectorPath::Ssse3); }

}  // namespace kivra

// Runs a test body once per vector path, widest first, so the copies of a
// loop are each compared with the rule (on a CPU without some instruction
// set, the capped levels above it run the same copy).
#pragma once

#include "engine/core/vector_path.hpp"

namespace kivra::testing {

// body(name) with each path set in turn; the widest is set again after.
template <class F>
void forEachVectorPath(F&& body) {
  for (VectorPath path : VectorPaths) {
    SetVectorPath(path);
    body(vectorPathName(path));
  }
  SetVectorPath(VectorPath::Widest);
}

}  // namespace kivra::testing

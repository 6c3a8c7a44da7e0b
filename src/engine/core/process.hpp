// This process and others, by their system process id.
#pragma once

#include <cstdint>

namespace kivra {

std::int64_t CurrentProcessId();

// The process exists now (it may belong to another user). Ids are reused:
// true can also mean a newer process under the same id.
bool ProcessAlive(std::int64_t pid);

}  // namespace kivra

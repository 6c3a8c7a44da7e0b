// The single-instance lock of Linux with its folder chosen by the caller
// (tests use a folder of their own).
#pragma once

#include <string>
#include <vector>

#include "app/shell/system.hpp"

namespace kivra::shell {

// $XDG_RUNTIME_DIR when it is the user's private folder, else /tmp/kivra-UID.
std::string InstanceFolder();

[[nodiscard]] Result<sys::LockOutcome> AcquireLockIn(const std::string& folder, const std::string& id,
                                                     const std::vector<std::string>& args,
                                                     const std::string& workingDir, sys::HandOver onHandOver);

}  // namespace kivra::shell

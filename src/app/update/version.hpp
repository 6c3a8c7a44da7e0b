// Program versions: the version marker every program file carries, and the
// order of versions.
//
// The marker is "KIVRAVER:" + version + ":END", stored whole in the program
// file's data once (the build marker). The scanner builds its search text at
// run time from two pieces, so the program file holds "KIVRAVER:" only as
// the start of its own marker.
#pragma once

#include <string>
#include <string_view>

namespace kivra::update {

// The version of the first well-formed marker in bytes (1 to 32 digits and
// dots between the marker's start and ":END"), or empty.
std::string versionIn(std::string_view bytes);

// The marker's version in the file at path; empty when the file cannot be
// read or carries none. Reads the file in pieces, never whole.
std::string exeVersion(const std::string& path);

// Whether version a is higher than b: one leading "v" dropped, parts split at
// ".", compared as decimal numbers (a missing or non-numeric part is 0). So
// 1.2 equals 1.2.0 and 1.10 is higher than 1.9.
bool newer(std::string_view a, std::string_view b);

}  // namespace kivra::update

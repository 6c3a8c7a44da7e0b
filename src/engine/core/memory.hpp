// Process-wide memory settings for programs that handle whole video frames.
#pragma once

namespace kivra {

// Keeps large freed buffers (frames of a few megabytes) in the process for
// reuse instead of returning them to the system after every frame, which
// makes the next frame fault every page in again. Call once at the start of
// main; does nothing where the allocator has no such settings.
void TuneAllocator();

namespace detail {
// Whether this build makes the settings at all (glibc): for tests, since
// nothing else shows when the settings are silently left out.
bool TunesAllocator();
}  // namespace detail

}  // namespace kivra

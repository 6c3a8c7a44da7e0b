// Small helpers at the Win32 boundary: UTF-16 conversion, functions looked
// up by name in system libraries, and handle guards.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "engine/core/utf16.hpp"

namespace kivra::win32 {

using kivra::Narrow;
using kivra::Wide;

// The system's description of an error code, in English where the system
// has one, without the trailing line break.
std::string ErrorText(DWORD code);

// A function of a system library, looked up by name; nullptr when the
// library or the export is missing (older systems, Wine). The library stays
// loaded for the life of the process.
template <class F>
F SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A kernel handle closed when the guard goes.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE h) : h_(h) {}
  ~HandleGuard() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace kivra::win32

// The test double of Magnification.dll, loaded from beside the test
// program, and its control functions.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>
#include <string>

namespace kivra::test_support {

class MagnificationDouble {
 public:
  MagnificationDouble() {
    path_ = besideProgram(L"Magnification.dll");
    module_ = LoadLibraryW(path_.c_str());
    if (module_ == nullptr) return;
    reset_ = fn<void (*)()>("DoubleReset");
    fail_ = fn<void (*)(const char*, int)>("DoubleFail");
    calls_ = fn<const char* (*)()>("DoubleCalls");
    matrix_ = fn<void (*)(float*)>("DoubleMatrix");
    initialised_ = fn<int (*)()>("DoubleInitialised");
  }
  ~MagnificationDouble() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  MagnificationDouble(const MagnificationDouble&) = delete;
  MagnificationDouble& operator=(const MagnificationDouble&) = delete;

  bool Loaded() const { return reset_ && fail_ && calls_ && matrix_ && initialised_; }
  const std::wstring& Path() const { return path_; }
  void Reset() { reset_(); }
  // fn: "init", "uninit", "get" or "set".
  void Fail(const char* fn, bool fail = true) { fail_(fn, fail ? 1 : 0); }
  // Every call since the last reset, space-separated ("init get set").
  std::string Calls() const { return calls_(); }
  std::array<float, 25> Matrix() const {
    std::array<float, 25> m{};
    matrix_(m.data());
    return m;
  }
  int Initialised() const { return initialised_(); }

  // The matrix the double starts with.
  static std::array<float, 25> Start() {
    return {0.9f, 0, 0, 0, 0, 0, 0.8f, 0, 0, 0, 0, 0, 0.7f, 0, 0, 0, 0, 0, 1, 0, 0.01f, 0.02f, 0.03f, 0, 1};
  }

  static std::wstring besideProgram(const wchar_t* name) {
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring dir(buf, n);
    dir.resize(dir.find_last_of(L"\\/") + 1);
    return dir + name;
  }

 private:
  template <class F>
  F fn(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  std::wstring path_;
  HMODULE module_ = nullptr;
  void (*reset_)() = nullptr;
  void (*fail_)(const char*, int) = nullptr;
  const char* (*calls_)() = nullptr;
  void (*matrix_)(float*) = nullptr;
  int (*initialised_)() = nullptr;
};

}  // namespace kivra::test_support

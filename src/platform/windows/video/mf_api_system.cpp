// The system's table: COM from ole32, Media Foundation from mfplat.dll and
// mfreadwrite.dll, looked up by name on the first call that needs them, and
// the objects' methods through their COM interfaces.
// windows.h first: the Media Foundation headers build on its types.
#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <objbase.h>

#include <mutex>

#include "platform/windows/video/mf_api.hpp"

namespace kivra::video::mf {
namespace {

// The entry points, by the signatures the system documents.
using StartupFn = HRESULT(WINAPI*)(ULONG, DWORD);
using ShutdownFn = HRESULT(WINAPI*)();
using CreateSinkWriterFn = HRESULT(WINAPI*)(LPCWSTR, IMFByteStream*, IMFAttributes*, IMFSinkWriter**);
using CreateMediaTypeFn = HRESULT(WINAPI*)(IMFMediaType**);
using CreateMemoryBufferFn = HRESULT(WINAPI*)(DWORD, IMFMediaBuffer**);
using CreateSampleFn = HRESULT(WINAPI*)(IMFSample**);

struct Entries {
  StartupFn startup = nullptr;
  ShutdownFn shutdown = nullptr;
  CreateSinkWriterFn createSinkWriter = nullptr;
  CreateMediaTypeFn createMediaType = nullptr;
  CreateMemoryBufferFn createMemoryBuffer = nullptr;
  CreateSampleFn createSample = nullptr;
};

template <class F>
F lookUp(HMODULE dll, const char* name) {
  if (!dll) return nullptr;
  // GetProcAddress gives a generic function pointer; the documented
  // signature is what it points to.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// Loaded once for the life of the process; a missing DLL leaves its entries
// empty, and every step that needs one reports the feature missing.
const Entries& entries() {
  static Entries e;
  static std::once_flag once;
  std::call_once(once, [] {
    // Only from the system folder: never a DLL of that name planted beside
    // the program or in the working folder.
    HMODULE plat = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE rw = LoadLibraryExW(L"mfreadwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    e.startup = lookUp<StartupFn>(plat, "MFStartup");
    e.shutdown = lookUp<ShutdownFn>(plat, "MFShutdown");
    e.createMediaType = lookUp<CreateMediaTypeFn>(plat, "MFCreateMediaType");
    e.createMemoryBuffer = lookUp<CreateMemoryBufferFn>(plat, "MFCreateMemoryBuffer");
    e.createSample = lookUp<CreateSampleFn>(plat, "MFCreateSample");
    e.createSinkWriter = lookUp<CreateSinkWriterFn>(rw, "MFCreateSinkWriterFromURL");
  });
  return e;
}

template <class T>
T* as(Object o) {
  return static_cast<T*>(o);
}

class SystemTable final : public Api {
 public:
  HRESULT CoInitializeEx(DWORD model) override { return ::CoInitializeEx(nullptr, model); }
  void CoUninitialize() override { ::CoUninitialize(); }

  std::optional<HRESULT> MFStartup(ULONG version, DWORD flags) override {
    if (auto f = entries().startup) return f(version, flags);
    return std::nullopt;
  }
  std::optional<HRESULT> MFShutdown() override {
    if (auto f = entries().shutdown) return f();
    return std::nullopt;
  }
  std::optional<HRESULT> MFCreateSinkWriterFromURL(const wchar_t* url, Object* writer) override {
    auto f = entries().createSinkWriter;
    if (!f) return std::nullopt;
    IMFSinkWriter* w = nullptr;
    HRESULT r = f(url, nullptr, nullptr, &w);
    *writer = w;
    return r;
  }
  std::optional<HRESULT> MFCreateMediaType(Object* type) override {
    auto f = entries().createMediaType;
    if (!f) return std::nullopt;
    IMFMediaType* t = nullptr;
    HRESULT r = f(&t);
    *type = t;
    return r;
  }
  std::optional<HRESULT> MFCreateMemoryBuffer(DWORD length, Object* buffer) override {
    auto f = entries().createMemoryBuffer;
    if (!f) return std::nullopt;
    IMFMediaBuffer* b = nullptr;
    HRESULT r = f(length, &b);
    *buffer = b;
    return r;
  }
  std::optional<HRESULT> MFCreateSample(Object* sample) override {
    auto f = entries().createSample;
    if (!f) return std::nullopt;
    IMFSample* s = nullptr;
    HRESULT r = f(&s);
    *sample = s;
    return r;
  }

  HRESULT SetGUID(Object type, const GUID& key, const GUID& value) override {
    return as<IMFMediaType>(type)->SetGUID(key, value);
  }
  HRESULT SetUINT32(Object type, const GUID& key, UINT32 value) override {
    return as<IMFMediaType>(type)->SetUINT32(key, value);
  }
  HRESULT SetUINT64(Object type, const GUID& key, UINT64 value) override {
    return as<IMFMediaType>(type)->SetUINT64(key, value);
  }

  HRESULT AddStream(Object writer, Object type, DWORD* stream) override {
    return as<IMFSinkWriter>(writer)->AddStream(as<IMFMediaType>(type), stream);
  }
  HRESULT SetInputMediaType(Object writer, DWORD stream, Object type) override {
    return as<IMFSinkWriter>(writer)->SetInputMediaType(stream, as<IMFMediaType>(type), nullptr);
  }
  HRESULT BeginWriting(Object writer) override { return as<IMFSinkWriter>(writer)->BeginWriting(); }
  HRESULT WriteSample(Object writer, DWORD stream, Object sample) override {
    return as<IMFSinkWriter>(writer)->WriteSample(stream, as<IMFSample>(sample));
  }
  HRESULT Finalize(Object writer) override { return as<IMFSinkWriter>(writer)->Finalize(); }

  HRESULT Lock(Object buffer, BYTE** data) override { return as<IMFMediaBuffer>(buffer)->Lock(data, nullptr, nullptr); }
  HRESULT Unlock(Object buffer) override { return as<IMFMediaBuffer>(buffer)->Unlock(); }
  HRESULT SetCurrentLength(Object buffer, DWORD length) override {
    return as<IMFMediaBuffer>(buffer)->SetCurrentLength(length);
  }

  HRESULT AddBuffer(Object sample, Object buffer) override {
    return as<IMFSample>(sample)->AddBuffer(as<IMFMediaBuffer>(buffer));
  }
  HRESULT SetSampleTime(Object sample, LONGLONG time) override { return as<IMFSample>(sample)->SetSampleTime(time); }
  HRESULT SetSampleDuration(Object sample, LONGLONG duration) override {
    return as<IMFSample>(sample)->SetSampleDuration(duration);
  }

  void Release(Object object) override {
    if (object) as<IUnknown>(object)->Release();
  }
};

}  // namespace

std::shared_ptr<Api> SystemApi() {
  static const std::shared_ptr<Api> table = std::make_shared<SystemTable>();
  return table;
}

}  // namespace kivra::video::mf

// What the Media Foundation writer calls of the system, as one table: COM
// start-up, the Media Foundation entry points (from mfplat.dll and
// mfreadwrite.dll, loaded on first use) and the methods of the few objects it
// makes. The writer only ever calls through this table, so the tests give it
// a recording fake in place of the system.
//
// Objects are opaque handles (the COM interface pointers of the system
// table); the caller owns each one it made and hands it back to Release.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

namespace kivra::video::mf {

using Object = void*;

class Api {
 public:
  virtual ~Api() = default;

  // ole32, always present.
  virtual HRESULT CoInitializeEx(DWORD model) = 0;
  virtual void CoUninitialize() = 0;

  // The DLL entry points: no value when the DLL or the function is missing.
  virtual std::optional<HRESULT> MFStartup(ULONG version, DWORD flags) = 0;
  virtual std::optional<HRESULT> MFShutdown() = 0;
  virtual std::optional<HRESULT> MFCreateSinkWriterFromURL(const wchar_t* url, Object* writer) = 0;
  virtual std::optional<HRESULT> MFCreateMediaType(Object* type) = 0;
  virtual std::optional<HRESULT> MFCreateMemoryBuffer(DWORD length, Object* buffer) = 0;
  virtual std::optional<HRESULT> MFCreateSample(Object* sample) = 0;

  // IMFAttributes of a media type.
  virtual HRESULT SetGUID(Object type, const GUID& key, const GUID& value) = 0;
  virtual HRESULT SetUINT32(Object type, const GUID& key, UINT32 value) = 0;
  virtual HRESULT SetUINT64(Object type, const GUID& key, UINT64 value) = 0;

  // IMFSinkWriter.
  virtual HRESULT AddStream(Object writer, Object type, DWORD* stream) = 0;
  virtual HRESULT SetInputMediaType(Object writer, DWORD stream, Object type) = 0;
  virtual HRESULT BeginWriting(Object writer) = 0;
  virtual HRESULT WriteSample(Object writer, DWORD stream, Object sample) = 0;
  virtual HRESULT Finalize(Object writer) = 0;

  // IMFMediaBuffer.
  virtual HRESULT Lock(Object buffer, BYTE** data) = 0;
  virtual HRESULT Unlock(Object buffer) = 0;
  virtual HRESULT SetCurrentLength(Object buffer, DWORD length) = 0;

  // IMFSample.
  virtual HRESULT AddBuffer(Object sample, Object buffer) = 0;
  virtual HRESULT SetSampleTime(Object sample, LONGLONG time) = 0;
  virtual HRESULT SetSampleDuration(Object sample, LONGLONG duration) = 0;

  // IUnknown::Release of any object above.
  virtual void Release(Object object) = 0;
};

// The running system's table. The DLLs load on the first call that needs
// them (once per process, on whichever thread calls first).
std::shared_ptr<Api> SystemApi();

// The identifiers the writer sets, by the values the system defines.
namespace ids {
// {48eba18e-f8c9-4687-bf11-0a74c9f96a8f}
inline constexpr GUID MT_MAJOR_TYPE = {0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
// {f7e34c9a-42e8-4714-b74b-cb29d72c35e5}
inline constexpr GUID MT_SUBTYPE = {0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
// {e2724bb8-e676-4806-b4b2-a8d6efb44ccd}
inline constexpr GUID MT_INTERLACE_MODE = {
    0xe2724bb8, 0xe676, 0x4806, {0xb4, 0xb2, 0xa8, 0xd6, 0xef, 0xb4, 0x4c, 0xcd}};
// {1652c33d-d6b2-4012-b834-72030849a37d}
inline constexpr GUID MT_FRAME_SIZE = {0x1652c33d, 0xd6b2, 0x4012, {0xb8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xa3, 0x7d}};
// {c459a2e8-3d2c-4e44-b132-fee5156c7bb0}
inline constexpr GUID MT_FRAME_RATE = {0xc459a2e8, 0x3d2c, 0x4e44, {0xb1, 0x32, 0xfe, 0xe5, 0x15, 0x6c, 0x7b, 0xb0}};
// {c6376a1e-8d0a-4027-be45-6d9a0ad39bb6}
inline constexpr GUID MT_PIXEL_ASPECT_RATIO = {
    0xc6376a1e, 0x8d0a, 0x4027, {0xbe, 0x45, 0x6d, 0x9a, 0x0a, 0xd3, 0x9b, 0xb6}};
// {20332624-fb0d-4d9e-bd0d-cbf6786c102e}
inline constexpr GUID MT_AVG_BITRATE = {0x20332624, 0xfb0d, 0x4d9e, {0xbd, 0x0d, 0xcb, 0xf6, 0x78, 0x6c, 0x10, 0x2e}};
// {644b4e48-1e02-4516-b0eb-c01ca9d49ac6}
inline constexpr GUID MT_DEFAULT_STRIDE = {
    0x644b4e48, 0x1e02, 0x4516, {0xb0, 0xeb, 0xc0, 0x1c, 0xa9, 0xd4, 0x9a, 0xc6}};
// The media type GUIDs: a four-character code (or format number) followed by
// -0000-0010-8000-00AA00389B71.
inline constexpr GUID mediaType(DWORD code) {
  return {code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
inline constexpr GUID MediaType_Video = mediaType(0x73646976);   // 'vids'
inline constexpr GUID VideoFormat_H264 = mediaType(0x34363248);  // 'H264'
inline constexpr GUID VideoFormat_RGB32 = mediaType(22);         // D3DFMT_X8R8G8B8
inline constexpr ULONG VERSION = 0x00020070;                     // MF_VERSION
inline constexpr DWORD STARTUP_FULL = 0;                         // MFSTARTUP_FULL
inline constexpr UINT32 InterlaceProgressive = 2;                // MFVideoInterlace_Progressive
}  // namespace ids

}  // namespace kivra::video::mf

#include "platform/windows/video/mf_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "engine/capture/video_format.hpp"
#include "engine/capture/writer_thread.hpp"
#include "engine/core/file.hpp"

namespace kivra::video {
namespace {

using mf::Api;
using mf::Object;
namespace ids = mf::ids;

constexpr std::string_view msgNoMF = "Windows นี้ไม่มีระบบวิดีโอ (Media Feature Pack) จึงอัด MP4 ไม่ได้";
constexpr std::string_view msgCOM = "เริ่มระบบวิดีโอของ Windows ไม่ได้";
constexpr std::string_view msgStartup = "เริ่ม Media Foundation ไม่ได้";
constexpr std::string_view msgCreate = "สร้างไฟล์ MP4 ไม่ได้";
constexpr std::string_view msgType = "สร้างชนิดวิดีโอไม่ได้";
constexpr std::string_view msgSetGUID = "ตั้งชนิดวิดีโอไม่ได้";
constexpr std::string_view msgSetNumber = "ตั้งค่าวิดีโอไม่ได้";
constexpr std::string_view msgNoH264 = "เครื่องนี้ไม่มีตัวเข้ารหัส H.264";
constexpr std::string_view msgInput = "ขนาดภาพนี้อัดเป็น MP4 ไม่ได้";
constexpr std::string_view msgBegin = "เริ่มเขียนไฟล์ MP4 ไม่ได้";
constexpr std::string_view msgSizeChanged = "ขนาดภาพเปลี่ยนระหว่างอัด";
constexpr std::string_view msgClosed = "ปิดไฟล์วิดีโอไปแล้ว";
constexpr std::string_view msgMemory = "หน่วยความจำไม่พอสำหรับวิดีโอ";
constexpr std::string_view msgFill = "เขียนภาพลงวิดีโอไม่ได้";
constexpr std::string_view msgEncode = "เข้ารหัสวิดีโอไม่ได้";
constexpr std::string_view msgFinish = "ปิดไฟล์ MP4 ไม่ได้";

// A failing HRESULT: the step's text and the code, "%s (0x%08X)".
Unexpected hr(std::string_view step, HRESULT code) {
  return fail(fmt::format("{} (0x{:08X})", step, static_cast<std::uint32_t>(code)));
}

Status check(std::string_view step, HRESULT code) {
  if (FAILED(code)) return hr(step, code);
  return {};
}

// A call of a DLL entry point: a missing DLL or function gives the feature
// pack text, a failing HRESULT the step's.
Status dllHR(std::string_view step, std::optional<HRESULT> code) {
  if (!code) return fail(std::string(msgNoMF));
  return check(step, *code);
}

std::uint64_t pack(std::uint32_t high, std::uint32_t low) { return std::uint64_t{high} << 32 | low; }

class MFWriter final : public capture::VideoWriter {
 public:
  MFWriter(std::shared_ptr<Api> api, std::string path, std::uint32_t w, std::uint32_t h, std::uint32_t fps)
      : api_(std::move(api)), path_(std::move(path)), w_(w), h_(h), fps_(fps) {}
  ~MFWriter() override { Abort(); }

  Status Start() {
    return thread_.Start({.Open = [this] { return start(); }, .End = [this] { end(); }}, Error{std::string(msgCOM)});
  }

  void Abort() override {
    shut();
    thread_.Join();
  }

  Status Close() override {
    if (closed_) {
      thread_.Join();
      return fail(std::string(msgClosed));
    }
    Status s = thread_.Run([this] { return check(msgFinish, api_->Finalize(writer_)); }, closedError());
    shut();
    thread_.Join();
    return s;
  }

  Status Write(const img::RGB& image, std::int64_t count) override {
    if (image.W < 0 || image.H < 0 || static_cast<std::uint32_t>(image.W) != w_ ||
        static_cast<std::uint32_t>(image.H) != h_)
      return fail(std::string(msgSizeChanged));
    if (closed_) return fail(std::string(msgClosed));
    const std::int64_t slots = std::max<std::int64_t>(1, count);
    return thread_.Run([this, &image, slots] { return frame(image, slots); }, closedError());
  }

 private:
  static Error closedError() { return Error{std::string(msgClosed)}; }

  void shut() {
    closed_ = true;
    thread_.Shut();
  }

  // On the writer thread from here on.

  Status start() {
    // S_FALSE (COM already initialised on this thread) is a success.
    if (FAILED(api_->CoInitializeEx(COINIT_MULTITHREADED))) return fail(std::string(msgCOM));
    com_ = true;
    if (Status s = dllHR(msgStartup, api_->MFStartup(ids::VERSION, ids::STARTUP_FULL)); !s) return s;
    mf_ = true;
    return open();
  }

  Status open() {
    const std::wstring url = toPath(path_).wstring();
    if (Status s = dllHR(msgCreate, api_->MFCreateSinkWriterFromURL(url.c_str(), &writer_)); !s) {
      writer_ = nullptr;
      return s;
    }
    auto out = mediaType(ids::VideoFormat_H264, false);
    if (!out) return fail(out.error());
    HRESULT added = api_->AddStream(writer_, *out, &stream_);
    api_->Release(*out);
    if (Status s = check(msgNoH264, added); !s) return s;
    auto in = mediaType(ids::VideoFormat_RGB32, true);
    if (!in) return fail(in.error());
    HRESULT set = api_->SetInputMediaType(writer_, stream_, *in);
    api_->Release(*in);
    if (Status s = check(msgInput, set); !s) return s;
    return check(msgBegin, api_->BeginWriting(writer_));
  }

  // A video media type with every attribute set; all seven setters are
  // called even when one fails, and the first failure in order counts.
  Result<Object> mediaType(const GUID& subtype, bool input) {
    Object type = nullptr;
    if (Status s = dllHR(msgType, api_->MFCreateMediaType(&type)); !s) return fail(s.error());
    const struct {
      bool guid;
      HRESULT code;
    } results[] = {
        {true, api_->SetGUID(type, ids::MT_MAJOR_TYPE, ids::MediaType_Video)},
        {true, api_->SetGUID(type, ids::MT_SUBTYPE, subtype)},
        {false, api_->SetUINT32(type, ids::MT_INTERLACE_MODE, ids::InterlaceProgressive)},
        {false, api_->SetUINT64(type, ids::MT_FRAME_SIZE, pack(w_, h_))},
        {false, api_->SetUINT64(type, ids::MT_FRAME_RATE, pack(fps_, 1))},
        {false, api_->SetUINT64(type, ids::MT_PIXEL_ASPECT_RATIO, pack(1, 1))},
        {false,
         input ? api_->SetUINT32(type, ids::MT_DEFAULT_STRIDE, w_ * 4)
               : api_->SetUINT32(type, ids::MT_AVG_BITRATE, static_cast<UINT32>(capture::VideoBitRate(w_, h_, fps_)))},
    };
    for (const auto& r : results) {
      if (SUCCEEDED(r.code)) continue;
      api_->Release(type);
      return hr(r.guid ? msgSetGUID : msgSetNumber, r.code);
    }
    return type;
  }

  Status frame(const img::RGB& image, std::int64_t slots) {
    const DWORD length = w_ * h_ * 4;
    Object buffer = nullptr, sample = nullptr;
    Status s = fillAndWrite(image, slots, length, buffer, sample);
    if (sample) api_->Release(sample);
    if (buffer) api_->Release(buffer);
    return s;
  }

  Status fillAndWrite(const img::RGB& image, std::int64_t slots, DWORD length, Object& buffer, Object& sample) {
    if (Status s = dllHR(msgMemory, api_->MFCreateMemoryBuffer(length, &buffer)); !s) {
      buffer = nullptr;
      return s;
    }
    BYTE* data = nullptr;
    if (Status s = check(msgFill, api_->Lock(buffer, &data)); !s) return s;
    // Blue, green, red, 255: top-down rows of w × 4 bytes without gaps.
    const std::uint8_t* src = image.Pix.data();
    for (std::size_t i = 0, n = static_cast<std::size_t>(w_) * h_; i < n; ++i) {
      data[4 * i] = src[3 * i + 2];
      data[4 * i + 1] = src[3 * i + 1];
      data[4 * i + 2] = src[3 * i];
      data[4 * i + 3] = 255;
    }
    (void)api_->Unlock(buffer);
    if (Status s = check(msgFill, api_->SetCurrentLength(buffer, length)); !s) return s;
    if (Status s = dllHR(msgFill, api_->MFCreateSample(&sample)); !s) {
      sample = nullptr;
      return s;
    }
    // The slot counter advances here even when a later step fails.
    const LONGLONG start = capture::SlotTime(frames_, fps_);
    frames_ += slots;
    const LONGLONG end = capture::SlotTime(frames_, fps_);
    const HRESULT steps[] = {api_->AddBuffer(sample, buffer), api_->SetSampleTime(sample, start),
                             api_->SetSampleDuration(sample, end - start)};
    for (HRESULT code : steps)
      if (FAILED(code)) return hr(msgFill, code);
    return check(msgEncode, api_->WriteSample(writer_, stream_, sample));
  }

  void end() {
    if (writer_) api_->Release(writer_);
    writer_ = nullptr;
    if (mf_) (void)api_->MFShutdown();
    if (com_) api_->CoUninitialize();
  }

  const std::shared_ptr<Api> api_;
  const std::string path_;
  const std::uint32_t w_, h_, fps_;
  capture::WriterThread thread_;
  bool closed_ = false;  // the caller's side only

  // The writer thread's.
  bool com_ = false, mf_ = false;
  Object writer_ = nullptr;
  DWORD stream_ = 0;
  std::int64_t frames_ = 0;  // frame slots written so far
};

}  // namespace

Result<std::unique_ptr<capture::VideoWriter>> NewMFWriter(const std::string& path, std::int64_t w, std::int64_t h,
                                                          std::int64_t fps) {
  return NewMFWriterOn(mf::SystemApi(), path, w, h, fps);
}

Result<std::unique_ptr<capture::VideoWriter>> NewMFWriterOn(std::shared_ptr<mf::Api> api, const std::string& path,
                                                            std::int64_t w, std::int64_t h, std::int64_t fps) {
  // The frame buffer's length is a 32-bit count of bytes: sizes beyond it (or
  // below one pixel) cannot be described to the system at all.
  if (w < 1 || h < 1 || w * h > 0xFFFFFFFFll / 4) return fail(fmt::format("{} ({}×{})", msgInput, w, h));
  fps = std::clamp<std::int64_t>(fps, 1, 0xFFFFFFFFll);
  auto writer = std::make_unique<MFWriter>(std::move(api), path, static_cast<std::uint32_t>(w),
                                           static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(fps));
  if (Status s = writer->Start(); !s) return fail(s.error());
  return std::unique_ptr<capture::VideoWriter>(std::move(writer));
}

}  // namespace kivra::video

#include "platform/linux/video/ffmpeg_writer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string_view>

#include "engine/capture/video_format.hpp"
#include "engine/capture/writer_thread.hpp"
#include "engine/core/log.hpp"
#include "platform/linux/video/yuv420.hpp"

namespace kivra::video {
namespace {

// The user-facing texts of the writer's steps; the library's reason follows in
// parentheses.
constexpr std::string_view msgNoEncoder = "เครื่องนี้ไม่มีตัวเข้ารหัส H.264";
constexpr std::string_view msgCreate = "สร้างไฟล์ MP4 ไม่ได้";
constexpr std::string_view msgSize = "ขนาดภาพนี้อัดเป็น MP4 ไม่ได้";
constexpr std::string_view msgMemory = "หน่วยความจำไม่พอสำหรับวิดีโอ";
constexpr std::string_view msgBegin = "เริ่มเขียนไฟล์ MP4 ไม่ได้";
constexpr std::string_view msgEncode = "เข้ารหัสวิดีโอไม่ได้";
constexpr std::string_view msgWrite = "เขียนภาพลงวิดีโอไม่ได้";
constexpr std::string_view msgFinish = "ปิดไฟล์ MP4 ไม่ได้";
constexpr std::string_view msgSizeChanged = "ขนาดภาพเปลี่ยนระหว่างอัด";
constexpr std::string_view msgClosed = "ปิดไฟล์วิดีโอไปแล้ว";

std::string avText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

Unexpected avFail(std::string_view step, int err) { return fail(fmt::format("{} ({})", step, avText(err))); }

// FFmpeg's own diagnostics go to our log, errors only: libx264's statistics
// and the muxer's notes are not for the user's terminal.
void logCallback(void* avcl, int level, const char* format, std::va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) logf("ffmpeg: {}", text);
}

void routeLogs() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(logCallback); });
}

class FFmpegWriter final : public capture::VideoWriter {
 public:
  FFmpegWriter(std::string path, int w, int h, int fps, EncoderSettings settings)
      : path_(std::move(path)), w_(w), h_(h), fps_(fps), settings_(std::move(settings)) {}
  ~FFmpegWriter() override { Abort(); }

  Status Start() {
    return thread_.Start({.Open = [this] { return open(); }, .End = [this] { release(); }},
                         Error{std::string(msgMemory)});
  }

  void Abort() override {
    thread_.Shut();
    closed_ = true;
    thread_.Join();
  }

  Status Close() override {
    if (closed_) {
      thread_.Join();
      return fail(std::string(msgClosed));
    }
    Status s = thread_.Run([this] { return finish(); }, Error{std::string(msgClosed)});
    closed_ = true;
    thread_.Shut();
    thread_.Join();
    return s;
  }

  Status Write(const img::RGB& image, std::int64_t count) override {
    if (image.W != w_ || image.H != h_) return fail(std::string(msgSizeChanged));
    if (closed_) return fail(std::string(msgClosed));
    const std::int64_t slots = std::max<std::int64_t>(1, count);
    return thread_.Run([this, &image, slots] { return frame(image, slots); }, Error{std::string(msgClosed)});
  }

 private:
  // On the writer thread from here on.

  Status open() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return fail(std::string(msgNoEncoder));
    // Through the file protocol only: a name like "pipe:1" or "tcp://…" is a
    // file of that name, never a stream or a connection.
    const std::string url = "file:" + path_;
    if (int err = avformat_alloc_output_context2(&fmt_, nullptr, "mp4", url.c_str()); err < 0)
      return avFail(msgCreate, err);
    stream_ = avformat_new_stream(fmt_, nullptr);
    enc_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!stream_ || !enc_ || !frame_ || !pkt_) return avFail(msgMemory, AVERROR(ENOMEM));

    enc_->width = w_;
    enc_->height = h_;
    enc_->pix_fmt = AV_PIX_FMT_YUV420P;
    enc_->time_base = AVRational{1, fps_};  // one unit = one frame slot
    enc_->framerate = AVRational{fps_, 1};
    enc_->sample_aspect_ratio = AVRational{1, 1};
    enc_->bit_rate = capture::VideoBitRate(w_, h_, fps_);
    // A key frame every two seconds: players can seek in a shared clip.
    enc_->gop_size = 2 * fps_;
    enc_->color_primaries = AVCOL_PRI_BT709;
    enc_->color_trc = AVCOL_TRC_BT709;
    enc_->colorspace = AVCOL_SPC_BT709;
    enc_->color_range = AVCOL_RANGE_MPEG;
    enc_->thread_count = settings_.Threads;
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "profile", "high", 0);
    av_dict_set(&opts, "preset", settings_.Preset.c_str(), 0);
    if (!settings_.Tune.empty()) av_dict_set(&opts, "tune", settings_.Tune.c_str(), 0);
    int err = avcodec_open2(enc_, codec, &opts);
    av_dict_free(&opts);
    if (err < 0) return avFail(msgSize, err);

    if (err = avcodec_parameters_from_context(stream_->codecpar, enc_); err < 0) return avFail(msgMemory, err);
    stream_->time_base = enc_->time_base;
    stream_->avg_frame_rate = enc_->framerate;

    frame_->format = enc_->pix_fmt;
    frame_->width = w_;
    frame_->height = h_;
    frame_->color_primaries = enc_->color_primaries;
    frame_->color_trc = enc_->color_trc;
    frame_->colorspace = enc_->colorspace;
    frame_->color_range = enc_->color_range;
    if (err = av_frame_get_buffer(frame_, 0); err < 0) return avFail(msgMemory, err);

    if (err = avio_open(&fmt_->pb, fmt_->url, AVIO_FLAG_WRITE); err < 0) return avFail(msgCreate, err);
    AVDictionary* mux = nullptr;
    av_dict_set(&mux, "movflags", "+faststart", 0);
    err = avformat_write_header(fmt_, &mux);
    av_dict_free(&mux);
    if (err < 0) return avFail(msgBegin, err);
    return flushed(msgBegin);
  }

  // The file's errors surface at the write that meets them (disk full), not
  // only at the end.
  Status flushed(std::string_view step) {
    avio_flush(fmt_->pb);
    if (fmt_->pb->error < 0) return avFail(step, fmt_->pb->error);
    return {};
  }

  Status frame(const img::RGB& image, std::int64_t slots) {
    if (int err = av_frame_make_writable(frame_); err < 0) return avFail(msgMemory, err);
    RGBToYUV420(image.Pix.data(), w_, h_,
                {frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1], frame_->data[2],
                 frame_->linesize[2]});
    frame_->pts = slots_;
    durations_[slots_] = slots;
    // The slot count advances even when encoding fails, like every writer's.
    slots_ += slots;
    if (int err = avcodec_send_frame(enc_, frame_); err < 0) return avFail(msgEncode, err);
    return drain(msgWrite);
  }

  // Muxes every packet the encoder has ready. The libx264 wrapper does not
  // carry frame durations, so each packet gets the duration its image was
  // written with, found by its presentation time.
  Status drain(std::string_view writeStep) {
    for (;;) {
      int err = avcodec_receive_packet(enc_, pkt_);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
      if (err < 0) return avFail(msgEncode, err);
      if (auto it = durations_.find(pkt_->pts); it != durations_.end()) {
        pkt_->duration = it->second;
        durations_.erase(it);
      }
      pkt_->stream_index = stream_->index;
      av_packet_rescale_ts(pkt_, enc_->time_base, stream_->time_base);
      err = av_interleaved_write_frame(fmt_, pkt_);
      av_packet_unref(pkt_);
      if (err < 0) return avFail(writeStep, err);
    }
    return flushed(writeStep);
  }

  Status finish() {
    if (int err = avcodec_send_frame(enc_, nullptr); err < 0) return avFail(msgEncode, err);
    if (Status s = drain(msgFinish); !s) return s;
    // With faststart the trailer moves the index in front of the pictures.
    if (int err = av_write_trailer(fmt_); err < 0) return avFail(msgFinish, err);
    if (Status s = flushed(msgFinish); !s) return s;
    if (int err = avio_closep(&fmt_->pb); err < 0) return avFail(msgFinish, err);
    return {};
  }

  void release() {
    if (fmt_ && fmt_->pb) avio_closep(&fmt_->pb);
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&enc_);
    avformat_free_context(fmt_);
    fmt_ = nullptr;
  }

  const std::string path_;
  const int w_, h_, fps_;
  const EncoderSettings settings_;
  capture::WriterThread thread_;
  bool closed_ = false;  // the caller's side only

  // The writer thread's.
  AVFormatContext* fmt_ = nullptr;
  AVStream* stream_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::int64_t slots_ = 0;                          // frame slots written so far
  std::map<std::int64_t, std::int64_t> durations_;  // slots of the images still in the encoder, by time
};

}  // namespace

Result<std::unique_ptr<capture::VideoWriter>> NewFFmpegWriter(const std::string& path, std::int64_t w, std::int64_t h,
                                                              std::int64_t fps) {
  return NewFFmpegWriterWith(path, w, h, fps, EncoderSettings{});
}

Result<std::unique_ptr<capture::VideoWriter>> NewFFmpegWriterWith(const std::string& path, std::int64_t w,
                                                                  std::int64_t h, std::int64_t fps,
                                                                  const EncoderSettings& settings) {
  // 4:2:0 pictures have whole chroma samples only at even sizes; the upper
  // bound is H.264's largest picture side at level 6.2.
  constexpr std::int64_t maxSide = 8192;
  if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0 || w > maxSide || h > maxSide)
    return fail(fmt::format("{} ({}×{})", msgSize, w, h));
  // Beyond 1000 fps the slot arithmetic still works, but no player does.
  fps = std::clamp<std::int64_t>(fps, 1, 1000);
  routeLogs();
  auto writer =
      std::make_unique<FFmpegWriter>(path, static_cast<int>(w), static_cast<int>(h), static_cast<int>(fps), settings);
  if (Status s = writer->Start(); !s) return fail(s.error());
  return std::unique_ptr<capture::VideoWriter>(std::move(writer));
}

}  // namespace kivra::video

// Checking written MP4 files from outside, with the ffprobe and ffmpeg
// programs: the stream's properties, the packets' times, the top-level boxes,
// and the pictures decoded back to RGB.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kivra::test_support {

// Quotes a word for /bin/sh.
inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command and returns its standard output (empty on failure).
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[65536];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

// The first video stream's fields as ffprobe prints them ("key=value" lines),
// frames counted by decoding.
inline std::map<std::string, std::string> probeStream(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(commandOutput(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=codec_name,profile,pix_fmt,width,height,color_space,color_transfer,color_primaries,color_range,"
      "nb_read_frames,duration,r_frame_rate -of default=nw=1 " +
      shellQuote(path)));
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  return fields;
}

struct PacketTime {
  double pts, duration;
};

// The video packets' presentation times and durations in seconds, in file
// order.
inline std::vector<PacketTime> probePackets(const std::string& path) {
  std::vector<PacketTime> packets;
  std::istringstream lines(
      commandOutput("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time "
                    "-of csv=p=0 " +
                    shellQuote(path)));
  for (std::string line; std::getline(lines, line);) {
    PacketTime t{};
    if (std::sscanf(line.c_str(), "%lf,%lf", &t.pts, &t.duration) == 2) packets.push_back(t);
  }
  return packets;
}

// The four-letter types of the file's top-level boxes, in order.
inline std::vector<std::string> topLevelBoxes(const std::string& path) {
  std::vector<std::string> boxes;
  std::ifstream in(path, std::ios::binary);
  for (;;) {
    unsigned char head[16];
    if (!in.read(reinterpret_cast<char*>(head), 8)) break;
    std::uint64_t size = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    std::uint64_t headerSize = 8;
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(head + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
      headerSize = 16;
    }
    if (size == 0) break;  // the box runs to the end of the file
    if (size < headerSize) break;
    in.seekg(static_cast<std::streamoff>(size - headerSize), std::ios::cur);
  }
  return boxes;
}

// Every picture of the file decoded to packed RGB (BT.709 limited range, as
// the file is tagged), one entry per picture of w×h×3 bytes.
inline std::vector<std::string> decodeRGB(const std::string& path, int w, int h) {
  const std::string raw =
      commandOutput("ffmpeg -v error -i " + shellQuote(path) +
                    " -vf scale=in_color_matrix=bt709:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,"
                    "format=rgb24 -vsync passthrough -f rawvideo -");
  const std::size_t size = static_cast<std::size_t>(w) * h * 3;
  std::vector<std::string> frames;
  for (std::size_t at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
  return frames;
}

}  // namespace kivra::test_support

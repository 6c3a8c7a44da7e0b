#include "engine/controller/tables.hpp"

namespace kivra::controller {

const Performance& ProfileByName(std::string_view name) {
  for (const Performance& p : Profiles)
    if (p.Name == name) return p;
  return Profiles[0];
}

nlohmann::ordered_json ToJSON(const Performance& p) {
  return {{"name", p.Name},      {"label", p.Label},    {"note", p.Note},
          {"video_w", p.VideoW}, {"video_h", p.VideoH}, {"video_fps", p.VideoFPS}};
}

}  // namespace kivra::controller

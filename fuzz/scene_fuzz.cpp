// Scene files on any bytes, read as kivra-cli's --scene reads them: the
// reader must answer without a crash or a sanitizer report (deep nesting
// included), every error must have a message, and every accepted scene must
// be clamped already and read back from its own JSON as the same scene.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/scene/settings.hpp"

namespace {

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "scene_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivra::scene;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kivra::Result<Scene> s = ParseScenePatch(input);
  if (!s) {
    if (s.error().message.empty()) broken("an error without a message", input);
    return 0;
  }
  if (!(s->clamped() == *s)) broken("an accepted scene is not clamped", input);
  const std::string text = SceneJSON(*s);
  kivra::Result<Scene> again = ParseScene(text);
  if (!again) broken(("the written scene does not read back: " + again.error().message).c_str(), text);
  if (!(*again == *s)) broken("the written scene reads back as another scene", text);
  return 0;
}

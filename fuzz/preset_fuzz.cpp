// ParsePreset on any bytes: it must answer without a crash or a sanitizer
// report, and every preset it accepts must survive writing and reading
// back: ParsePreset(PresetJSON(p)) gives the same record (Source aside) and
// the same key, and writing that again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/presets/canonical.hpp"
#include "engine/presets/preset.hpp"
#include "engine/presets/writer.hpp"

namespace {

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "preset_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivra::presets;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kivra::Result<Preset> p = ParsePreset(input, "input");
  if (!p) {
    if (p.error().message.empty()) broken("an error without a message", input);
    return 0;
  }
  if (p->Key != presetKey(p->Name, p->Description, p->Look, p->Effects, p->Graphics))
    broken("the key is not the key of the content", input);
  const std::string text = PresetJSON(*p);
  kivra::Result<Preset> q = ParsePreset(text, "written");
  if (!q) broken(("the written text does not read back: " + q.error().message).c_str(), text);
  if (q->Source != "written") broken("the source is not the one given", text);
  q->Source = p->Source;
  if (!(*q == *p)) broken("the written text reads back as another preset", text);
  if (PresetJSON(*q) != text) broken("writing is not stable", text);
  return 0;
}

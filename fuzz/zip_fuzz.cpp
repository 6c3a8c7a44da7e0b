// The update archive reader on any bytes: it must answer without a crash or
// a sanitizer report, every error must have a message, and what it reads
// must keep its promises: no entry larger than the limit, every entry read
// is the size its directory says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/update/zip.hpp"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "zip_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivra::update;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto zip = ZipArchive::Open(input);
  if (!zip) {
    if (zip.error().message.empty()) broken("an error without a message");
    return 0;
  }
  constexpr std::uint64_t limit = 1 << 20;
  for (const ZipEntry& e : zip->entries()) {
    auto content = zip->Read(e, limit);
    if (!content) {
      if (content.error().message.empty()) broken("an error without a message");
      continue;
    }
    if (content->size() != e.size || content->size() > limit) broken("an entry of another size than its directory's");
  }
  return 0;
}

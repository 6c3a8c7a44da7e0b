// The update path's own work: the SHA-256 of a download (ours, on the SHA
// extensions and plain, against OpenSSL's in the same run) and the version
// marker scan of a program file.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "app/update/version.hpp"
#include "engine/core/sha256.hpp"

namespace {

const std::string& download() {
  static const std::string data = [] {
    std::string d(100u << 20, '\0');
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= d.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(&d[i], &v, 8);
    }
    return d;
  }();
  return data;
}

void BM_Sha256_100MB(benchmark::State& state) {
  kivra::Sha256UseCpuInstructions(state.range(0) != 0);
  const std::string& d = download();
  for (auto _ : state) benchmark::DoNotOptimize(kivra::Sha256Of(d));
  kivra::Sha256UseCpuInstructions(true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Sha256_100MB)->Arg(1)->Arg(0)->ArgName("cpu_instructions")->Unit(benchmark::kMillisecond);

void BM_Sha256_100MB_OpenSSL(benchmark::State& state) {
  const std::string& d = download();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(d.data(), d.size(), md, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Sha256_100MB_OpenSSL)->Unit(benchmark::kMillisecond);

// A 30 MB program file with its marker near the end, read from the page
// cache.
void BM_ExeVersion_30MB(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "kivra-bench-exe";
  {
    std::string body(30u << 20, '\0');
    std::mt19937 rng(3);
    for (char& c : body) c = static_cast<char>(rng());
    body.replace(body.size() - 1000, 18, std::string("KIVRA") + "VER:1.0.0:END");
    std::ofstream(path, std::ios::binary) << body;
  }
  for (auto _ : state) benchmark::DoNotOptimize(kivra::update::exeVersion(path.string()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ExeVersion_30MB)->Unit(benchmark::kMillisecond);

}  // namespace

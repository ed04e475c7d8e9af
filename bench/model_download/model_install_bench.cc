// Verifying and unpacking a downloaded package: our SHA-256 hasher plus our zip extractor,
// against `sha256sum` plus `unzip` on the same 100 MB package in the same run.
//
//   build/bench/model_download/model_install_bench --benchmark_min_time=1
#include <cstdlib>
#include <future>
#include <random>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/testing/temp_dir.h"
#include "base/testing/zip_writer.h"
#include "benchmark/benchmark.h"
#include "model_download/lxk_model_hasher.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/zip/zip_extractor.h"

namespace lexora {
namespace {

constexpr size_t kFileCount = 4;
constexpr size_t kFileSize = 25 * 1024 * 1024;

// A package of four 25 MB files of weakly compressible bytes, like quantised model weights.
class Package {
 public:
  Package() {
    path_ = dir_.Path("package.zip");
    std::mt19937 random(7);
    std::vector<lexora::testing::ZipEntry> entries;
    for (size_t f = 0; f < kFileCount; ++f) {
      std::string contents(kFileSize, '\0');
      for (size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<char>(random() % 48);
      }
      entries.push_back({absl::StrCat("dict.de_en_25/part", f, ".bin"), std::move(contents)});
    }
    lexora::testing::WriteZip(path_, entries, /*level=*/1);
  }
  const std::string& path() const { return path_; }
  std::string Destination() const { return dir_.Path("out"); }

 private:
  testing::TempDir dir_;
  std::string path_;
};

const Package& GetPackage() {
  static const Package* package = new Package();
  return *package;
}

void BM_HasherAndExtractor(benchmark::State& state) {
  const Package& package = GetPackage();
  auto queue = platform::DispatchQueue::CreateSerial("bench.hash");
  LXKModelHasher hasher;
  for (auto _ : state) {
    std::promise<std::string> hashed;
    hasher.runWithFilePath(package.path(), queue,
                           [&](std::optional<std::string> hash, LXKError) {
                             hashed.set_value(hash.value_or(""));
                           });
    benchmark::DoNotOptimize(hashed.get_future().get());
    LX_CHECK(platform::zip::ExtractArchive(package.path(), package.Destination()) == nullptr);
  }
  platform::files::RemoveItem(package.Destination());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileCount * kFileSize));
}
BENCHMARK(BM_HasherAndExtractor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumAndUnzip(benchmark::State& state) {
  const Package& package = GetPackage();
  const std::string command =
      absl::StrCat("sha256sum '", package.path(), "' > /dev/null && unzip -qo '",
                   package.path(), "' -d '", package.Destination(), "'");
  for (auto _ : state) {
    LX_CHECK_EQ(std::system(command.c_str()), 0);
  }
  platform::files::RemoveItem(package.Destination());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileCount * kFileSize));
}
BENCHMARK(BM_Sha256sumAndUnzip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lexora

BENCHMARK_MAIN();

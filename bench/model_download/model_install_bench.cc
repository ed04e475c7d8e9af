// Verifying and unpacking a downloaded package, on the same 100 MB package in the same run:
//  - our SHA-256 hasher plus our zip extractor, against `openssl dgst -sha256` plus `unzip`;
//  - our hasher alone, against `openssl dgst -sha256` net of its process start (the same
//    command on an empty file) and against OpenSSL's digest called in this process over
//    the same 1 MiB reads.
// A table of ratios follows the results. Run pinned, with medians of five repetitions:
//   taskset -c 2 build/bench/model_download/model_install_bench
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <string>
#include <vector>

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

constexpr int64_t kPackageBytes = static_cast<int64_t>(kFileCount * kFileSize);

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string HashWithHasher(const std::string& path) {
  static const auto queue = platform::DispatchQueue::CreateSerial("bench.hash");
  LXKModelHasher hasher;
  std::promise<std::string> hashed;
  hasher.runWithFilePath(path, queue, [&](std::optional<std::string> hash, LXKError) {
    hashed.set_value(hash.value_or(""));
  });
  return hashed.get_future().get();
}

void RunCommand(const std::string& command) { LX_CHECK_EQ(std::system(command.c_str()), 0); }

void BM_HasherAndExtractor(benchmark::State& state) {
  const Package& package = GetPackage();
  for (auto _ : state) {
    benchmark::DoNotOptimize(HashWithHasher(package.path()));
    LX_CHECK(platform::zip::ExtractArchive(package.path(), package.Destination()) == nullptr);
  }
  platform::files::RemoveItem(package.Destination());
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
}
BENCHMARK(BM_HasherAndExtractor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDgstAndUnzip(benchmark::State& state) {
  const Package& package = GetPackage();
  const std::string command = "openssl dgst -sha256 " + Quoted(package.path()) +
                              " > /dev/null && unzip -qo " + Quoted(package.path()) + " -d " +
                              Quoted(package.Destination());
  for (auto _ : state) RunCommand(command);
  platform::files::RemoveItem(package.Destination());
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
}
BENCHMARK(BM_OpensslDgstAndUnzip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Hasher(benchmark::State& state) {
  const Package& package = GetPackage();
  for (auto _ : state) benchmark::DoNotOptimize(HashWithHasher(package.path()));
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
}
BENCHMARK(BM_Hasher)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenSSL's digest over the same reads as the hasher, without its queue and callbacks.
void BM_OpensslInProcess(benchmark::State& state) {
  const Package& package = GetPackage();
  std::vector<char> buffer(1 << 20);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  for (auto _ : state) {
    const int fd = ::open(package.path().c_str(), O_RDONLY | O_CLOEXEC);
    LX_CHECK(fd >= 0);
    LX_CHECK_EQ(EVP_DigestInit_ex(context, EVP_sha256(), nullptr), 1);
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
      LX_CHECK_EQ(EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(n)), 1);
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    LX_CHECK_EQ(EVP_DigestFinal_ex(context, digest, &size), 1);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
}
BENCHMARK(BM_OpensslInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDgst(benchmark::State& state) {
  const Package& package = GetPackage();
  const std::string command = "openssl dgst -sha256 " + Quoted(package.path()) + " > /dev/null";
  for (auto _ : state) RunCommand(command);
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
}
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process start of the anchor, to take off its time.
void BM_OpensslDgstEmptyFile(benchmark::State& state) {
  const std::string command = "openssl dgst -sha256 /dev/null > /dev/null";
  for (auto _ : state) RunCommand(command);
}
BENCHMARK(BM_OpensslDgstEmptyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the results, then each case against its anchor in wall-clock time (the anchors run
// in other processes), from the medians when the run has repetitions; a ratio above 1 means
// ours is slower.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration ||
          (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) {
        const double to_ms = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ms_[run.run_name.function_name] = run.GetAdjustedRealTime() * to_ms;
        cpu_ms_[run.run_name.function_name] = run.GetAdjustedCPUTime() * to_ms;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double start = Ms("BM_OpensslDgstEmptyFile");
    std::printf("\nopenssl dgst process start: %.1f ms\n", start);
    std::printf("%-26s %9s  %-36s %9s %7s\n", "case", "ms", "anchor", "ms", "ratio");
    Row("BM_HasherAndExtractor", Ms("BM_HasherAndExtractor"), "BM_OpensslDgstAndUnzip",
        Ms("BM_OpensslDgstAndUnzip"));
    Row("BM_Hasher", Ms("BM_Hasher"), "BM_OpensslDgst net of process start",
        Ms("BM_OpensslDgst") - start);
    Row("BM_Hasher", Ms("BM_Hasher"), "BM_OpensslInProcess", Ms("BM_OpensslInProcess"));
    // Both hash on this thread: on a loaded machine its CPU time is the steadier measure.
    Row("BM_Hasher (CPU time)", CpuMs("BM_Hasher"), "BM_OpensslInProcess (CPU time)",
        CpuMs("BM_OpensslInProcess"));
  }

 private:
  double Ms(const std::string& name) const {
    const auto it = ms_.find(name);
    return it == ms_.end() ? 0.0 : it->second;
  }
  double CpuMs(const std::string& name) const {
    const auto it = cpu_ms_.find(name);
    return it == cpu_ms_.end() ? 0.0 : it->second;
  }
  static void Row(const char* name, double ms, const char* anchor, double anchor_ms) {
    if (ms <= 0 || anchor_ms <= 0) return;
    std::printf("%-26s %9.1f  %-36s %9.1f %7.2f\n", name, ms, anchor, anchor_ms, ms / anchor_ms);
  }

  std::map<std::string, double> ms_;
  std::map<std::string, double> cpu_ms_;
};

}  // namespace
}  // namespace lexora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lexora::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// Dictionary loads of a Korean and a Chinese package with their real-size romanisers
// (schemes written from hanja.txt, and from the luna word table and the Unihan kMandarin
// readings) against the same packages without the romaniser's folder.
//
//   hmm_load_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratios to report (medians): BM_LoadDictionary/ko_romanised over BM_LoadDictionary/ko_plain,
// and the same for zh: what building each romaniser adds to a load. The counters give the
// schemes' sizes.
//
// Before anything is timed each romanised package must load and romanise its word, and
// each plain one load without a romaniser; the program stops otherwise.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/logging.h"
#include "base/testing/temp_dir.h"
#include "nlp/ambry/translit/integration/real_schemes.h"
#include "nlp/ambry/translit/integration/translit_packages.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translating/native_app/dictionary/routing/sentence_routing.h"

namespace {

namespace md = ::translating::native_app::mergeddict;
namespace service = ::translating::offline::service;
namespace tt = ::translit::testing;

struct Package {
  lexora::testing::TempDir tmp;
  service::DictSpec spec;
  uint64_t scheme_bytes = 0;
};

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "hmm_load_bench: %s\n", why.c_str());
  std::exit(1);
}

// What the loaded package's source romaniser makes of `word` ("" without one).
std::string LoadAndRomanise(const service::DictSpec& spec, const std::string& word) {
  std::string latin;
  md::DictionaryManager manager([&](const md::MergedDictState& state) {
    if (state.src_translit_model != nullptr) {
      latin = state.src_translit_model->GetTransliteration(word);
    }
    return md::MakeStateRoutes(state);
  });
  if (manager.LoadDictionary(spec) != md::kDictOk) Stop("a package does not load");
  return latin;
}

std::unique_ptr<Package> MakePackage(const std::string& language, bool romanised) {
  auto package = std::make_unique<Package>();
  const bool korean = language == "ko";
  const std::string word = korean ? "안녕" : "中國銀行";
  package->spec = tt::WritePackage(package->tmp, language, "en", word, "x");
  if (romanised) {
    const std::string dir = package->tmp.Path(language + "_en/translit_" + language);
    const auto written =
        korean ? tt::WriteRealKoreanScheme(dir) : tt::WriteRealChineseScheme(dir);
    if (!written.ok()) Stop(std::string(written.status().message()));
    package->scheme_bytes = written->bytes;
  }
  const std::string latin = LoadAndRomanise(package->spec, word);
  const std::string expected = !romanised ? "" : korean ? "annyeong" : "zhongguoyinhang";
  if (latin != expected) Stop(language + " romanises " + word + " as \"" + latin + "\"");
  return package;
}

// The packages are held by a static object, not a leaked one, so that their folders (the
// real schemes, several megabytes each) go from /tmp when the run ends.
const Package& Get(const std::string& language, bool romanised) {
  static std::map<std::pair<std::string, bool>, std::unique_ptr<Package>> packages;
  std::unique_ptr<Package>& package = packages[{language, romanised}];
  if (package == nullptr) package = MakePackage(language, romanised);
  return *package;
}

void BM_LoadDictionary(benchmark::State& state, const char* language, bool romanised) {
  const Package& package = Get(language, romanised);
  for (auto _ : state) {
    md::DictionaryManager manager;
    if (manager.LoadDictionary(package.spec) != md::kDictOk) {
      state.SkipWithError("load failed");
      break;
    }
  }
  state.counters["scheme_bytes"] = static_cast<double>(package.scheme_bytes);
}

BENCHMARK_CAPTURE(BM_LoadDictionary, ko_plain, "ko", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadDictionary, ko_romanised, "ko", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadDictionary, zh_plain, "zh", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadDictionary, zh_romanised, "zh", true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  lexora::SetStderrThreshold(lexora::LogSeverity::kWarning);
  // Every package is written and checked before the first timing.
  for (const char* language : {"ko", "zh"}) {
    Get(language, false);
    Get(language, true);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

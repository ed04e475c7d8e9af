// The dictionary service over a package of real size: German-English built from the
// distribution's open dictionaries (about 127,000 pairs each way), as `make run` builds it.
//
//   Load: binding the package's four files through the dictionary manager.
//   Word lookups: 1,000 real headwords with an entry (from every 37th of the index), one
//     request each.
//   List form: the same words in one call.
//
// The counters give the pairs, the package's bytes and the share of words answered. Skips
// (exit 0 with a message) when the dictionaries are not installed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/testing/temp_dir.h"
#include "benchmark/benchmark.h"
#include "tools/package_builder/freedict.h"
#include "tools/package_builder/package.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"

namespace {

namespace md = ::translating::native_app::mergeddict;
namespace pb = ::lexora::package_builder;
namespace service = ::translating::offline::service;

constexpr char kDictd[] = "/usr/share/dictd/freedict-";

struct Fixture {
  bool Build() {
    absl::StatusOr<pb::DictdDictionary> de_en = pb::DictdDictionary::Read(absl::StrCat(kDictd, "deu-eng"));
    absl::StatusOr<pb::DictdDictionary> en_de = pb::DictdDictionary::Read(absl::StrCat(kDictd, "eng-deu"));
    if (!de_en.ok() || !en_de.ok()) return false;
    pb::PickCounts counts;
    const auto forward = pb::PickTranslations(*de_en, &*en_de, &counts);
    const auto backward = pb::PickTranslations(*en_de, &*de_en, &counts);
    pairs = forward.size() + backward.size();
    for (const pb::PackageFile& file : pb::PackageFiles("de", "en", forward, backward)) {
      package_bytes += file.bytes.size();
      tmp.WriteFile(file.path, file.bytes);
      if (dir.empty()) dir = tmp.Path(file.path.substr(0, file.path.find('/')));
    }
    spec.set_source_language("de");
    spec.set_target_language("en");
    spec.set_dictionary_dir(dir);
    if (manager.LoadDictionary(spec) != md::kDictOk) return false;
    // Headwords of several words or without a usable translation have no entry and, with no
    // sentence engine in the package, no answer: the list form would fail on them.
    const auto& headwords = de_en->headwords();
    service::TranslateRequest request;
    for (size_t i = 0; i < headwords.size() && words.size() < 1000; i += 37) {
      ++sampled;
      request.set_text(headwords[i]);
      if (!manager.DoTranslate(request).translation().empty()) words.push_back(headwords[i]);
    }
    return !words.empty();
  }
  lexora::testing::TempDir tmp;
  std::string dir;
  size_t pairs = 0;
  size_t package_bytes = 0;
  size_t sampled = 0;
  std::vector<std::string> words;
  service::DictSpec spec;
  md::DictionaryManager manager;
};

Fixture* GetFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture();
    if (!f->Build()) {
      std::fprintf(stderr, "skipped: the German-English dictionaries are not installed or "
                           "the package did not load\n");
      std::exit(0);
    }
    return f;
  }();
  return fixture;
}

void BM_LoadFreeDictPackage(benchmark::State& state) {
  Fixture& f = *GetFixture();
  for (auto _ : state) {
    md::DictionaryManager manager;
    if (manager.LoadDictionary(f.spec) != md::kDictOk) std::abort();
    benchmark::DoNotOptimize(manager);
  }
  state.counters["pairs"] = static_cast<double>(f.pairs);
  state.counters["package_bytes"] = static_cast<double>(f.package_bytes);
}
BENCHMARK(BM_LoadFreeDictPackage)->Unit(benchmark::kMillisecond);

void BM_FreeDictWordRequests(benchmark::State& state) {
  Fixture& f = *GetFixture();
  service::TranslateRequest request;
  for (auto _ : state) {
    for (const std::string& w : f.words) {
      request.set_text(w);
      benchmark::DoNotOptimize(f.manager.DoTranslate(request));
    }
  }
  state.SetItemsProcessed(state.iterations() * f.words.size());
  state.counters["headwords_with_entry"] =
      static_cast<double>(f.words.size()) / static_cast<double>(f.sampled);
}
BENCHMARK(BM_FreeDictWordRequests)->Unit(benchmark::kMillisecond);

void BM_FreeDictListForm(benchmark::State& state) {
  Fixture& f = *GetFixture();
  const std::vector<std::string_view> inputs(f.words.begin(), f.words.end());
  std::vector<std::string> outputs;
  for (auto _ : state) {
    if (!f.manager.DoTranslate(inputs, nullptr, 1, &outputs)) std::abort();
    benchmark::DoNotOptimize(outputs);
  }
  state.SetItemsProcessed(state.iterations() * f.words.size());
}
BENCHMARK(BM_FreeDictListForm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

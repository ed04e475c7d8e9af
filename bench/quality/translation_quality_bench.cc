// English-Spanish translation quality and speed on about 1,000 held-out Bible verses,
// against a rule-based translator a user could pick instead, run in the same process.
//
//   Peer: the rule-based translator (`apertium -u eng-spa`, a pipeline of several
//     processes) over the whole test file; the anchor of the ratios.
//   Engine: every verse through `DictionaryManager::DoTranslate` on one thread, with the
//     package that bench/quality/build_en_es.sh builds from the training verses (sentence
//     splitting, routing, phrase-based decoding, post-processing).
//   WordForWord: each word's first translation in the open English-Spanish dictionary.
//
// Each reports chrF (character 6-grams, beta 2) against the Spanish verses, verses per
// second of wall time and per CPU second (the peer's children included). The summary
// after the table gives the ratios to the peer, how many verses came back through which
// route, and ten verses beside their reference and the peer's translation.
//
// The engine's and the peer's translations are left in engine.<set>.es and peer.<set>.es.
// LEXORA_QUALITY_DIR (default "build/quality") is the build script's output folder;
// LEXORA_QUALITY_SET is "test" (the default) or "dev", the verses the package's decoder
// settings were chosen on. Skips (exit 0 with a message) when the folder is missing.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "benchmark/benchmark.h"
#include "tools/package_builder/freedict.h"
#include "tools/translation_quality/chrf.h"
#include "tools/translation_quality/word_for_word.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"

extern char** environ;

namespace {

namespace md = ::translating::native_app::mergeddict;
namespace service = ::translating::offline::service;
namespace tq = ::lexora::translation_quality;

constexpr char kDictionary[] = "/usr/share/dictd/freedict-eng-spa";

std::string QualityDir() {
  const char* dir = std::getenv("LEXORA_QUALITY_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "build/quality";
}

std::string VerseSet() {
  const char* set = std::getenv("LEXORA_QUALITY_SET");
  return set != nullptr && std::string(set) == "dev" ? "dev" : "test";
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
  std::vector<std::string> translations;
  double wall_seconds = 0, cpu_seconds = 0, chrf = 0;
  bool done = false;
};

struct Fixture {
  bool Load(std::string* why) {
    const std::string dir = QualityDir();
    const std::string stem = dir + "/eval/" + VerseSet();
    sources = ReadLines(stem + ".en");
    references = ReadLines(stem + ".es");
    keys = ReadLines(stem + ".ref");
    if (sources.empty() || sources.size() != references.size()) {
      *why = absl::StrCat("no verses in ", stem, ".en (run bench/quality/build_en_es.sh)");
      return false;
    }
    spec.set_source_language("en");
    spec.set_target_language("es");
    spec.set_dictionary_dir(dir + "/package/dict.en_es_25");
    if (manager.LoadDictionary(spec) != md::kDictOk) {
      *why = absl::StrCat("the package in ", spec.dictionary_dir(), " did not load");
      return false;
    }
    auto read = lexora::package_builder::DictdDictionary::Read(kDictionary);
    if (!read.ok()) {
      *why = std::string(read.status().message());
      return false;
    }
    dictionary.emplace(*std::move(read));
    return true;
  }

  double Score(const std::vector<std::string>& translations) const {
    tq::ChrF chrf;
    for (size_t i = 0; i < references.size(); ++i) {
      chrf.Add(i < translations.size() ? translations[i] : "", references[i]);
    }
    return chrf.Score();
  }

  std::vector<std::string> sources, references, keys;
  service::DictSpec spec;
  md::DictionaryManager manager;
  std::optional<lexora::package_builder::DictdDictionary> dictionary;
  Run peer, engine, word_for_word;
  std::map<std::string, size_t> routes;
};

Fixture& GetFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture();
    std::string why;
    if (!f->Load(&why)) {
      std::fprintf(stderr, "skipped: %s\n", why.c_str());
      std::exit(0);
    }
    return f;
  }();
  return *fixture;
}

void Report(benchmark::State& state, const Fixture& f, Run* run) {
  run->chrf = f.Score(run->translations);
  run->done = true;
  const double n = static_cast<double>(f.sources.size());
  state.counters["chrF"] = run->chrf;
  state.counters["verses_per_s"] = n / run->wall_seconds;
  state.counters["verses_per_cpu_s"] = n / run->cpu_seconds;
}

// The peer over the whole file, its programs started without a shell.
void BM_Peer(benchmark::State& state) {
  Fixture& f = GetFixture();
  const std::string in = QualityDir() + "/eval/" + VerseSet() + ".en";
  const std::string out = QualityDir() + "/peer." + VerseSet() + ".es";
  for (auto _ : state) {
    std::vector<std::string> args = {"apertium", "-u", "eng-spa", in, out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "apertium", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("apertium is not installed");
      return;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    f.peer.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peer.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("apertium failed");
      return;
    }
  }
  f.peer.translations = ReadLines(out);
  if (f.peer.translations.size() != f.sources.size()) {
    state.SkipWithError("the peer's output has another number of lines");
    return;
  }
  Report(state, f, &f.peer);
}
BENCHMARK(BM_Peer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Engine(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) {
    f.engine.translations.clear();
    f.routes.clear();
    const double cpu_start = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    service::TranslateRequest request;
    for (const std::string& source : f.sources) {
      request.set_text(source);
      const service::TranslateResponse response = f.manager.DoTranslate(request);
      f.engine.translations.push_back(response.translation());
      ++f.routes[response.result() == service::RESULT_SUCCESS
                     ? service::Source_Name(response.execution_info().source())
                     : service::Result_Name(response.result())];
    }
    f.engine.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.engine.cpu_seconds = CpuSeconds(RUSAGE_SELF) - cpu_start;
  }
  std::ofstream out(QualityDir() + "/engine." + VerseSet() + ".es");
  for (const std::string& t : f.engine.translations) out << t << '\n';
  Report(state, f, &f.engine);
}
BENCHMARK(BM_Engine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WordForWord(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) {
    f.word_for_word.translations.clear();
    const double cpu_start = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& source : f.sources) {
      f.word_for_word.translations.push_back(tq::WordForWord(*f.dictionary, source));
    }
    f.word_for_word.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.word_for_word.cpu_seconds = CpuSeconds(RUSAGE_SELF) - cpu_start;
  }
  Report(state, f, &f.word_for_word);
}
BENCHMARK(BM_WordForWord)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void Summary(const Fixture& f) {
  const double n = static_cast<double>(f.sources.size());
  std::printf("\n%zu %s verses\n", f.sources.size(), VerseSet().c_str());
  const auto line = [&](const char* name, const Run& run) {
    if (!run.done) return;
    std::printf("%-13s chrF %5.2f  %8.1f verses/s  %8.1f verses/CPU-s", name, run.chrf,
                n / run.wall_seconds, n / run.cpu_seconds);
    if (f.peer.done && &run != &f.peer) {
      std::printf("   vs peer: chrF %+.2f, speed x%.2f, per CPU-s x%.2f", run.chrf - f.peer.chrf,
                  f.peer.wall_seconds / run.wall_seconds, f.peer.cpu_seconds / run.cpu_seconds);
    }
    std::printf("\n");
  };
  line("peer", f.peer);
  line("engine", f.engine);
  line("word-for-word", f.word_for_word);
  if (!f.routes.empty()) {
    std::printf("engine routes:");
    for (const auto& [route, count] : f.routes) std::printf("  %s %zu", route.c_str(), count);
    std::printf("\n");
  }
  if (!f.engine.done) return;
  std::printf("\nexamples (source / reference / engine / peer):\n");
  for (size_t k = 0; k < 10; ++k) {
    const size_t i = (2 * k + 1) * f.sources.size() / 20;
    std::printf("\n[%s]\n  %s\n  %s\n  %s\n  %s\n", i < f.keys.size() ? f.keys[i].c_str() : "",
                f.sources[i].c_str(), f.references[i].c_str(), f.engine.translations[i].c_str(),
                f.peer.done ? f.peer.translations[i].c_str() : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // "module=N,...": the engine's diagnostic lines, for looking into single translations.
  if (const char* vmodule = std::getenv("LEXORA_VMODULE")) lexora::SetVModule(vmodule);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GetFixture();
  benchmark::RunSpecifiedBenchmarks();
  Summary(GetFixture());
  benchmark::Shutdown();
  return 0;
}

// The input engine on real-size romanisation schemes, as transliteration uses it:
//
// - BM_CreateEngine/ko, /zh: a new factory, the package's data and setting schemes
//   enrolled from their files, and CreateEngine (what every Korean or Chinese dictionary
//   load runs), against BM_ReadSchemeFiles: reading the same files' bytes.
// - BM_Romanise/ko, /zh: Reset, Append of the word as one string, FillCandidateList over
//   it and candidate 0, for 10,000 sampled words, against BM_MapLookup: an
//   std::unordered_map lookup of the best value the writer stored for each word.
//
// The schemes are written by the scheme writer into a temporary directory when the
// benchmark starts: Korean from the hanja.txt readings (libhangul-data) the pronunciation
// generator can tokenise, Chinese from the luna word table (rime-data-luna-pinyin) and the
// Unihan kMandarin readings (unicode-data, read from its .bz2). Before timing, every
// sampled word's candidate 0 is compared with the map's value; the agreement and the
// scheme sizes are printed.
//
//   hmm_engine_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratios to report (medians): BM_CreateEngine over BM_ReadSchemeFiles, BM_Romanise over
// BM_MapLookup, per language.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_factory.h"
#include "nlp/ambry/translit/integration/real_schemes.h"
#include "tools/input_scheme_writer/input_scheme_writer.h"

namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace writer = ::lexora::tools::input_scheme_writer;

constexpr char kUser[] = "default_user_id";
constexpr size_t kSampledWords = 10000;

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "hmm_engine_bench: " << message << "\n";
  std::exit(1);
}

std::vector<writer::SchemeWord> Words(absl::StatusOr<std::vector<writer::SchemeWord>> words) {
  if (!words.ok()) Fail(std::string(words.status().message()));
  return *std::move(words);
}

struct Language {
  std::string engine_id;
  std::filesystem::path directory;
  std::vector<std::string> files;  // the scheme files, as written
  uint64_t bytes = 0;
  std::vector<std::string> sample;                      // words to romanise
  std::unordered_map<std::string, std::string> best;   // word to its best stored value
  std::unique_ptr<hmm::HmmEngineFactory> factory;
  std::unique_ptr<hmm::HmmEngine> engine;
};

std::unique_ptr<hmm::HmmEngineFactory> Enrolled(const Language& language) {
  auto factory = std::make_unique<hmm::HmmEngineFactory>();
  if (!writer::EnrollScheme(language.directory.string(), language.engine_id, kUser,
                            factory->GetDataManager(), factory->GetSettingManager())
           .ok()) {
    return nullptr;
  }
  return factory;
}

std::string Romanise(hmm::HmmEngine& engine, const std::string& word) {
  engine.Reset();
  const int end = engine.Append({hmm::ScoredInput(word, 0, 0)}, hmm::kStringInput);
  if (!engine.FillCandidateList({0, end}) || engine.GetCandidateCount() == 0) return {};
  return engine.GetCandidateString(0);
}

// Writes the scheme, keeps each word's best value, samples the words and checks the
// engine against the map.
void Prepare(const std::string& engine_id, const std::vector<writer::SchemeWord>& words,
             Language* language) {
  language->engine_id = engine_id;
  language->directory = std::filesystem::temp_directory_path() /
                        ("hmm_engine_bench_" + engine_id + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(language->directory);
  const absl::StatusOr<writer::WrittenScheme> written =
      engine_id == "ko-en" ? writer::WriteKoreanScheme(words, {}, language->directory.string())
                           : writer::WriteChineseScheme(words, {}, language->directory.string());
  if (!written.ok()) Fail(std::string(written.status().message()));
  language->files = written->files;
  language->bytes = written->bytes;

  // The best value of a word is the one of the highest summed count (the first on ties),
  // as the writer scores them.
  std::map<std::string, std::vector<std::pair<std::string, double>>> values;
  for (const writer::SchemeWord& word : words) {
    auto& list = values[word.word];
    bool found = false;
    for (auto& [value, count] : list) {
      if (value == word.value) {
        count += word.count;
        found = true;
      }
    }
    if (!found) list.emplace_back(word.value, word.count);
  }
  std::vector<std::string> distinct;
  for (const auto& [word, list] : values) {
    const auto* best = &list[0];
    for (const auto& entry : list) {
      if (entry.second > best->second) best = &entry;
    }
    language->best[word] = best->first;
    distinct.push_back(word);
  }
  std::mt19937 random(93);
  std::uniform_int_distribution<size_t> pick(0, distinct.size() - 1);
  for (size_t i = 0; i < kSampledWords; ++i) language->sample.push_back(distinct[pick(random)]);

  language->factory = Enrolled(*language);
  if (language->factory == nullptr) Fail("cannot enrol the " + engine_id + " scheme");
  absl::StatusOr<std::unique_ptr<hmm::HmmEngine>> engine =
      language->factory->CreateEngine(engine_id, kUser);
  if (!engine.ok()) Fail(std::string(engine.status().message()));
  language->engine = *std::move(engine);
  size_t agree = 0;
  size_t answered = 0;
  for (const std::string& word : language->sample) {
    const std::string value = Romanise(*language->engine, word);
    answered += value.empty() ? 0 : 1;
    agree += value == language->best[word] ? 1 : 0;
  }
  std::cerr << engine_id << ": " << written->words << " rows stored, " << written->skipped
            << " left out, scheme " << written->bytes << " bytes in " << written->files.size()
            << " files; of " << kSampledWords << " sampled words " << answered
            << " romanised, " << agree << " as the map\n";
  if (agree * 10 < kSampledWords * 9) Fail("the engine disagrees with the stored values");
}

Language& Korean() {
  static Language* language = [] {
    auto* out = new Language;
    Prepare("ko-en", Words(translit::testing::ReadRealKoreanWords()), out);
    return out;
  }();
  return *language;
}

Language& Chinese() {
  static Language* language = [] {
    auto* out = new Language;
    Prepare("zh-en", Words(translit::testing::ReadRealChineseWords()), out);
    return out;
  }();
  return *language;
}

Language& Of(const benchmark::State& state) { return state.range(0) == 0 ? Korean() : Chinese(); }

void BM_CreateEngine(benchmark::State& state) {
  Language& language = Of(state);
  for (auto _ : state) {
    std::unique_ptr<hmm::HmmEngineFactory> factory = Enrolled(language);
    absl::StatusOr<std::unique_ptr<hmm::HmmEngine>> engine =
        factory->CreateEngine(language.engine_id, kUser);
    benchmark::DoNotOptimize(engine->get());
    engine->reset();
  }
}

void BM_ReadSchemeFiles(benchmark::State& state) {
  Language& language = Of(state);
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& name : language.files) {
      std::ifstream in(language.directory / name, std::ios::binary);
      const std::string contents((std::istreambuf_iterator<char>(in)), {});
      bytes += contents.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_Romanise(benchmark::State& state) {
  Language& language = Of(state);
  for (auto _ : state) {
    for (const std::string& word : language.sample) {
      benchmark::DoNotOptimize(Romanise(*language.engine, word));
    }
  }
}

void BM_MapLookup(benchmark::State& state) {
  Language& language = Of(state);
  for (auto _ : state) {
    for (const std::string& word : language.sample) {
      auto it = language.best.find(word);
      std::string value = it == language.best.end() ? std::string() : it->second;
      benchmark::DoNotOptimize(value);
    }
  }
}

BENCHMARK(BM_CreateEngine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSchemeFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Romanise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Korean();
  Chinese();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (Language* language : {&Korean(), &Chinese()}) {
    language->engine.reset();
    language->factory.reset();
    std::filesystem::remove_all(language->directory);
  }
  return 0;
}

// The universal preprocessor's engine against ICU's word break iterator over the same
// megabyte of English and of Chinese. The aim: within 10x of the break iterator for English
// (Chinese is reported). BM_EngineThreads runs the shared engine on 1 and 4 threads over
// sentence-sized pieces; the aim there is 4 threads at 3x the throughput of one. On a
// shared machine, read that ratio against BM_IcuThreads, whose threads share nothing.
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sentence_splitter/bench_text.h"
#include "benchmark/benchmark.h"
#include "nlp/preproc/upp2/universal_preprocessor2.h"

namespace {

using nlp::universal_preprocessor::Token;
using nlp::universal_preprocessor::UniversalPreprocessor2;

// The on-device step order of the service's first chain entry.
constexpr char kTodo[] =
    "left:finalpunct:emoticons:right:punctseq:symboldquot:symbolbrack:units:num:symbolsep:"
    "symbolmisc:symbolcons:contractions_light:dates:pelk_segment:";

const std::string& English() {
  static const std::string* text = new std::string(lexora::bench::EnglishText());
  return *text;
}

const std::string& Chinese() {
  static const std::string* text = new std::string(lexora::bench::ChineseText());
  return *text;
}

void Engine(benchmark::State& state, const std::string& text,
            i18n::languages::Language language) {
  const UniversalPreprocessor2& engine = *UniversalPreprocessor2::GetSingleton();
  std::vector<Token> tokens;
  for (auto _ : state) {
    if (!engine.SafeTokenize(language, kTodo, text, &tokens).ok()) {
      state.SkipWithError("tokenising failed");
      return;
    }
    benchmark::DoNotOptimize(tokens.data());
  }
  state.counters["tokens"] = static_cast<double>(tokens.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The word break iterator over the UTF-8 text in place, collecting the non-space pieces.
void Icu(benchmark::State& state, const std::string& text, const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale(locale), status));
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    state.SkipWithError("ICU failed");
    return;
  }
  std::vector<std::string_view> words;
  for (auto _ : state) {
    words.clear();
    it->setText(ut, status);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
      if (text[static_cast<size_t>(start)] != ' ') {
        words.emplace_back(text.data() + start, static_cast<size_t>(end - start));
      }
      start = end;
    }
    benchmark::DoNotOptimize(words.data());
  }
  utext_close(ut);
  state.counters["tokens"] = static_cast<double>(words.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EngineEnglish(benchmark::State& state) {
  Engine(state, English(), i18n::languages::ENGLISH);
}
void BM_IcuEnglish(benchmark::State& state) { Icu(state, English(), "en"); }
void BM_EngineChinese(benchmark::State& state) {
  Engine(state, Chinese(), i18n::languages::CHINESE);
}
void BM_IcuChinese(benchmark::State& state) { Icu(state, Chinese(), "zh"); }

// The first 4096 sentences of the English text.
const std::vector<std::string>& Pieces() {
  static const std::vector<std::string>* pieces = [] {
    auto* out = new std::vector<std::string>;
    const std::string& text = English();
    for (size_t start = 0; start < text.size() && out->size() < 4096;) {
      size_t stop = text.find(". ", start);
      stop = stop == std::string::npos ? text.size() : stop + 2;
      out->push_back(text.substr(start, stop - start));
      start = stop;
    }
    return out;
  }();
  return *pieces;
}

// Every thread tokenises the same sentences with its own output vector, so the threads
// meet only in the engine's shared state.
void BM_EngineThreads(benchmark::State& state) {
  const std::vector<std::string>& pieces = Pieces();
  const UniversalPreprocessor2& engine = *UniversalPreprocessor2::GetSingleton();
  std::vector<Token> tokens;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& piece : pieces) {
      (void)engine.SafeTokenize(i18n::languages::ENGLISH, kTodo, piece, &tokens);
      bytes += static_cast<int64_t>(piece.size());
    }
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(bytes);
}

// The same pieces through one word break iterator per thread, which share nothing: the
// ratio of its 4-thread to its 1-thread throughput is what the machine allows at the
// moment, the ceiling for BM_EngineThreads on a busy machine.
void BM_IcuThreads(benchmark::State& state) {
  const std::vector<std::string>& pieces = Pieces();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale("en"), status));
  if (U_FAILURE(status)) {
    state.SkipWithError("ICU failed");
    return;
  }
  std::vector<std::string_view> words;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& piece : pieces) {
      words.clear();
      UText* ut = utext_openUTF8(nullptr, piece.data(), static_cast<int64_t>(piece.size()),
                                 &status);
      it->setText(ut, status);
      int32_t start = it->first();
      for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        if (piece[static_cast<size_t>(start)] != ' ') {
          words.emplace_back(piece.data() + start, static_cast<size_t>(end - start));
        }
        start = end;
      }
      utext_close(ut);
      bytes += static_cast<int64_t>(piece.size());
    }
    benchmark::DoNotOptimize(words.data());
  }
  state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_EngineEnglish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuEnglish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineChinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuChinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineThreads)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuThreads)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

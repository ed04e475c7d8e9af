// The sentence splitter against ICU's sentence break iterator, over the same megabyte of
// English and of Chinese, and over the German fortune collection (real prose with quotes,
// abbreviations, ordinals and unterminated items that the generated text lacks). The aim:
// within 2x of the break iterator. Each run reports how many sentences each side found.
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sentence_splitter/bench_text.h"
#include "bench/sentence_splitter/fortunes.h"
#include "benchmark/benchmark.h"
#include "translate/lib/sentence_splitter/sentence_splitter.h"

namespace {

using translate::sentence_splitter::SentenceSplitter;

void Splitter(benchmark::State& state, const std::string& text,
              i18n::languages::Language language) {
  std::vector<std::string_view> sentences;
  for (auto _ : state) {
    SentenceSplitter::BreakTextWithStringPiece(text, language, &sentences);
    benchmark::DoNotOptimize(sentences.data());
  }
  state.counters["sentences"] = static_cast<double>(sentences.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The break iterator over the UTF-8 text in place, collecting the pieces as views.
void Icu(benchmark::State& state, const std::string& text, const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createSentenceInstance(icu::Locale(locale), status));
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    state.SkipWithError("ICU failed");
    return;
  }
  std::vector<std::string_view> sentences;
  for (auto _ : state) {
    sentences.clear();
    it->setText(ut, status);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
      sentences.emplace_back(text.data() + start, static_cast<size_t>(end - start));
      start = end;
    }
    benchmark::DoNotOptimize(sentences.data());
  }
  utext_close(ut);
  state.counters["sentences"] = static_cast<double>(sentences.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const std::string& English() {
  static const std::string* text = new std::string(lexora::bench::EnglishText());
  return *text;
}
const std::string& Chinese() {
  static const std::string* text = new std::string(lexora::bench::ChineseText());
  return *text;
}

const std::string& German() {
  static const std::string* text = new std::string(lexora::bench::GermanFortunes());
  return *text;
}

constexpr const char* kNoGerman =
    "German fortunes not installed (apt-get install fortunes-de); skipped";

void BM_SplitterEnglish(benchmark::State& s) { Splitter(s, English(), i18n::languages::ENGLISH); }
void BM_IcuEnglish(benchmark::State& s) { Icu(s, English(), "en"); }
void BM_SplitterChinese(benchmark::State& s) { Splitter(s, Chinese(), i18n::languages::CHINESE); }
void BM_IcuChinese(benchmark::State& s) { Icu(s, Chinese(), "zh"); }
void BM_SplitterGermanFortunes(benchmark::State& s) {
  if (German().empty()) return s.SkipWithError(kNoGerman);
  Splitter(s, German(), i18n::languages::GERMAN);
}
void BM_IcuGermanFortunes(benchmark::State& s) {
  if (German().empty()) return s.SkipWithError(kNoGerman);
  Icu(s, German(), "de");
}

BENCHMARK(BM_SplitterEnglish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuEnglish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitterChinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuChinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitterGermanFortunes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuGermanFortunes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

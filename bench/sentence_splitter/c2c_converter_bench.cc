// The Chinese script converter against OpenCC's simplified-to-traditional converter over
// the same megabyte of simplified text. The aim: no slower than OpenCC.
#include <opencc/opencc.h>

#include <string>

#include "bench/sentence_splitter/bench_text.h"
#include "benchmark/benchmark.h"
#include "i18n/cjk/c2c/base/c2c_converter.h"

namespace {

const std::string& Simplified() {
  static const std::string* text = new std::string(lexora::bench::ChineseText());
  return *text;
}

void BM_ConvertString(benchmark::State& state) {
  const C2CConverter converter;
  const std::string& text = Simplified();
  for (auto _ : state) {
    std::string s = text;
    if (!converter.ConvertString(&s, kSimplifiedToTraditional)) {
      state.SkipWithError("conversion failed");
      return;
    }
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_OpenCCSimplifiedToTraditional(benchmark::State& state) {
  opencc_t od = opencc_open("/usr/share/opencc/s2t.json");
  if (od == reinterpret_cast<opencc_t>(-1)) {
    state.SkipWithError("no OpenCC configuration");
    return;
  }
  const std::string& text = Simplified();
  for (auto _ : state) {
    char* out = opencc_convert_utf8(od, text.data(), text.size());
    benchmark::DoNotOptimize(out);
    opencc_convert_utf8_free(out);
  }
  opencc_close(od);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ConvertString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCCSimplifiedToTraditional)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

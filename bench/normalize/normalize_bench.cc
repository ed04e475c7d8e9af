// Match normalisation over 1 MB of mixed-script text, against ICU's built-in NFKC case
// folding over the same text in the same run (the anchor: both are compose-mode UTF-8
// normalisers of similar data size). Compare the two bytes-per-second figures.
#include <string>

#include "benchmark/benchmark.h"
#include "text/normalize/normalize_utf8.h"
#include "unicode/bytestream.h"
#include "unicode/normalizer2.h"

namespace {

// Sentences in several scripts, with capitals, accents (composed and not), full-width
// and ligature forms, so that both normalisers have work to do.
std::string MixedText() {
  const char* const kPieces[] = {
      "Die Stra\xC3\x9F" "e f\xC3\xBChrt zum Caf\xC3\xA9 am Flu\xC3\x9F" "ufer. ",
      "Le\xCC\x81on e\xCC\x81" "crit \xC3\x80 SA M\xC3\x88RE. ",
      "\xCE\x97 \xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xCE\xB5\xCE\xAF\xCE\xBD\xCE\xB1\xCE\xB9 "
      "\xCE\xA0\xCE\x9F\xCE\x9B\xCE\x97. ",
      "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE2\x80\x94 \xD0\xA1\xD1\x82\xD0\xBE"
      "\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0. ",
      "\xD8\xA7\xD9\x84\xD9\x84\xD8\xBA\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A"
      "\xD8\xA9 \xEF\xBB\xBB. ",
      "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xA8\xE5\xA4\xA7\xE9\x98\xAA\xE3\x80\x82"
      "\xEF\xBD\xB6\xEF\xBE\x9E\xEF\xBD\xB2\xEF\xBD\xBC\xEF\xBD\xAC. ",
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8. ",
      "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3 \xEF\xAC\x81nal \xEF\xAC\x82ow OFFICE 2024. ",
  };
  std::string text;
  while (text.size() < (1u << 20)) {
    for (const char* piece : kPieces) text += piece;
  }
  return text;
}

const std::string& Text() {
  static const std::string* const text = new std::string(MixedText());
  return *text;
}

void BM_NormalizeForMatch(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    std::string out = NormalizeUTF8::NormalizeForMatch(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NormalizeForMatch)->Unit(benchmark::kMillisecond);

void BM_IcuNfkcCasefold(benchmark::State& state) {
  const std::string& text = Text();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc_cf = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) {
    state.SkipWithError(u_errorName(status));
    return;
  }
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode error = U_ZERO_ERROR;
    nfkc_cf->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                           sink, nullptr, error);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IcuNfkcCasefold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

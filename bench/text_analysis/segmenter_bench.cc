// The word segmenter on its compiled-in model against ICU's word BreakIterator, over the
// same 1 MB of Chinese and of Thai text in the same run. The ratio to report is
// BM_Segmenter/<script> over BM_IcuWordBreak/<script>; BM_SegmenterFreshTokens is what a
// caller pays that hands in an empty vector each time and deletes the tokens itself. On a
// shared machine, interleave the repetitions (one command line):
//   build/bench/text_analysis/segmenter_bench --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "nlp/pelk/components/segmentation/mobile/binary_segmenter.h"
#include "unicode/brkiter.h"
#include "unicode/locid.h"
#include "unicode/unistr.h"

namespace {

constexpr size_t kTextBytes = 1 << 20;

// Running text repeated to about 1 MB, cut at a character boundary.
std::string MegabyteOf(const std::string& paragraph) {
  std::string text;
  while (text.size() + paragraph.size() <= kTextBytes) text += paragraph;
  return text;
}

const std::string& ChineseText() {
  static const std::string* text = new std::string(MegabyteOf(
      "我们今天在北京召开了一次重要的会议，讨论了中国经济发展的问题。"
      "这个问题很复杂，需要大家共同努力才能解决。明天我们还要继续讨论。"));
  return *text;
}

const std::string& ThaiText() {
  static const std::string* text = new std::string(MegabyteOf(
      "ภาษาไทยเป็นภาษาที่ไม่มีการเว้นวรรคระหว่างคำ การตัดคำจึงเป็นงานที่สำคัญ "
      "สำหรับการแปลภาษาด้วยเครื่องคอมพิวเตอร์ในปัจจุบัน"));
  return *text;
}

const std::string& TextOf(int script) { return script == 0 ? ChineseText() : ThaiText(); }
const char* ScriptName(int script) { return script == 0 ? "Chinese" : "Thai"; }

// The script, the words of the last pass and the text's bytes per pass.
void Report(benchmark::State& state, int script, size_t words, size_t bytes) {
  state.SetLabel(ScriptName(script));
  state.counters["words"] = static_cast<double>(words);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Segmenter(benchmark::State& state) {
  static const auto* segmenter = new nlp_pelk::mobile::SegmenterForTranslate;
  const std::string& text = TextOf(static_cast<int>(state.range(0)));
  std::vector<nlp_pelk::mobile::Token*> tokens;
  size_t words = 0;
  for (auto _ : state) {
    segmenter->Tokenize(text, &tokens);
    words = tokens.size();
    benchmark::DoNotOptimize(tokens.data());
  }
  for (auto* token : tokens) delete token;
  Report(state, static_cast<int>(state.range(0)), words, text.size());
}

void BM_SegmenterFreshTokens(benchmark::State& state) {
  static const auto* segmenter = new nlp_pelk::mobile::SegmenterForTranslate;
  const std::string& text = TextOf(static_cast<int>(state.range(0)));
  size_t words = 0;
  for (auto _ : state) {
    std::vector<nlp_pelk::mobile::Token*> tokens;
    segmenter->Tokenize(text, &tokens);
    words = tokens.size();
    benchmark::DoNotOptimize(tokens.data());
    for (auto* token : tokens) delete token;
  }
  Report(state, static_cast<int>(state.range(0)), words, text.size());
}

// ICU over the same text, its conversion to UTF-16 included (the segmenter reads UTF-8).
void BM_IcuWordBreak(benchmark::State& state) {
  const int script = static_cast<int>(state.range(0));
  const std::string& text = TextOf(script);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(
      icu::Locale(script == 0 ? "zh" : "th"), status));
  if (U_FAILURE(status)) {
    state.SkipWithError("no word break iterator");
    return;
  }
  size_t count = 0;
  for (auto _ : state) {
    const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
    words->setText(utf16);
    count = 0;
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; end = words->next()) {
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  Report(state, script, count, text.size());
}

BENCHMARK(BM_IcuWordBreak)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Segmenter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmenterFreshTokens)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

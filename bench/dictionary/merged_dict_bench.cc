// Opening and binding a merged dictionary of about 50 MB, and a million word lookups.
//
//   merged_dict_bench [--benchmark_filter=...]
//
// The file is written once per run with the fixture writer into $TMPDIR. Binding here is
// what the format itself costs: mapping, gathering the segments and validating their
// tables; the checksum pass over every word is measured apart, and the resident size
// growth of a bound (unchecked) file is reported as a counter.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/logging.h"
#include "benchmark/benchmark.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/offline/caskhold/file_utils.h"

namespace translating::native_app::mergeddict {
namespace {

// Writes one synthetic dictionary file, maps it back, sorts its segments by type and times three
// kinds of work on the result. FixturePath builds the file on its first call and hands out the
// same path afterwards, so the benchmarks share one file. Bind turns that path into a Bound, which
// the checks and the lookups set up before their timed loops and BM_OpenAndBind builds inside its
// own. Word numbers start at 2 in the writer calls, in the translation values and in the lookups,
// and these must change together.
constexpr uint32_t kWordsPerSide = 2'200'000;

// The length runs from 8 to 12 letters, and the multiplication wraps modulo 2^32. With i = 0 and
// salt = 1 the word has 9 letters and x starts at 1, giving 'b'; x then becomes 0 + 7919, whose
// remainder 15 gives 'p'.
std::string WordFor(uint32_t i, uint32_t salt) {
  std::string w(8 + (i + salt) % 5, 'a');
  uint32_t x = i * 2654435761u + salt;
  for (char& c : w) {
    c = static_cast<char>('a' + x % 26);
    x = x / 26 + 7919 * (x % 26);
  }
  return w;
}

const std::string& FixturePath() {
  // The string is never freed, so the path is still valid when the exit handler asks for it. The
  // process id keeps concurrent runs from writing over each other's file.
  static const std::string* const kPath = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* path = new std::string(std::string(tmp ? tmp : "/tmp") + "/merged_dict_bench_" +
                                 std::to_string(getpid()) + ".bin");
    lexora::dict_writer::DictFileBuilder builder("de", "en");
    builder.AddEncoding(lexora::dict_writer::OneByteEncoding({}));
    std::vector<std::string> a, b;
    for (uint32_t i = 0; i < kWordsPerSide; ++i) {
      a.push_back(WordFor(i, 1));
      b.push_back(WordFor(i, 2));
    }
    const auto words_a = builder.AddWords(kSegSharedWordsLangA, 2, a);
    const auto words_b = builder.AddWords(kSegSharedWordsLangB, 2, b);
    std::vector<uint32_t> values(kWordsPerSide);
    for (uint32_t i = 0; i < kWordsPerSide; ++i) {
      // 7 shares no factor with 2,200,000, so every target word is used exactly once, in scattered
      // order: i = 314,286 gives 2,200,002, which wraps to 2 and so names word 4.
      values[i] = lexora::dict_writer::TranslationValue(2 + (i * 7) % kWordsPerSide, 8 * (i % 500));
    }
    builder.AddTranslates(kSegTranslatesLangA, 2, values, 23, 9, {words_a, words_b});
    builder.AddEnd();
    LX_CHECK_OK(lexora::file::SetContents(*path, builder.Finish()));
    std::atexit([] { std::remove(FixturePath().c_str()); });
    return path;
  }();
  return *kPath;
}

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  // The second field of statm counts resident pages, so with 4,096-byte pages 100 of them make 400
  // KB. If the file cannot be read the result is 0.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The memory area in state points into region's bytes, so the two must stay together. Members are
// destroyed in reverse order, which drops state before the mapping.
struct Bound {
  std::unique_ptr<lexora::ReadOnlyMemoryRegion> region;
  MergedDictImage state;
};

Bound Bind() {
  Bound b;
  b.region = *offline::caskhold::FileUtils::GetInstance()->ReadMemoryMap(FixturePath());
  b.state.memory_areas = {MemoryArea{b.region->data(), static_cast<uint32_t>(b.region->size())}};
  LX_CHECK(ExtractSegments(b.state.memory_areas, &b.state.segments));
  for (const SegmentArea& s : b.state.segments) {
    // Each segment is validated before its type decides which list it joins.
    LX_CHECK_OK(ValidateSegment(s));
    const uint16_t t = SegmentType(s);
    // The fixture adds a single encoding, which therefore serves both source and target.
    if (t == kSegEncoding) b.state.src_encoding = b.state.trg_encoding = EncodingSegmentToAnchor(s);
    if (t == kSegSharedWordsLangA) b.state.src_word_segments.push_back(s);
    if (t == kSegSharedWordsLangB) b.state.trg_segments.push_back(s);
    if (t == kSegTranslatesLangA) b.state.translates_segments.push_back(s);
  }
  return b;
}

void BM_OpenAndBind(benchmark::State& state) {
  // Called for its side effect: the file is written here, before timing starts.
  FixturePath();
  long growth = 0;
  for (auto _ : state) {
    const long before = ResidentKb();
    Bound b = Bind();
    // Read while b is still alive, so the mapping counts; the counter keeps the value of the last
    // iteration.
    growth = ResidentKb() - before;
    benchmark::DoNotOptimize(b.state.segments.data());
  }
  state.counters["file_mb"] = static_cast<double>(Bind().region->size()) / 1e6;
  state.counters["rss_growth_kb"] = static_cast<double>(growth);
}
BENCHMARK(BM_OpenAndBind)->Unit(benchmark::kMillisecond);

void BM_FileAndSegmentChecks(benchmark::State& state) {
  Bound b = Bind();
  for (auto _ : state) {
    // The && stops at the first check that fails, so all three are timed only when the first two
    // pass.
    benchmark::DoNotOptimize(SanityCheckFiles(b.state.memory_areas) &&
                             SanityCheckSegments(b.state.segments) &&
                             SanityCrossCheckSegments(b.state.segments));
  }
}
BENCHMARK(BM_FileAndSegmentChecks)->Unit(benchmark::kMillisecond);

// A million source words: the word's text, its translation value and the target's text.
void BM_MillionLookups(benchmark::State& state) {
  Bound b = Bind();
  const GenericSegmentAnchor translates = GenericSegToAnchor(b.state.translates_segments[0]);
  const BitArrayRef values = translates.bit_array();
  std::mt19937 rng(1);
  std::vector<uint32_t> numbers(1'000'000);
  // Draws from 2 to 2,200,001, exactly the numbers the fixture assigned.
  for (uint32_t& n : numbers) n = 2 + rng() % kWordsPerSide;
  size_t bytes = 0;
  for (auto _ : state) {
    for (uint32_t n : numbers) {
      bytes += WordNumToPointer(b.state.src_word_segments, n).size();
      // Values are packed 32 bits apiece, counted from the segment's first word number: with
      // firstnum 2, word 5 starts at bit 96.
      const uint32_t value = GetField(values, uint64_t{n - translates.firstnum} * 32, 32);
      // The mask keeps the target's word number and drops the other bits packed into the value.
      bytes += WordNumToPointer(b.state.trg_segments, value & kTargetNumberMask).size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * numbers.size());
}
BENCHMARK(BM_MillionLookups)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace translating::native_app::mergeddict

BENCHMARK_MAIN();

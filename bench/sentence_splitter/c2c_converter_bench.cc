// The Chinese script converter against OpenCC's simplified-to-traditional converter over the
// same megabyte of generated simplified text, and over the simplified Chinese fortune
// collection (real sayings and poems, with the phrases and rare characters a generated text
// lacks). The aim: no slower than OpenCC. BM_AgreementChineseFortunes converts the collection
// once with each and reports how far the two traditional texts agree.
#include <opencc/opencc.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sentence_splitter/bench_text.h"
#include "bench/sentence_splitter/fortunes.h"
#include "benchmark/benchmark.h"
#include "i18n/cjk/c2c/base/c2c_converter.h"

namespace {

constexpr const char* kOpenCCConfig = "/usr/share/opencc/s2t.json";
constexpr const char* kNoChinese =
    "Chinese fortunes not installed (apt-get install fortunes-zh); skipped";

const std::string& Simplified() {
  static const std::string* text = new std::string(lexora::bench::ChineseText());
  return *text;
}

const std::string& Fortunes() {
  static const std::string* text = new std::string(lexora::bench::ChineseFortunes());
  return *text;
}

void ConvertStringOver(benchmark::State& state, const std::string& text) {
  const C2CConverter converter;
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

void OpenCCOver(benchmark::State& state, const std::string& text) {
  opencc_t od = opencc_open(kOpenCCConfig);
  if (od == reinterpret_cast<opencc_t>(-1)) {
    state.SkipWithError("no OpenCC configuration");
    return;
  }
  for (auto _ : state) {
    char* out = opencc_convert_utf8(od, text.data(), text.size());
    benchmark::DoNotOptimize(out);
    opencc_convert_utf8_free(out);
  }
  opencc_close(od);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ConvertString(benchmark::State& state) { ConvertStringOver(state, Simplified()); }
void BM_OpenCCSimplifiedToTraditional(benchmark::State& state) {
  OpenCCOver(state, Simplified());
}
void BM_ConvertStringChineseFortunes(benchmark::State& state) {
  if (Fortunes().empty()) return state.SkipWithError(kNoChinese);
  ConvertStringOver(state, Fortunes());
}
void BM_OpenCCChineseFortunes(benchmark::State& state) {
  if (Fortunes().empty()) return state.SkipWithError(kNoChinese);
  OpenCCOver(state, Fortunes());
}

// The code points of a UTF-8 line, each as its own byte sequence.
std::vector<std::string_view> CodePoints(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 1; i <= line.size(); ++i) {
    if (i == line.size() || (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
      out.push_back(line.substr(start, i - start));
      start = i;
    }
  }
  return out;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Longest common subsequence of two short lines, for the rare line whose two conversions
// differ in length (a phrase mapped to a different number of characters).
size_t CommonSubsequence(const std::vector<std::string_view>& a,
                         const std::vector<std::string_view>& b) {
  std::vector<size_t> row(b.size() + 1, 0);
  for (const std::string_view ca : a) {
    size_t diagonal = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      const size_t up = row[j + 1];
      row[j + 1] = ca == b[j] ? diagonal + 1 : std::max(row[j], up);
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Both conversions are lined up line by line (neither converter touches line breaks). A line
// whose two outputs have the same number of code points is compared position by position; any
// other line counts its longest common subsequence as agreeing. The share is taken over the
// longer output of each line. "changed" counts the positions, in equal-length lines that also
// keep the input's length, where at least one converter altered the character, and
// "agreement_on_changed" the share of those where the two agree.
void BM_AgreementChineseFortunes(benchmark::State& state) {
  if (Fortunes().empty()) return state.SkipWithError(kNoChinese);
  opencc_t od = opencc_open(kOpenCCConfig);
  if (od == reinterpret_cast<opencc_t>(-1)) return state.SkipWithError("no OpenCC configuration");
  const std::string& input = Fortunes();
  std::string ours;
  std::string theirs;
  for (auto _ : state) {
    ours = input;
    const C2CConverter converter;
    if (!converter.ConvertString(&ours, kSimplifiedToTraditional)) {
      opencc_close(od);
      return state.SkipWithError("conversion failed");
    }
    char* out = opencc_convert_utf8(od, input.data(), input.size());
    if (out == nullptr) {
      opencc_close(od);
      return state.SkipWithError("OpenCC failed");
    }
    theirs = out;
    opencc_convert_utf8_free(out);
  }
  opencc_close(od);

  const std::vector<std::string_view> in_lines = Lines(input);
  const std::vector<std::string_view> a_lines = Lines(ours);
  const std::vector<std::string_view> b_lines = Lines(theirs);
  if (a_lines.size() != b_lines.size() || a_lines.size() != in_lines.size()) {
    return state.SkipWithError("the conversions changed the number of lines");
  }
  size_t total = 0, agree = 0, unequal_lines = 0, changed = 0, agree_changed = 0;
  for (size_t i = 0; i < a_lines.size(); ++i) {
    const std::vector<std::string_view> a = CodePoints(a_lines[i]);
    const std::vector<std::string_view> b = CodePoints(b_lines[i]);
    total += std::max(a.size(), b.size());
    if (a.size() != b.size()) {
      ++unequal_lines;
      agree += CommonSubsequence(a, b);
      continue;
    }
    const std::vector<std::string_view> in = CodePoints(in_lines[i]);
    const bool aligned_with_input = in.size() == a.size();
    for (size_t j = 0; j < a.size(); ++j) {
      const bool same = a[j] == b[j];
      agree += same ? 1 : 0;
      if (aligned_with_input && (a[j] != in[j] || b[j] != in[j])) {
        ++changed;
        agree_changed += same ? 1 : 0;
      }
    }
  }
  state.counters["chars"] = static_cast<double>(total);
  state.counters["lines"] = static_cast<double>(a_lines.size());
  state.counters["unequal_lines"] = static_cast<double>(unequal_lines);
  state.counters["agreement"] = total == 0 ? 0.0 : static_cast<double>(agree) / total;
  state.counters["changed"] = static_cast<double>(changed);
  state.counters["agreement_on_changed"] =
      changed == 0 ? 0.0 : static_cast<double>(agree_changed) / changed;
}

BENCHMARK(BM_ConvertString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCCSimplifiedToTraditional)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertStringChineseFortunes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCCChineseFortunes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgreementChineseFortunes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

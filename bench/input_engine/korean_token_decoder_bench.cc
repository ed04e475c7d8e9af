// The composing Korean token decoder ("KoreanSMBFSTokenDecoder") against the input context
// of libhangul (libhangul-dev) on its two-set keyboard "2". Input: the distinct readings of
// hanja.txt (libhangul-data) made only of precomposed syllables, each split into
// compatibility jamo by syllable arithmetic and the split jamo tables (ㅘ as ㅗ ㅏ, ㄳ as
// ㄱ ㅅ, ㄲ as itself), which are exactly the two-set keystrokes. Our decoder takes one jamo
// per input vertex over the composing dictionary of the derived combination rules, written
// by the model writer and loaded through the data manager; libhangul takes the same
// keystrokes through hangul_ic_process, then hangul_ic_flush.
//
// Before timing, libhangul's committed syllables of every reading are checked against our
// token lattice: each must be a token edge from its first jamo's vertex to its last's.
// The program prints how many readings pass and lists those that do not (and any reading
// libhangul commits differently from the text). Log lines are counted, not written, so
// that a decode that logs would not time a write to standard error; the count is printed
// (none on these readings).
//
//   korean_token_decoder_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   korean_token_decoder_bench --dump=FILE
//
// `--dump` times nothing: it decodes every reading whole and then keystroke by keystroke
// (each keystroke decoded from its own vertex, as the engine does) and writes every 100th
// reading's token lattices, and a hash over all of them, to FILE; two builds that decode
// alike write the same file.
//
// Ratio to report (median): BM_KoreanSMBFSTokenDecoder over BM_HangulInputContext. The two
// sides do different work on the same keystrokes: our decoder builds every composition
// the keystrokes allow (at every vertex the syllable composed so far and the one its last
// consonant may start, as token edges with scores and input paths in a lattice), libhangul
// runs one automaton that commits one syllable string. Our side's time is the engine's
// own work for the keystrokes and nothing of the bench's: each jamo's input edge, made in
// the input lattice as the engine's input decoder makes a keystroke's, and the decode;
// the readings are split into jamo and keys before timing, for both sides alike.
// BM_KoreanKeystroke gives one keystroke's latency. After the benchmarks the two sides take
// turns in paired slices of a few hundred readings (LEXORA_KOREAN_PAIRED_PASSES passes over
// every reading, 5 unless set; 0 for none), the steadier figure on a shared machine.
#include <hangul.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/logging.h"
#include "base/strings.h"
#include "bench/input_engine/dump_or_benchmark.h"
#include "bench/input_engine/hanja_readings.h"
#include "bench/input_engine/keystroke_latency.h"
#include "bench/input_engine/token_lattice_dump.h"
#include "bench/paired_slices.h"
#include "i18n/input/engine/hmm/internal/decoder/korean_data_utils.h"
#include "i18n/input/engine/hmm/internal/decoder/korean_sm_bfs_token_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/korean_token_data.h"
#include "i18n/input/engine/hmm/internal/decoder/testing/token_decoder_testing.h"
#include "tools/input_model_writer/korean_model_writer.h"

namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
namespace writer = ::lexora::tools::input_model_writer;
using Utils = hmm::KoreanDataUtils;

constexpr int kCategory = 3;
constexpr int kKorean = 9;
constexpr size_t kListed = 20;  // readings listed when the check fails for more

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "korean_token_decoder_bench: " << message << "\n";
  std::exit(1);
}

// The two-set key of each compatibility jamo U+3131..U+3163; 0 for the compound letters
// the layout has no key for (they are typed as their parts).
constexpr char kTwoSetKeys[] =
    "rR\0s\0\0eEf\0\0\0\0\0\0\0aqQ\0tTdwWczxvg"  // ㄱ .. ㅎ
    "koiOjpuPh\0\0\0yn\0\0\0bm\0l";             // ㅏ .. ㅣ
static_assert(sizeof(kTwoSetKeys) - 1 == 0x3163 - 0x3131 + 1);

// Splits a run of compatibility jamo (each three UTF-8 bytes) onto *jamo.
void AppendCompatJamo(std::string_view run, std::vector<std::string>* jamo) {
  for (size_t i = 0; i + 3 <= run.size(); i += 3) jamo->emplace_back(run.substr(i, 3));
}

// The syllable's jamo as typed; false when it is no precomposed syllable.
bool SyllableJamo(int code_point, std::vector<std::string>* jamo) {
  uint16_t lead = 0;
  uint16_t vowel = 0;
  uint16_t tail = 0;
  if (!Utils::GetJamoIndexOfHangul(code_point, &lead, &vowel, &tail)) return false;
  AppendCompatJamo(Utils::kCompatLeadJamos[lead], jamo);
  AppendCompatJamo(Utils::kCompatVowelJamos[vowel], jamo);
  AppendCompatJamo(Utils::kCompatTailJamos[tail], jamo);
  return true;
}

struct Reading {
  std::string text;
  std::vector<int> syllables;     // code points
  std::vector<std::string> jamo;  // one per input vertex
  std::string keys;               // the same, as two-set keys
};

// The reading's syllables and keystrokes; false unless every character is a syllable.
bool Decompose(std::string_view text, Reading* reading) {
  reading->text = std::string(text);
  for (size_t i = 0; i < text.size();) {
    const size_t length = (static_cast<unsigned char>(text[i]) >> 4) == 0xE ? 3 : 0;
    int code_point = 0;
    if (length == 0 || i + length > text.size() ||
        !Utils::GetUnicodeValue(text.substr(i, length), &code_point) ||
        !SyllableJamo(code_point, &reading->jamo)) {
      return false;
    }
    reading->syllables.push_back(code_point);
    i += length;
  }
  for (const std::string& letter : reading->jamo) {
    int code_point = 0;
    Utils::GetUnicodeValue(letter, &code_point);
    const char key = kTwoSetKeys[code_point - Utils::kFirstCompatConsonant];
    if (key == 0) Fail("no two-set key for " + letter);
    reading->keys += key;
  }
  return !reading->syllables.empty();
}

class CountingSink : public lexora::LogSink {
 public:
  void Send(const lexora::LogEntry& /*entry*/) override { ++lines_; }
  int64_t lines() const { return lines_; }

 private:
  std::atomic<int64_t> lines_{0};
};

void Append(const ucschar* text, std::vector<int>* out) {
  for (; text != nullptr && *text != 0; ++text) out->push_back(static_cast<int>(*text));
}

struct Fixture {
  ~Fixture() {
    if (context != nullptr) hangul_ic_delete(context);
    lexora::RemoveLogSink(&log_lines);
  }

  std::vector<Reading> readings;
  std::unique_ptr<hmm::testing::EnrolledTokenDictionary> dictionary;
  hmm::InputLattice input;
  hmm::SeparatorManager separators;
  hmm::LatticeBestPathToEndRecorder to_end{16};
  hmm::LatticeBestPathToEndRecorder second_to_end{16};
  std::unique_ptr<hmm::KoreanSMBFSTokenDecoder> decoder;
  HangulInputContext* context = nullptr;
  CountingSink log_lines;
};

// The jamo's input edge, made in its in-edge list as the engine's input decoder makes
// every keystroke's edge.
void AddJamoEdge(Fixture& f, const Reading& reading, size_t i) {
  const auto start = static_cast<int16_t>(i);
  const auto end = static_cast<int16_t>(i + 1);
  f.input.EmplaceEdge(start, end, -1.0f, -0.5f, hmm::kTypedInput, reading.jamo[i], start, end);
}

void Feed(Fixture& f, const Reading& reading) {
  f.input.ResetFrom(0);
  for (size_t i = 0; i < reading.jamo.size(); ++i) {
    AddJamoEdge(f, reading, i);
  }
  f.decoder->DecodeFrom(0);
}

// Whether a token edge from `start` to `end` shows the syllable.
bool HasSyllableEdge(const Fixture& f, int start, int end, int syllable) {
  std::string text;
  lexora::AppendUtf8(static_cast<char32_t>(syllable), &text);
  for (const hmm::TokenEdge* edge : hmm::testing::TokenEdgesAt(*f.decoder, end)) {
    if (edge->start == start &&
        hmm::KoreanTokenData::GetTokenStringFromTokenID(edge->value.token_code) == text) {
      return true;
    }
  }
  return false;
}

// Runs the coverage check and prints its counts.
void CheckCoverage(Fixture& f) {
  size_t covered = 0;
  size_t recommitted = 0;
  std::vector<std::string> missed;
  for (const Reading& reading : f.readings) {
    std::vector<int> committed;
    for (const char key : reading.keys) {
      if (!hangul_ic_process(f.context, key)) Fail("libhangul refused a key of " + reading.text);
      Append(hangul_ic_get_commit_string(f.context), &committed);
    }
    Append(hangul_ic_flush(f.context), &committed);
    if (committed != reading.syllables) ++recommitted;
    Feed(f, reading);
    bool all = true;
    int start = 0;
    for (const int syllable : committed) {
      std::vector<std::string> jamo;
      if (!SyllableJamo(syllable, &jamo)) {
        all = false;
        break;
      }
      const int end = start + static_cast<int>(jamo.size());
      all = all && HasSyllableEdge(f, start, end, syllable);
      start = end;
    }
    all = all && start == static_cast<int>(reading.jamo.size());
    if (all) {
      ++covered;
    } else {
      missed.push_back(reading.text);
    }
  }
  std::cerr << "readings: " << f.readings.size() << "; libhangul's syllables among our token "
            << "edges: " << covered << "; committed other than the reading: " << recommitted
            << "; log lines while checking: " << f.log_lines.lines() << "\n";
  for (size_t i = 0; i < missed.size() && i < kListed; ++i) {
    std::cerr << "  not covered: " << missed[i] << "\n";
  }
  if (missed.size() > kListed) std::cerr << "  ... and " << missed.size() - kListed << " more\n";
}

// A static object, not a leaked one, so that the composing dictionary's folder under /tmp
// goes when the run ends.
Fixture& GetFixture() {
  static Fixture fixture;
  [[maybe_unused]] static const bool ready = [] {
    Fixture* f = &fixture;
    lexora::AddLogSink(&f->log_lines);
    lexora::SetLogToStderr(false);
    std::vector<std::string> texts;
    if (!lexora_bench::ReadHanjaReadings(LEXORA_HANJA_TXT, &texts)) {
      Fail(std::string("cannot read ") + LEXORA_HANJA_TXT);
    }
    for (const std::string& text : texts) {
      Reading reading;
      if (Decompose(text, &reading)) f->readings.push_back(std::move(reading));
    }
    if (f->readings.empty()) Fail("no all-syllable readings");

    const auto built = writer::BuildKoreanSMTokenDictionary(
        kCategory, kKorean, proto::KoreanSMTokenDictionaryMetaData::GENERAL);
    if (built == nullptr) Fail("the writer could not build the composing dictionary");
    f->dictionary = std::make_unique<hmm::testing::EnrolledTokenDictionary>(
        writer::NameHeadedDictionaryImage(*built));
    if (!f->dictionary->ok()) Fail("the composing dictionary did not load by name");

    f->input.set_max_in_edge_num(16);
    std::unique_ptr<hmm::TokenDecoderBase> created =
        hmm::TokenDecoderBaseRegisterer::Global().Create(
            "KoreanSMBFSTokenDecoder", f->input, f->separators, &f->to_end, &f->second_to_end,
            proto::TokenDecoderSetting());
    if (dynamic_cast<hmm::KoreanSMBFSTokenDecoder*>(created.get()) == nullptr) {
      Fail("\"KoreanSMBFSTokenDecoder\" is not registered");
    }
    f->decoder.reset(static_cast<hmm::KoreanSMBFSTokenDecoder*>(created.release()));
    proto::DecoderSetting setting;
    setting.set_max_token_lattice_in_edges(16);
    f->decoder->ResetDecoderSetting(setting);
    f->decoder->SetTokenDictionaryManager(f->dictionary->manager());

    f->context = hangul_ic_new("2");
    if (f->context == nullptr) Fail("libhangul has no keyboard \"2\"");
    CheckCoverage(*f);
    return true;
  }();
  return fixture;
}

// Feeds the reading keystroke by keystroke, each decoded from the vertex it ends at.
void Type(Fixture& f, const Reading& reading) {
  f.input.ResetFrom(0);
  f.decoder->DecodeFrom(0);
  for (size_t i = 0; i < reading.jamo.size(); ++i) {
    AddJamoEdge(f, reading, i);
    f.decoder->DecodeFrom(static_cast<int>(i + 1));
  }
}

int Dump(const char* path) {
  Fixture& f = GetFixture();
  std::ofstream out(path);
  if (!out) Fail(std::string("cannot write ") + path);
  uint64_t hash = 1469598103934665603ull;
  for (size_t r = 0; r < f.readings.size(); ++r) {
    const Reading& reading = f.readings[r];
    std::ostringstream text;
    const int64_t lines = f.log_lines.lines();
    Feed(f, reading);
    text << reading.text << " whole, log lines " << f.log_lines.lines() - lines << "\n";
    lexora::bench::DumpTokenLattice(*f.decoder, f.to_end, text);
    const int64_t typed_lines = f.log_lines.lines();
    Type(f, reading);
    text << reading.text << " typed, log lines " << f.log_lines.lines() - typed_lines << "\n";
    lexora::bench::DumpTokenLattice(*f.decoder, f.to_end, text);
    for (const char c : text.str()) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    if (r % 100 == 0) out << text.str();
  }
  out << "readings " << f.readings.size() << " hash " << std::hex << hash << "\n";
  return 0;
}

// The timed work of each side over readings [begin, end).
void DecodeReadings(Fixture& f, size_t begin, size_t end) {
  for (size_t r = begin; r < end; ++r) {
    Feed(f, f.readings[r]);
    benchmark::DoNotOptimize(f.decoder->token_lattice().vertex_count());
  }
}

void ComposeReadings(Fixture& f, size_t begin, size_t end) {
  for (size_t r = begin; r < end; ++r) {
    for (const char key : f.readings[r].keys) {
      hangul_ic_process(f.context, key);
      benchmark::DoNotOptimize(hangul_ic_get_commit_string(f.context));
    }
    benchmark::DoNotOptimize(hangul_ic_flush(f.context));
  }
}

void BM_KoreanSMBFSTokenDecoder(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) DecodeReadings(f, 0, f.readings.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.readings.size()));
}
BENCHMARK(BM_KoreanSMBFSTokenDecoder)->Unit(benchmark::kMillisecond);

// One keystroke as the engine takes it: the jamo's input edge, the decode from the vertex
// it ends at, and the candidates there (the text of every token edge ending at it); over
// every tenth reading, each typed from an empty composition.
void BM_KoreanKeystroke(benchmark::State& state) {
  Fixture& f = GetFixture();
  const hmm::TokenDictionaryInterface& dictionary = f.dictionary->manager();
  lexora::bench::KeystrokeLatencies latencies;
  std::string candidate;
  for (auto _ : state) {
    size_t bytes = 0;
    for (size_t r = 0; r < f.readings.size(); r += 10) {
      const Reading& reading = f.readings[r];
      f.input.ResetFrom(0);
      f.decoder->DecodeFrom(0);
      for (size_t i = 0; i < reading.jamo.size(); ++i) {
        latencies.Time([&] {
          const auto end = static_cast<int16_t>(i + 1);
          AddJamoEdge(f, reading, i);
          f.decoder->DecodeFrom(end);
          const auto* edges = f.decoder->token_lattice().in_edges(end);
          for (size_t k = 0; edges != nullptr && k < edges->size(); ++k) {
            dictionary.GetToken((*edges)[k].value, &candidate);
            bytes += candidate.size();
          }
        });
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  latencies.Report(state);
}
BENCHMARK(BM_KoreanKeystroke)->Unit(benchmark::kMillisecond);

void BM_HangulInputContext(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) ComposeReadings(f, 0, f.readings.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.readings.size()));
}
BENCHMARK(BM_HangulInputContext)->Unit(benchmark::kMillisecond);

// Slices of consecutive readings sized to about a millisecond of our side, pass after pass
// over every reading.
void PrintPairedRatios() {
  const int passes = lexora::bench::PairedRounds("LEXORA_KOREAN_PAIRED_PASSES", 5);
  if (passes <= 0) return;
  Fixture& f = GetFixture();
  const size_t n = f.readings.size();
  // A pass of each warms them; ours, the slower, sizes the slices.
  const double pass = lexora::bench::SliceSeconds([&] { DecodeReadings(f, 0, n); });
  lexora::bench::SliceSeconds([&] { ComposeReadings(f, 0, n); });
  const size_t per_slice = lexora::bench::ItemsPerSlice(n, pass);
  const lexora::bench::Quartiles q = lexora::bench::PassRatios(
      passes, n, per_slice, [&](size_t begin, size_t end) { DecodeReadings(f, begin, end); },
      [&](size_t begin, size_t end) { ComposeReadings(f, begin, end); });
  std::printf(
      "ours / libhangul in paired slices of %zu readings, %d passes: median (quartiles)\n"
      "%5.3f (%.3f-%.3f)\n",
      per_slice, passes, q.median, q.low, q.high);
}

}  // namespace

int main(int argc, char** argv) {
  return lexora::bench::DumpOrBenchmark(argc, argv, Dump, PrintPairedRatios);
}

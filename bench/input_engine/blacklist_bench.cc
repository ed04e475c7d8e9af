// Blacklist lookups against a std::unordered_set<std::string>: 10,000 words of the luna
// pinyin dictionary (rime-data-luna-pinyin) go into the blacklist (every one in filter0;
// the first half also in filter2, the second in filter1, every tenth in filter3, each
// filter sized for its words at a 1% false-positive rate) and into the set; 100,000
// queries run over every distinct word of the dictionary in a shuffled order, so that
// most are absent.
//
//   blacklist_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Ratio to report (medians): BM_BlacklistLookup / BM_UnorderedSetLookup. The counters give
// the blacklist's stored bytes, an estimate of the set's heap bytes, and the measured
// false-positive rates over the absent queries (of filter0 alone and of any flag).
//
// Before anything is timed, the Korean pronunciation generator runs over the distinct
// readings of hanja.txt (libhangul-data) and, when hunspell-ko is installed, over the
// distinct words of its dictionary in NFC, each time over those made only of precomposed
// syllables; the program prints how many give tokens and how many give none, and stops if
// an output uses a token outside the generator's tables.
#include <benchmark/benchmark.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "absl/strings/str_split.h"
#include "bench/input_engine/hanja_readings.h"
#include "i18n/input/engine/hmm/internal/storage/bloom_filter_blacklist.h"
#include "i18n/input/engine/hmm/internal/storage/korean_pronunciation_generator.h"
#include "i18n/input/engine/lib/string_utils.h"
#include "util/hash/fingerprint2011.h"

namespace {

namespace engine = z18a_vuvir::engine;
using engine::ExistenceFilter;
using engine::hmm::BloomFilterBlacklist;

constexpr size_t kInserted = 10000;
constexpr size_t kQueries = 100000;
constexpr double kRate = 0.01;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "blacklist_bench: %s\n", why.c_str());
  std::exit(1);
}

// The words of the dictionary's entries (the first column after the "..." line), each
// once, in file order.
std::vector<std::string> ReadLunaWords() {
  std::ifstream in(LEXORA_LUNA_DICT);
  if (!in) Fail(std::string("cannot read ") + LEXORA_LUNA_DICT);
  std::vector<std::string> words;
  std::set<std::string> seen;
  bool in_entries = false;
  for (std::string line; std::getline(in, line);) {
    if (!in_entries) {
      in_entries = line == "...";
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::string word = line.substr(0, line.find('\t'));
    if (seen.insert(word).second) words.push_back(std::move(word));
  }
  if (words.size() <= kInserted) Fail("too few words in the dictionary");
  return words;
}

std::unique_ptr<ExistenceFilter> FilterOf(const std::vector<const std::string*>& words) {
  auto filter = std::make_unique<ExistenceFilter>();
  if (!filter->InitializeWithOptimalParameters(static_cast<int>(words.size()), kRate)) {
    Fail("cannot size a filter");
  }
  for (const std::string* word : words) filter->Insert(Fingerprint2011(word->data(), word->size()));
  return filter;
}

struct Fixture {
  std::vector<std::string> words;  // the first kInserted are inserted
  std::vector<const std::string*> queries;
  BloomFilterBlacklist blacklist;
  std::unordered_set<std::string> set;
  double filter0_false_positive_rate = 0;
  double flag_false_positive_rate = 0;
  double set_bytes = 0;

  Fixture() : words(ReadLunaWords()) {
    std::vector<const std::string*> all, context, alone, endings;
    for (size_t i = 0; i < kInserted; ++i) {
      all.push_back(&words[i]);
      (i < kInserted / 2 ? alone : context).push_back(&words[i]);
      if (i % 10 == 0) endings.push_back(&words[i]);
      set.insert(words[i]);
    }
    blacklist.InitializeWithFilters(FilterOf(all), FilterOf(context), FilterOf(alone),
                                    FilterOf(endings));
    for (size_t i = 0; i < kInserted; ++i) {
      if (blacklist.GetSensitiveFlag(words[i]) == 0) Fail("an inserted word is not flagged");
    }
    // False positives over the absent words.
    const std::unique_ptr<ExistenceFilter> filter0 = FilterOf(all);
    size_t in_filter0 = 0, flagged = 0;
    for (size_t i = kInserted; i < words.size(); ++i) {
      const std::string& w = words[i];
      in_filter0 += filter0->Exists(Fingerprint2011(w.data(), w.size()));
      flagged += blacklist.GetSensitiveFlag(w) != 0;
    }
    const double absent = static_cast<double>(words.size() - kInserted);
    filter0_false_positive_rate = in_filter0 / absent;
    flag_false_positive_rate = flagged / absent;

    for (size_t i = 0; i < kQueries; ++i) queries.push_back(&words[i % words.size()]);
    std::shuffle(queries.begin(), queries.end(), std::mt19937(7));

    // Buckets, one node per element (next pointer, cached hash, the string object) and
    // the heap bytes of strings beyond the in-place buffer.
    set_bytes =
        set.bucket_count() * sizeof(void*) + set.size() * (2 * sizeof(void*) + sizeof(std::string));
    for (const std::string& s : set) {
      if (s.capacity() > 15) set_bytes += s.capacity() + 1;
    }
  }
};

const Fixture& GetFixture() {
  static const Fixture* fixture = new Fixture;
  return *fixture;
}

void BM_BlacklistLookup(benchmark::State& state) {
  const Fixture& f = GetFixture();
  for (auto _ : state) {
    int flagged = 0;
    for (const std::string* q : f.queries) flagged += f.blacklist.GetSensitiveFlag(*q) != 0;
    benchmark::DoNotOptimize(flagged);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.queries.size()));
  state.counters["bytes"] = static_cast<double>(f.blacklist.GetSerializedSizeInBytes());
  state.counters["fp_filter0"] = f.filter0_false_positive_rate;
  state.counters["fp_flagged"] = f.flag_false_positive_rate;
}
BENCHMARK(BM_BlacklistLookup);

void BM_UnorderedSetLookup(benchmark::State& state) {
  const Fixture& f = GetFixture();
  for (auto _ : state) {
    int found = 0;
    for (const std::string* q : f.queries) found += f.set.count(*q) != 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.queries.size()));
  state.counters["bytes"] = f.set_bytes;
}
BENCHMARK(BM_UnorderedSetLookup);

bool IsSyllables(const std::string& text) {
  std::vector<char32_t> code_points;
  engine::string_utils::SplitToUnicodePoints(text, &code_points);
  return std::all_of(code_points.begin(), code_points.end(),
                     [](char32_t p) { return p >= 0xAC00 && p <= 0xD7A3; });
}

// Runs the generator over the words made only of precomposed syllables and prints how many
// give tokens and how many give none.
void CountPronunciations(const char* source, const std::vector<std::string>& words) {
  static const std::set<std::string> kTokens = {
      "g_",  "kk_", "n_",   "d_",  "tt_", "r_",  "m_",   "b_",  "pp_", "s_",  "ss_",
      "j_",  "jj_", "ch_",  "k_",  "t_",  "p_",  "h_",   "a_",  "ae_", "ya_", "yae_",
      "eo_", "e_",  "yeo_", "ye_", "o_",  "wa_", "wae_", "oe_", "yo_", "u_",  "wo_",
      "we_", "wi_", "yu_",  "eu_", "ui_", "i_",  "l_",   "ng_"};
  const engine::hmm::KoreanPronunciationGenerator generator;
  size_t syllable_words = 0, with_tokens = 0, without = 0;
  for (const std::string& word : words) {
    if (!IsSyllables(word)) continue;
    ++syllable_words;
    const std::string normalized = generator.NormalizeInput(word);
    if (normalized.empty()) {
      ++without;
      continue;
    }
    ++with_tokens;
    for (absl::string_view token : absl::StrSplit(normalized, ' ')) {
      if (!kTokens.count(std::string(token))) Fail("a token outside the tables: " + normalized);
    }
  }
  std::printf("%s: %zu words of syllables only: %zu give tokens, %zu give none\n", source,
              syllable_words, with_tokens, without);
}

#ifdef LEXORA_HUNSPELL_KO
// The distinct entries of the Korean spelling dictionary (each line up to '/' or a tab), in
// NFC.
std::vector<std::string> ReadHunspellWords() {
  std::ifstream in(LEXORA_HUNSPELL_KO);
  if (!in) Fail(std::string("cannot read ") + LEXORA_HUNSPELL_KO);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) Fail("no NFC normalizer");
  std::set<std::string> words;
  std::string line;
  std::getline(in, line);  // the entry count
  while (std::getline(in, line)) {
    // An entry of several words ("의료 보험") is not a word of syllables only.
    const std::string entry = line.substr(0, line.find_first_of("/\t"));
    if (entry.empty()) continue;
    std::string normalized;
    nfc->normalize(icu::UnicodeString::fromUTF8(entry), status).toUTF8String(normalized);
    if (U_FAILURE(status)) Fail("cannot normalize " + entry);
    words.insert(normalized);
  }
  return std::vector<std::string>(words.begin(), words.end());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> readings;
  if (!lexora_bench::ReadHanjaReadings(LEXORA_HANJA_TXT, &readings)) {
    Fail(std::string("cannot read ") + LEXORA_HANJA_TXT);
  }
  CountPronunciations("hanja.txt readings", readings);
#ifdef LEXORA_HUNSPELL_KO
  CountPronunciations("hunspell-ko words", ReadHunspellWords());
#endif
  GetFixture();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The generation model's breadth-first merger against depth-first lookups over every
// split. Data: the words of luna_pinyin.table.txt (rime-data-luna-pinyin) written by the
// model writer into a single-trie word dictionary keyed by the syllabary's token strings,
// loaded through the data manager as the system dictionary of a generation model. Inputs:
// the first 1,000 distinct syllable strings of words of two or more syllables, typed
// without spaces; an input's lattice has an edge over every stretch of letters that is a
// syllable. The breadth-first way adds each edge once and reads the merged words of every
// vertex; the exhaustive way walks, from every vertex, every chain of edges depth first,
// pushing each syllable into a token iterator and reading its words. Before timing both
// ways must find the same (start, end, word) triples for every input, and the
// breadth-first decoder's prefix lookup must offer, for typed "zhongg" with its "g"
// expanded to every syllable it begins, the words whose keys begin "zhong g" (中國 among
// them), ranked as their counts rank.
//
//   bfs_merger_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   bfs_merger_bench --dump=FILE
//
// `--dump` times nothing: it writes every entry the breadth-first merger gives for every
// input, in the order given, with all its fields and its path; two builds that merge alike
// write the same file.
//
// Ratio to report (median): BM_BFSMerger over BM_DFSEverySplit, and the lookups counted
// (edges added to the breadth-first iterator against syllables pushed depth first). After
// the benchmarks the same ratio is taken again from paired slices (below), the steadier
// figure on a shared machine; LEXORA_BFS_MERGER_PAIRED_PASSES (default 20) sets their
// passes over the inputs, 0 none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/input_engine/dump_or_benchmark.h"
#include "bench/input_engine/luna_word_dictionary.h"
#include "bench/paired_slices.h"
#include "i18n/input/engine/hmm/internal/decoder/state_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
namespace writer = ::lexora::tools::input_model_writer;
using EntryData = hmm::GenerationModelInterface::EntryData;
using z18a_vuvir::engine::MemoryChunk;

constexpr size_t kInputs = 1000;
constexpr char kEngine[] = "bench";
constexpr char kUser[] = "user";

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "bfs_merger_bench: " << message << "\n";
  std::exit(1);
}

struct Edge {
  int from;
  int to;
  std::string text;  // the syllable's token string
};

// One typed input: its syllable edges by end vertex, and by start vertex.
struct Input {
  std::string typed;
  std::vector<std::vector<Edge>> ending;    // [to]
  std::vector<std::vector<Edge>> starting;  // [from]
};

using Found = std::set<std::tuple<int, int, std::string>>;

struct Fixture {
  lexora::bench::LunaWords luna;
  std::map<std::string, std::string> token_text;  // syllable -> token string
  hmm::DataManager data;
  hmm::SettingManager settings;
  std::unique_ptr<hmm::GenerationModel> model;
  std::vector<Input> inputs;
};

std::string TokenText(const hmm::TokenDictionaryInterface& tokens, const std::string& syllable,
                      hmm::TokenValue* value = nullptr) {
  hmm::scoped_destroyable_ptr<hmm::TokenDictionaryIterator> it(tokens.GetIterator());
  hmm::TokenValue found;
  if (!it->PushSource(tokens.GetCategory(), hmm::TokenValue::kUnknownLanguage, syllable) ||
      it->Done() || !it->GetTokenValue(&found)) {
    Fail("no token for " + syllable);
  }
  if (value != nullptr) *value = found;
  return found.text;
}

Input MakeInput(const Fixture& f, const std::string& typed) {
  Input input;
  input.typed = typed;
  const int n = static_cast<int>(typed.size());
  input.ending.resize(n + 1);
  input.starting.resize(n + 1);
  for (int from = 0; from < n; ++from) {
    for (int to = from + 1; to <= n && to - from <= 6; ++to) {
      const auto found = f.token_text.find(typed.substr(from, to - from));
      if (found == f.token_text.end()) continue;
      const Edge edge{from, to, found->second};
      input.ending[to].push_back(edge);
      input.starting[from].push_back(edge);
    }
  }
  return input;
}

// Adds the input's edges that end at `to`; answers how many.
size_t AddEdgesEndingAt(hmm::GenerationModelInterface::BFSIterator& it, const Input& input,
                        size_t to) {
  const std::vector<Edge>& edges = input.ending[to];
  for (size_t i = 0; i < edges.size(); ++i) {
    hmm::BFSIteratorInput in;
    in.from = static_cast<uint32_t>(edges[i].from);
    in.to = edges[i].to;
    in.label = edges[i].text;
    in.edge_id = static_cast<int32_t>(i);
    in.can_start = true;
    in.can_continue = true;
    in.extensible = 1;
    it.Add(-1, in);
  }
  return edges.size();
}

// Breadth first: every edge added once, every vertex prepared and read. Counts the edges
// added; fills `found` when given.
size_t RunBFS(hmm::GenerationModelInterface::BFSIterator& it, const Input& input, Found* found,
              float* sum) {
  size_t adds = 0;
  it.ResetFrom(0);
  for (size_t to = 1; to < input.ending.size(); ++to) {
    adds += AddEdgesEndingAt(it, input, to);
    it.PrepareEntries(static_cast<int>(to));
    for (; !it.Done(); it.Next()) {
      EntryData entry;
      std::string word;
      it.GetEntryData(&entry);
      it.GetWord(&word);
      *sum += entry.interpolated_score + static_cast<float>(word.size());
      if (found == nullptr) continue;
      std::vector<z18a_vuvir::engine::lib::lattice::EdgeStub> path;
      if (!it.GetReversedLatticeEdgePath(entry.path_id, &path) || path.empty()) {
        Fail("a breadth-first word without its path");
      }
      const auto& first = path.back();
      found->insert({input.ending[first.vertex][first.edge_index].from, static_cast<int>(to), word});
    }
  }
  return adds;
}

// Depth first from `from` along every chain of edges; counts the pushes.
size_t Walk(hmm::GenerationModelInterface::TokenIterator& it, const Input& input, int start,
            int from, Found* found, float* sum) {
  size_t pushes = 0;
  for (const Edge& edge : input.starting[from]) {
    ++pushes;
    if (!it.PushTokenString(-1, edge.text)) continue;
    for (; !it.Done(); it.Next()) {
      EntryData entry;
      std::string word;
      it.GetEntryData(&entry);
      it.GetWord(&word);
      *sum += entry.interpolated_score + static_cast<float>(word.size());
      if (found != nullptr) found->insert({start, edge.to, word});
    }
    pushes += Walk(it, input, start, edge.to, found, sum);
    it.Pop();
  }
  return pushes;
}

size_t RunDFS(hmm::GenerationModelInterface::TokenIterator& it, const Input& input, Found* found,
              float* sum) {
  size_t pushes = 0;
  for (size_t start = 0; start + 1 < input.starting.size(); ++start) {
    it.Reset();
    pushes += Walk(it, input, static_cast<int>(start), static_cast<int>(start), found, sum);
  }
  return pushes;
}

// The breadth-first decoder's prefix states over "zhong" and every g-syllable must be the
// dictionary's words whose keys begin "zhong g", ranked by their counts.
void CheckZhongG(Fixture& f) {
  const hmm::TokenDictionaryInterface& tokens = *f.luna.syllables;
  hmm::TokenLattice lattice;
  lattice.set_max_in_edge_num(1000);
  hmm::TokenValue zhong;
  TokenText(tokens, "zhong", &zhong);
  if (!lattice.AddEdge(hmm::TokenEdge(zhong, zhong, true, -1, -1, 0, 5, 0, 5))) {
    Fail("the lattice refused zhong");
  }
  hmm::TokenValue g;
  g.text = "g";
  g.token_code = hmm::token_id::kInitialBit | hmm::token_id::CategoryBits(1) | 7;
  std::set<std::string> g_syllables;
  for (const std::string& syllable : f.luna.syllabary) {
    if (syllable[0] != 'g') continue;
    hmm::TokenValue value;
    TokenText(tokens, syllable, &value);
    if (!lattice.AddEdge(hmm::TokenEdge(value, g, false, -1, -1, 0, 1, 5, 6))) {
      Fail("the lattice refused " + syllable);
    }
    g_syllables.insert(syllable);
  }
  hmm::SeparatorManager separators;
  hmm::TokenSelectionManager selection(&lattice);
  hmm::LatticeBestPathFromStartRecorder from_start;
  hmm::LatticeBestPathToEndRecorder to_end(1000);
  hmm::LatticeBestPathToEndRecorder second_to_end(1000);
  hmm::StateDecoder decoder(&lattice, f.model.get(), f.model.get(), &separators, nullptr,
                            &selection, &from_start, &to_end, &second_to_end);
  proto::DecoderSetting setting;
  setting.set_max_state_lattice_in_edges(4096);
  auto* entry = setting.add_sub_state_decoder_setting();
  entry->set_decoder_type(proto::SubStateDecoderSetting::BFS_DICTIONARY_STATE_DECODER);
  entry->set_lookup_type(proto::SubStateDecoderSetting::PREFIX);
  decoder.ResetDecoderSetting(setting);
  decoder.DecodeFromPreViterbi(0);

  // The best count of each word under the keys that begin "zhong g".
  std::map<std::string, double> expected;
  for (const writer::WordRow& row : f.luna.rows) {
    if (row.key_tokens.size() < 2 || row.key_tokens[0] != "zhong" ||
        g_syllables.count(row.key_tokens[1]) == 0 || !(row.count > 0)) {
      continue;
    }
    std::string key;
    if (!writer::EncodeKey(tokens, row.key_tokens, &key)) continue;
    double& best = expected[row.word];
    best = std::max(best, row.count);
  }
  std::vector<std::pair<float, std::string>> offered;
  const auto* states = decoder.state_lattice().in_edges(6);
  if (states == nullptr) Fail("nothing is offered for zhongg");
  for (const hmm::DecodingState& state : *states) {
    if (state.start_vertex != 0) continue;
    std::string word;
    if (!state.GetWord(&word)) Fail("an offered state without a word");
    offered.emplace_back(state.ranking_score, word);
  }
  std::sort(offered.begin(), offered.end(), [](const auto& a, const auto& b) {
    return a.first > b.first;
  });
  std::set<std::string> words;
  for (const auto& [score, word] : offered) words.insert(word);
  if (words.size() != offered.size()) Fail("a word is offered twice for zhongg");
  std::set<std::string> wanted;
  for (const auto& [word, count] : expected) wanted.insert(word);
  if (words != wanted) {
    Fail("zhongg offers " + std::to_string(words.size()) + " words, the keys beginning zhong g " +
         std::to_string(wanted.size()));
  }
  if (words.count("中國") == 0) Fail("zhongg does not offer 中國");
  // Ranked as the counts' quantized levels rank.
  int previous = -1;
  for (const auto& [score, word] : offered) {
    const int level = writer::CountLevel(expected[word], f.luna.total);
    if (level < previous) Fail(word + " is ranked against its count");
    previous = level;
  }
  std::cerr << "zhongg offers " << offered.size() << " words, first " << offered[0].second
            << "\n";
}

Fixture& GetFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->luna = lexora::bench::BuildLunaWords(LEXORA_LUNA_PINYIN_TABLE);
    if (f->luna.syllabary.size() != 423) Fail("the syllabary does not hold 423 syllables");
    if (f->luna.syllables == nullptr || f->luna.image.empty()) {
      Fail("the writer could not build the dictionaries");
    }
    for (const std::string& syllable : f->luna.syllabary) {
      f->token_text[syllable] = TokenText(*f->luna.syllables, syllable);
    }
    MemoryChunk image;
    image.Resize(f->luna.image.size());
    std::copy(f->luna.image.begin(), f->luna.image.end(), image.GetBasePointer());
    hmm::DataInfo info(proto::SPECIFIED_TYPE_NAME, image);
    info.type_name = "SingleTrieStaticDictionary";
    if (!f->data.EnrollData("luna", info)) Fail("the data manager refused the dictionary");
    proto::DictionaryDataSetting set;
    auto* item = set.add_item();
    item->set_data_id("luna");
    item->set_dictionary_type(proto::DictionaryDataSetting::SYSTEM_DICTIONARY);
    item->set_data_source(proto::SYSTEM_DICTIONARY);
    f->settings.EnrollSetting(kEngine, kUser, proto::DECODING_DICTIONARY_DATA_SETTING,
                              set.SerializeAsString());
    f->settings.EnrollSetting(kEngine, kUser, proto::GENERATION_MODEL_SETTING, "");
    f->model = std::make_unique<hmm::GenerationModel>(&f->data, &f->settings, kEngine, kUser,
                                                      proto::DECODING_DICTIONARY_DATA_SETTING);
    f->model->RefreshData();
    if (f->model->GetDictionaryNumber() != 1) Fail("the generation model did not load it");

    std::set<std::string> typed;
    for (const writer::WordRow& row : f->luna.rows) {
      if (row.key_tokens.size() < 2 || !(row.count > 0)) continue;
      std::string letters;
      bool known = true;
      for (const std::string& s : row.key_tokens) {
        known = known && f->token_text.count(s) != 0;
        letters += s;
      }
      if (!known || !typed.insert(letters).second) continue;
      f->inputs.push_back(MakeInput(*f, letters));
      if (f->inputs.size() == kInputs) break;
    }
    if (f->inputs.size() != kInputs) Fail("fewer than 1,000 inputs");

    CheckZhongG(*f);

    hmm::scoped_destroyable_ptr<hmm::GenerationModelInterface::BFSIterator> bfs(
        f->model->GetBFSTokenIterator({}));
    hmm::scoped_destroyable_ptr<hmm::GenerationModelInterface::TokenIterator> dfs(
        f->model->GetTokenIterator(hmm::EXACT_MATCH));
    size_t adds = 0, pushes = 0, words = 0;
    float sum = 0;
    for (const Input& input : f->inputs) {
      Found a, b;
      adds += RunBFS(*bfs, input, &a, &sum);
      pushes += RunDFS(*dfs, input, &b, &sum);
      if (a != b) Fail("the two ways differ on " + input.typed);
      words += a.size();
    }
    std::cerr << "inputs " << f->inputs.size() << ", words found " << words
              << ", lookups: breadth-first edges added " << adds << ", depth-first pushes "
              << pushes << "\n";
    return f;
  }();
  return *fixture;
}

uint32_t Bits(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

int Dump(const char* path) {
  Fixture& f = GetFixture();
  std::ofstream out(path);
  if (!out) Fail(std::string("cannot write ") + path);
  hmm::scoped_destroyable_ptr<hmm::GenerationModelInterface::BFSIterator> it(
      f.model->GetBFSTokenIterator({}));
  for (const Input& input : f.inputs) {
    out << input.typed << "\n";
    it->ResetFrom(0);
    for (size_t to = 1; to < input.ending.size(); ++to) {
      AddEdgesEndingAt(*it, input, to);
      it->PrepareEntries(static_cast<int>(to));
      for (; !it->Done(); it->Next()) {
        EntryData e;
        std::string word;
        it->GetEntryData(&e);
        it->GetWord(&word);
        std::vector<z18a_vuvir::engine::lib::lattice::EdgeStub> stubs;
        it->GetReversedLatticeEdgePath(e.path_id, &stubs);
        out << " " << to << " [" << word << "] " << e.entry_id << ' ' << e.path_id << ' '
            << e.payload_info << ' ' << e.payload_extra << ' ' << e.source_mask << ' '
            << Bits(e.key_score) << ' ' << Bits(e.system_score) << ' ' << Bits(e.user_score)
            << ' ' << Bits(e.user_key_score) << ' ' << Bits(e.optional_score) << ' '
            << Bits(e.optional_key_score) << ' ' << Bits(e.interpolated_score) << ' '
            << Bits(e.path_weight) << ' ' << e.flags << ' ' << e.user_dictionary_index << ' '
            << e.single_source << e.exact_match << e.full_word << e.setting_mark << " path";
        for (const auto& stub : stubs) out << ' ' << stub.vertex << '.' << stub.edge_index;
        out << "\n";
      }
    }
  }
  return 0;
}

// The timed work of each way over inputs [begin, end), which the benchmarks and the paired
// slices share; out of line, so that a profile can count it alone.
[[gnu::noinline]] float BFSInputs(hmm::GenerationModelInterface::BFSIterator& it,
                                  const Fixture& f, size_t begin, size_t end) {
  float sum = 0;
  for (size_t i = begin; i < end; ++i) RunBFS(it, f.inputs[i], nullptr, &sum);
  return sum;
}

[[gnu::noinline]] float DFSInputs(hmm::GenerationModelInterface::TokenIterator& it,
                                  const Fixture& f, size_t begin, size_t end) {
  float sum = 0;
  for (size_t i = begin; i < end; ++i) RunDFS(it, f.inputs[i], nullptr, &sum);
  return sum;
}

void BM_BFSMerger(benchmark::State& state) {
  Fixture& f = GetFixture();
  hmm::scoped_destroyable_ptr<hmm::GenerationModelInterface::BFSIterator> it(
      f.model->GetBFSTokenIterator({}));
  for (auto _ : state) benchmark::DoNotOptimize(BFSInputs(*it, f, 0, f.inputs.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.inputs.size()));
}
BENCHMARK(BM_BFSMerger)->Unit(benchmark::kMillisecond);

void BM_DFSEverySplit(benchmark::State& state) {
  Fixture& f = GetFixture();
  hmm::scoped_destroyable_ptr<hmm::GenerationModelInterface::TokenIterator> it(
      f.model->GetTokenIterator(hmm::EXACT_MATCH));
  for (auto _ : state) benchmark::DoNotOptimize(DFSInputs(*it, f, 0, f.inputs.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.inputs.size()));
}
BENCHMARK(BM_DFSEverySplit)->Unit(benchmark::kMillisecond);

// The two ways in paired slices of a few consecutive inputs (about a millisecond), pass
// after pass over every input.
void PrintPairedRatios() {
  const int passes = lexora::bench::PairedRounds("LEXORA_BFS_MERGER_PAIRED_PASSES", 20);
  if (passes <= 0) return;
  Fixture& f = GetFixture();
  hmm::scoped_destroyable_ptr<hmm::GenerationModelInterface::BFSIterator> bfs(
      f.model->GetBFSTokenIterator({}));
  hmm::scoped_destroyable_ptr<hmm::GenerationModelInterface::TokenIterator> dfs(
      f.model->GetTokenIterator(hmm::EXACT_MATCH));
  const size_t n = f.inputs.size();
  // A pass of each warms them; the slower sizes the slices.
  const double pass = std::max(
      lexora::bench::SliceSeconds([&] { benchmark::DoNotOptimize(BFSInputs(*bfs, f, 0, n)); }),
      lexora::bench::SliceSeconds([&] { benchmark::DoNotOptimize(DFSInputs(*dfs, f, 0, n)); }));
  const size_t per_slice = lexora::bench::ItemsPerSlice(n, pass);
  const lexora::bench::Quartiles q = lexora::bench::PassRatios(
      passes, n, per_slice,
      [&](size_t begin, size_t end) { benchmark::DoNotOptimize(BFSInputs(*bfs, f, begin, end)); },
      [&](size_t begin, size_t end) { benchmark::DoNotOptimize(DFSInputs(*dfs, f, begin, end)); });
  std::printf(
      "breadth-first / depth-first in paired slices of %zu input%s, %d passes: median "
      "(quartiles)\n%5.3f (%.3f-%.3f)\n",
      per_slice, per_slice == 1 ? "" : "s", passes, q.median, q.low, q.high);
}

}  // namespace

// `--dump` writes the dump alone; anything else runs the benchmarks, then the paired slices.
int main(int argc, char** argv) {
  return lexora::bench::DumpOrBenchmark(argc, argv, Dump, PrintPairedRatios);
}

// The phrase-based decoder on sentences as the service hands them over, against the
// language-model look-ups those decodes make, replayed alone in the same run.
//
//   BM_Decode2: sentences of 20 words with 10 options for every one- and two-word span,
//     beam 100, jump width 4, over a writer-built model of 1M n-grams (ms per sentence
//     follow the table). Anchor: BM_ReplayLookups, the decodes' LookupWithBackoff calls
//     alone (target: within 5x).
//   BM_Decoders/4: the same sentences spread over four decoders on a pool of four, as the
//     service's list form does, against BM_Decoders/1 (target: at least 3x faster).
//
// A table of ratios follows the results (of the medians, with --benchmark_repetitions),
// then a digest of the translations: a change meant only to speed the search up must leave
// it as it was. LEXORA_BENCH_SENTENCES sets the sentence count (default 1000),
// LEXORA_BENCH_NGRAMS the model size (default 1000000).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_pool.h"
#include "benchmark/benchmark.h"
#include "nlp/common/internal/word_id_simple_fingerprint_map.h"
#include "nlp/glossight/decoder/glossight_decoder.h"
#include "nlp/glossight/decoder/glossight_decoder.pb.h"
#include "nlp/prodlm/fingerprint_vocab_info.pb.h"
#include "nlp/prodlm/offline_lm_approx_map.h"
#include "tools/approx_map_writer/approx_map_writer.h"

namespace {

constexpr int kWords = 20;
constexpr int kOptions = 10;
constexpr int kSourceVocabulary = 5'000;
constexpr int kTargetVocabulary = 20'000;

// Words of letters only: the model's word ids map runs of digits to one form.
std::string Word(char first, uint32_t k) {
  std::string w(1, first);
  do {
    w.push_back(static_cast<char>('a' + k % 26));
    k /= 26;
  } while (k != 0);
  return w;
}

size_t EnvOr(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

// The package's model, with every look-up recorded while recording is on (one thread only).
class RecordingModel : public OfflineLMApproxMap {
 public:
  RecordingModel(void* data, uint64_t size, bool* ok, uint64_t* loaded)
      : OfflineLMApproxMap(data, size, 8, ok, loaded) {}
  using OfflineLMApproxMap::LookupWithBackoff;
  bool LookupWithBackoff(const uint32_t* ids, int n, int* nfound, float* score) const override {
    if (recording) calls.emplace_back(ids, ids + n);
    return OfflineLMApproxMap::LookupWithBackoff(ids, n, nfound, score);
  }
  bool recording = false;
  mutable std::vector<std::vector<uint32_t>> calls;
};

struct Sentence {
  std::vector<std::string> words;
  // Views into words: set once words no longer move.
  std::vector<std::pair<int, std::string_view>> input;
  DecoderPhraseMap phrases;
};

struct Setup {
  Setup() {
    const size_t total = EnvOr("LEXORA_BENCH_NGRAMS", 1'000'000);
    const size_t count = EnvOr("LEXORA_BENCH_SENTENCES", 1000);
    std::mt19937_64 rng(11);
    nlp::FingerprintVocabInfoProtocol info;
    info.set_fingerprinting_function("Thumbprint");
    const nlp::WordIdSimpleFingerprintMap map(info.SerializeAsString());
    std::vector<std::string> targets;
    std::vector<uint32_t> ids;
    for (int w = 0; w < kTargetVocabulary; ++w) {
      targets.push_back(Word('t', static_cast<uint32_t>(w)));
      ids.push_back(map.WordToId(std::string_view(targets.back())));
    }
    // Scores are negative log probabilities; every trigram's last two words are a stored
    // bigram, as the model's reading order needs.
    auto score = [&] { return static_cast<float>(rng() % 10'000) / 1000.0f; };
    auto id = [&] { return ids[rng() % ids.size()]; };
    std::map<std::vector<uint32_t>, float> ngrams;
    for (const uint32_t w : ids) ngrams[{w}] = score();
    ngrams[{nlp::kSentenceEndId}] = score();
    std::vector<std::vector<uint32_t>> bigrams;
    while (ngrams.size() < total * 4 / 10) {
      std::vector<uint32_t> key = {rng() % 8 == 0 ? nlp::kSentenceStartId : id(), id()};
      if (rng() % 16 == 0) key[1] = nlp::kSentenceEndId;
      if (ngrams.emplace(key, score()).second) bigrams.push_back(std::move(key));
    }
    while (ngrams.size() < total) {
      const std::vector<uint32_t>& b = bigrams[rng() % bigrams.size()];
      if (b[0] == nlp::kSentenceStartId) continue;
      ngrams.emplace(std::vector<uint32_t>{id(), b[0], b[1]}, score());
    }
    lexora::approx_writer::LanguageModelOptions options;
    options.metadata.maxvalue.assign(3, 10.0f);
    options.map.direction = 1;
    const std::optional<std::string> image =
        lexora::approx_writer::WriteLanguageModel(ngrams, options);
    if (!image.has_value()) std::abort();
    storage.assign((image->size() + 7) / 8, 0);
    std::memcpy(storage.data(), image->data(), image->size());
    bool ok = false;
    uint64_t loaded = 0;
    model = std::make_unique<RecordingModel>(storage.data(), image->size(), &ok, &loaded);
    if (!ok) std::abort();
    model_ngrams = ngrams.size();

    glossight::DecoderOptions message;
    message.set_src_lang(i18n::languages::GERMAN);
    message.set_trg_lang(i18n::languages::ENGLISH);
    glossight::DecoderModeOptions* mode = message.add_mode_options();
    mode->set_mode(glossight::TEXT);
    mode->set_pt_weight(1.0f);
    for (const float w : {-1.0f, -0.5f, -5.0f}) mode->add_lm_weight(w);
    mode->set_monotone_weight(-0.2f);
    mode->set_jump_width(4);
    mode->set_beamsize_cardinality(100);
    mode->set_beamsize_coverage(10);
    const std::string bytes = message.SerializeAsString();
    decoder_options = DecoderOptions(std::to_string(bytes.size()) + ":" + bytes);
    decoder_options.lm = model.get();

    sentences.resize(count);
    for (Sentence& s : sentences) {
      for (int i = 0; i < kWords; ++i) {
        s.words.push_back(Word('s', static_cast<uint32_t>(rng() % kSourceVocabulary)));
      }
      for (int i = 0; i < kWords; ++i) {
        for (int len = 1; len <= 2 && i + len <= kWords; ++len) {
          std::string source = s.words[i];
          if (len == 2) source += " " + s.words[i + 1];
          auto& options_of_span = s.phrases[source];
          while (options_of_span.size() < kOptions) {
            std::string target = targets[rng() % targets.size()];
            if (len == 2) target += " " + targets[rng() % targets.size()];
            options_of_span.insert(
                DecoderTargetAndCost{target, -static_cast<float>(rng() % 1000) / 100.0f});
          }
        }
      }
      for (int i = 0; i < kWords; ++i) s.input.emplace_back(i, s.words[i]);
    }

    // The look-ups one pass of decodes makes, recorded on this thread.
    const GlossightDecoder decoder(decoder_options);
    model->recording = true;
    for (const Sentence& s : sentences) {
      for (const TranslationEntry& e : decoder.Decode2(s.input, s.phrases, false)) {
        Digest(std::to_string(e.src_start) + " " + std::to_string(e.src_length) + " " + e.text);
      }
    }
    model->recording = false;
  }

  // FNV-1a over the translations, each piece followed by a 0 byte.
  void Digest(const std::string& piece) {
    for (const char ch : piece) digest = (digest ^ static_cast<unsigned char>(ch)) * 0x100000001b3;
    digest *= 0x100000001b3;
  }

  uint64_t digest = 0xcbf29ce484222325;
  std::vector<uint64_t> storage;
  std::unique_ptr<RecordingModel> model;
  size_t model_ngrams = 0;
  DecoderOptions decoder_options;
  std::vector<Sentence> sentences;
};

Setup& Shared() {
  static Setup* const setup = new Setup();
  return *setup;
}

void BM_ReplayLookups(benchmark::State& state) {
  const Setup& setup = Shared();
  const OfflineLMApproxMap& model = *setup.model;
  for (auto _ : state) {
    for (const std::vector<uint32_t>& call : setup.model->calls) {
      int nfound = 0;
      float score = 0;
      benchmark::DoNotOptimize(model.OfflineLMApproxMap::LookupWithBackoff(
          call.data(), static_cast<int>(call.size()), &nfound, &score));
    }
  }
  state.counters["lookups"] = static_cast<double>(setup.model->calls.size());
  state.counters["ngrams"] = static_cast<double>(setup.model_ngrams);
}
BENCHMARK(BM_ReplayLookups)->Unit(benchmark::kMillisecond);

void BM_Decode2(benchmark::State& state) {
  const Setup& setup = Shared();
  const GlossightDecoder decoder(setup.decoder_options);
  for (auto _ : state) {
    for (const Sentence& s : setup.sentences) {
      benchmark::DoNotOptimize(decoder.Decode2(s.input, s.phrases, false));
    }
  }
  state.counters["sentences"] = static_cast<double>(setup.sentences.size());
}
BENCHMARK(BM_Decode2)->Unit(benchmark::kMillisecond)->Iterations(1);

// The service's list form: sentence i goes to decoder i mod n, each decoder on its own
// worker, all of them waited for.
void BM_Decoders(benchmark::State& state) {
  const Setup& setup = Shared();
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<GlossightDecoder>> decoders;
  for (int i = 0; i < n; ++i) {
    decoders.push_back(std::make_unique<GlossightDecoder>(setup.decoder_options));
  }
  lexora::ThreadPool pool("decode", n);
  for (auto _ : state) {
    lexora::BlockingCounter done(n);
    for (int d = 0; d < n; ++d) {
      pool.Schedule([&, d] {
        for (size_t s = static_cast<size_t>(d); s < setup.sentences.size(); s += n) {
          benchmark::DoNotOptimize(
              decoders[d]->Decode2(setup.sentences[s].input, setup.sentences[s].phrases, false));
        }
        done.DecrementCount();
      });
    }
    done.Wait();
  }
}
BENCHMARK(BM_Decoders)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Prints the results, then each case against its anchor in wall-clock time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    // With --benchmark_repetitions the median stands for the case; the machine is shared.
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = run.run_name.str();
      if (!median && medians_.count(name) != 0) continue;
      if (median) medians_.insert(name);
      ms_[name] = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const size_t sentences = Shared().sentences.size();
    std::printf("\n%-16s %10s  %-18s %10s %7s\n", "case", "ms", "anchor", "ms", "ratio");
    Row("BM_Decode2", "BM_ReplayLookups", "(target: at most 5)");
    Row("BM_Decoders/1", "BM_Decoders/4", "(four decoders' speed-up; target: at least 3)");
    const double decode = Ms("BM_Decode2");
    if (decode > 0 && sentences > 0) {
      std::printf("Decode2: %.2f ms per sentence\n", decode / static_cast<double>(sentences));
    }
    std::printf("translations of %zu sentences: digest %016llx\n", sentences,
                static_cast<unsigned long long>(Shared().digest));
  }

 private:
  // The first result whose name begins with prefix (names carry their run settings).
  double Ms(const std::string& prefix) const {
    const auto it = ms_.lower_bound(prefix);
    return it == ms_.end() || it->first.compare(0, prefix.size(), prefix) != 0 ? 0.0 : it->second;
  }
  void Row(const std::string& name, const std::string& anchor, const char* target) const {
    const double ms = Ms(name);
    const double anchor_ms = Ms(anchor);
    if (ms <= 0 || anchor_ms <= 0) return;
    std::printf("%-16s %10.1f  %-18s %10.1f %7.2f %s\n", name.c_str(), ms, anchor.c_str(),
                anchor_ms, ms / anchor_ms, target);
  }

  std::map<std::string, double> ms_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

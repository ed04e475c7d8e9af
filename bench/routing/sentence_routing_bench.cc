// Routing overhead of the dictionary manager: 1,000 sentences answered by the short-text
// rules of a loaded package, or by the package's whole-input dictionary entries, through
// the request path one sentence at a time and through the list form in one call.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/testing/temp_dir.h"
#include "benchmark/benchmark.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translating/offline/rapid_response/stt_rapid_response.pb.h"

namespace {

namespace dw = ::lexora::dict_writer;
namespace md = ::translating::native_app::mergeddict;
namespace service = ::translating::offline::service;

// Times two ways of asking one loaded dictionary manager for the same 1,000 inputs: a request
// object per sentence, and a single call over a list of views. Two fixtures supply the inputs. One
// answers from a rules file beside a nearly empty dictionary, the other from translation entries
// inside the dictionary itself. Each fixture writes its package to a temporary directory, loads it
// and aborts if loading fails; it is built on first use and then shared by both benchmarks of its
// pair. The two runner functions hold the timed loops, so both kinds of data go through identical
// measuring code.
constexpr int kSentences = 1000;

struct Fixture {
  Fixture() {
    dw::DictFileBuilder builder("de", "en");
    builder.AddEncoding(dw::OneByteEncoding({}));
    builder.AddWords(md::kSegSharedWordsLangA, 2, {"ja"});  // the dictionary must be complete
    builder.AddWords(md::kSegSharedWordsLangB, 2, {"yes"});
    builder.AddEnd();
    const std::string file = builder.Finish();
    // The same bytes go out under all three names, so one build of the dictionary fills the
    // package directory.
    for (const char* name : {"both.bin", "from_de.bin", "update.bin"}) {
      tmp.WriteFile(absl::StrCat("pkg/merged_dict_de_en_25_", name), file);
    }
    translating::offline::STTRapidResponseRules rules;
    // Rule i and sentence i have the same source text, so every benchmark input has a rule that
    // matches it exactly, such as "satz nummer 7" with target "sentence number 7".
    for (int i = 0; i < kSentences; ++i) {
      auto* rule = rules.add_rules();
      rule->set_source(absl::StrCat("satz nummer ", i));
      rule->set_target(absl::StrCat("sentence number ", i));
      sentences.push_back(absl::StrCat("satz nummer ", i));
    }
    service::DictSpec spec;
    spec.set_source_language("de");
    spec.set_target_language("en");
    spec.set_dictionary_dir(tmp.Path("pkg"));
    // The rules lie outside the package directory and reach the manager only through this path,
    // which must be set before loading.
    spec.set_stt_rapid_response_rules_path(tmp.WriteFile("stt.pb", rules.SerializeAsString()));
    if (manager.LoadDictionary(spec) != md::kDictOk) std::abort();
  }
  lexora::testing::TempDir tmp;
  std::vector<std::string> sentences;
  md::DictionaryManager manager;
};

// Built on the first call and never destroyed. The benchmarks call this while evaluating
// arguments, so the set-up cost falls outside the timed loop.
Fixture& GetFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// One request per sentence, as the front end sends them.
void RunRequestPath(benchmark::State& state, md::DictionaryManager& manager,
                    const std::vector<std::string>& sentences) {
  service::TranslateRequest request;
  for (auto _ : state) {
    for (const std::string& s : sentences) {
      request.set_text(s);
      benchmark::DoNotOptimize(manager.DoTranslate(request));
    }
  }
  // Counts kSentences per iteration, not the vector's size, so a fixture must supply exactly that
  // many sentences for the rate to be right.
  state.SetItemsProcessed(state.iterations() * kSentences);
}

// All sentences in one call of the list form.
void RunListForm(benchmark::State& state, md::DictionaryManager& manager,
                 const std::vector<std::string>& sentences) {
  // The views are built once, outside the timing, and point into the fixture's strings, which must
  // stay unchanged while the loop runs.
  const std::vector<std::string_view> inputs(sentences.begin(), sentences.end());
  std::vector<std::string> outputs;
  for (auto _ : state) {
    if (!manager.DoTranslate(inputs, nullptr, 1, &outputs)) std::abort();
    benchmark::DoNotOptimize(outputs);
  }
  state.SetItemsProcessed(state.iterations() * kSentences);
}

void BM_RequestPath(benchmark::State& state) {
  RunRequestPath(state, GetFixture().manager, GetFixture().sentences);
}
BENCHMARK(BM_RequestPath);

void BM_ListForm(benchmark::State& state) {
  RunListForm(state, GetFixture().manager, GetFixture().sentences);
}
BENCHMARK(BM_ListForm);

// Every sentence is one source word whose translation carries the whole-input cost.
struct SingleTermFixture {
  SingleTermFixture() {
    for (int i = 0; i < kSentences; ++i) {
      // Three base-26 letters give each index its own word of equal length: 7 becomes "aah" and
      // 999 becomes "bml".
      const std::string tail = {static_cast<char>('a' + i / 676),
                                static_cast<char>('a' + i / 26 % 26),
                                static_cast<char>('a' + i % 26)};
      sentences.push_back("wort" + tail);
      targets.push_back("word" + tail);
    }
    // Words of one length are searched in byte order.
    std::sort(sentences.begin(), sentences.end());
    // Both lists carry the same tails behind a fixed prefix, so sorting them separately still
    // leaves sentences[i] paired with targets[i].
    std::sort(targets.begin(), targets.end());
    dw::DictFileBuilder builder("de", "en");
    builder.AddEncoding(dw::OneByteEncoding({}));
    std::vector<uint32_t> sn, tn;
    const auto words_a = builder.AddWords(md::kSegSharedWordsLangA, 2, sentences, {}, &sn);
    const auto words_b = builder.AddWords(md::kSegSharedWordsLangB, 2, targets, {}, &tn);
    // Word numbers start at 2, so the slot for number n is n - 2 and the table ends just before
    // nextnum.
    std::vector<uint32_t> values(words_a.nextnum - 2, 0);
    for (int i = 0; i < kSentences; ++i) {
      // The numbers come from sn and tn, filled by AddWords, so both word lists must be added
      // before this table can be computed.
      values[sn[i] - 2] = dw::TranslationValue(tn[i], md::kWholeInputCost);
    }
    builder.AddTranslates(md::kSegTranslatesLangA, 2, values, 23, 9, {words_a, words_b});
    builder.AddEnd();
    const std::string file = builder.Finish();
    for (const char* name : {"both.bin", "from_de.bin", "update.bin"}) {
      tmp.WriteFile(absl::StrCat("pkg/merged_dict_de_en_25_", name), file);
    }
    service::DictSpec spec;
    spec.set_source_language("de");
    spec.set_target_language("en");
    spec.set_dictionary_dir(tmp.Path("pkg"));
    if (manager.LoadDictionary(spec) != md::kDictOk) std::abort();
    service::TranslateRequest request;
    request.set_text(sentences[7]);
    // Checks one answer end to end, "wortaah" to "wordaah", so that the benchmarks don't time
    // lookups that find nothing.
    if (manager.DoTranslate(request).translation() != targets[7]) std::abort();
  }
  lexora::testing::TempDir tmp;
  std::vector<std::string> sentences, targets;
  md::DictionaryManager manager;
};

SingleTermFixture& GetSingleTermFixture() {
  static SingleTermFixture* fixture = new SingleTermFixture();
  return *fixture;
}

void BM_SingleTermRequestPath(benchmark::State& state) {
  RunRequestPath(state, GetSingleTermFixture().manager, GetSingleTermFixture().sentences);
}
BENCHMARK(BM_SingleTermRequestPath);

void BM_SingleTermListForm(benchmark::State& state) {
  RunListForm(state, GetSingleTermFixture().manager, GetSingleTermFixture().sentences);
}
BENCHMARK(BM_SingleTermListForm);

}  // namespace

BENCHMARK_MAIN();

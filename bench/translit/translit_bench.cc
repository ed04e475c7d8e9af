// The rule-based engine against the same ICU transform called directly, over 10,000
// Russian words: the engine's overhead (piece handling, UTF-8 conversion) should stay
// within 1.1x of the direct call.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "nlp/ambry/translit/api/translit_model_factory.h"
#include "unicode/translit.h"
#include "unicode/unistr.h"

namespace {

const std::vector<std::string>& Words() {
  static const std::vector<std::string>* words = [] {
    const std::u16string letters = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    std::mt19937 random(54);
    auto* out = new std::vector<std::string>;
    for (int i = 0; i < 10000; ++i) {
      icu::UnicodeString word;
      const int length = 3 + static_cast<int>(random() % 8);
      for (int j = 0; j < length; ++j) word += letters[random() % letters.size()];
      std::string utf8;
      word.toUTF8String(utf8);
      out->push_back(std::move(utf8));
    }
    return out;
  }();
  return *words;
}

std::unique_ptr<translit::api::TranslitModel> RussianModel() {
  auto model =
      translit::api::TranslitModelFactory::CompactRomanizer("ru", "translate_ondevice", "", "", {});
  return model.ok() ? *std::move(model) : nullptr;
}

void BM_IcuTranslitModel(benchmark::State& state) {
  const auto model = RussianModel();
  if (model == nullptr) {
    state.SkipWithError("no Russian romaniser");
    return;
  }
  for (auto _ : state) {
    for (const std::string& word : Words()) {
      benchmark::DoNotOptimize(model->GetTransliteration(word));
    }
  }
}
BENCHMARK(BM_IcuTranslitModel);

// The anchor: the engine's own chain, created and applied through ICU alone.
void BM_IcuDirect(benchmark::State& state) {
  const auto model = RussianModel();  // registers the chain's custom transforms
  UParseError parse_error;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> direct(icu::Transliterator::createInstance(
      "Russian-Latin_BGNplorvfix; Any-Latin", UTRANS_FORWARD, parse_error, error));
  if (model == nullptr || U_FAILURE(error)) {
    state.SkipWithError("no Russian transliterator");
    return;
  }
  for (auto _ : state) {
    for (const std::string& word : Words()) {
      icu::UnicodeString buffer = icu::UnicodeString::fromUTF8(word);
      direct->transliterate(buffer);
      std::string out;
      buffer.toUTF8String(out);
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(BM_IcuDirect);

}  // namespace

BENCHMARK_MAIN();

// libFuzzer target: blobs from outside must never make the bigram, class-bigram,
// array-bigram, class n-gram, double-level or composed reader read outside them, loop or
// crash, in loading (nested models included) or in any look-up of what loads. Build with
// -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"

namespace {

namespace engine = z18a_vuvir::engine;

constexpr const char* kReaders[] = {"BigramModel",      "ClassBigramModel",
                                    "ArrayBigramModel", "ClassNGramModel",
                                    "DoubleLevelLanguageModel", "ComposedNGramModelReader"};

void Exercise(const engine::hmm::LanguageModelReaderBase& lm) {
  using WordId = nlp::lm::LMBase::WordId;
  const WordId words[] = {0,           1,          2, lm.SentenceStartID(), lm.MaxTermID(),
                          0xFFFFFFFFu, 0x800A0528u, 7, 0x7FFFFF};
  constexpr int kWords = sizeof(words) / sizeof(words[0]);
  for (int n = 0; n <= kWords; ++n) {
    nlp::lm::LMBase::History history = 0;
    int found = 0;
    lm.LookupNGram(words + (kWords - n) / 2, n, &history, &found);
    if (lm.IsHistorySupported()) {
      lm.Lookup(history, words[n % kWords], &history, nullptr);
      lm.Lookup(lm.SentenceStartHistory(), words[n % kWords], &history, &found);
      lm.Lookup(0xFFFFFFFF00000003ull, words[n % kWords], nullptr, nullptr);
    }
    std::vector<WordId> ids;
    std::vector<float> scores;
    std::vector<int> orders;
    lm.LookupNGramNextWordsContinuedBackoff(words, n, n % 4, &found, &ids, &scores, &orders);
  }
  lm.WordID2String(1);
  lm.WordID2String(0x80000001u);
  lm.StringPiece2WordID("a");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap copy: embedded word tries are read as 64-bit words, 8-aligned.
  engine::MemoryChunk chunk;
  if (size == 0 || size > (1 << 16) || !chunk.Resize(size)) return 0;
  std::memcpy(chunk.GetBasePointer(), data, size);
  for (const char* name : kReaders) {
    std::unique_ptr<engine::hmm::DataModelInterface> model =
        engine::hmm::DataModelInterfaceRegisterer::Global().Create(name);
    auto* lm = dynamic_cast<engine::hmm::LanguageModelReaderBase*>(model.get());
    if (lm != nullptr && lm->LoadFromMemoryChunk(chunk, "").ok()) Exercise(*lm);
  }
  return 0;
}

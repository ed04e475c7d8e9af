// libFuzzer target: blobs from outside must never make a LOUDS n-gram reader read outside
// them, loop or crash, in loading or in any look-up of what loads. Build with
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

constexpr const char* kReaders[] = {
    "Louds8NgramModel",        "Louds16NgramModel",        "CompactLoudsNgramModel",
    "LoudsReverse8NgramModel", "LoudsReverse16NgramModel", "CompactLoudsReverseNgramModel"};

void Exercise(const engine::hmm::LanguageModelReaderBase& lm) {
  using WordId = nlp::lm::LMBase::WordId;
  const WordId words[] = {0, 1, 2, 3, lm.SentenceStartID(), lm.MaxTermID(), 0xFFFFFFFFu, 7};
  for (int n = 0; n <= 8; ++n) {
    nlp::lm::LMBase::History history = 0;
    lm.LookupNGram(words, n, &history, nullptr);
    lm.Lookup(history, words[n % 8], &history, nullptr);
    lm.Lookup(0xFFFFFFFF00000003ull, words[n % 8], nullptr, nullptr);
    int found = 0;
    std::vector<WordId> ids;
    std::vector<float> scores;
    std::vector<int> orders;
    lm.LookupNGramNextWordsContinuedBackoff(words, n, 1 + n, &found, &ids, &scores, &orders);
  }
  lm.WordID2String(1);
  lm.StringPiece2WordID("a");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A heap copy: the embedded word trie is read as 64-bit words, 8-aligned.
  engine::MemoryChunk chunk;
  if (size == 0 || !chunk.Resize(size)) return 0;
  std::memcpy(chunk.GetBasePointer(), data, size);
  for (const char* name : kReaders) {
    std::unique_ptr<engine::hmm::DataModelInterface> model =
        engine::hmm::DataModelInterfaceRegisterer::Global().Create(name);
    auto* lm = dynamic_cast<engine::hmm::LanguageModelReaderBase*>(model.get());
    if (lm != nullptr && lm->LoadFromMemoryChunk(chunk, "").ok()) Exercise(*lm);
  }
  return 0;
}

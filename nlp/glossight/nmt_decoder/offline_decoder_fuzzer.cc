// libFuzzer target: graph data from outside must never make the older decoder's load or a
// search read outside it or stop the process. Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"
#include "nlp/glossight/nmt_decoder/legacy_nmt_test_util.h"
#include "nlp/glossight/nmt_decoder/offline_batch_decoder_eigen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  static const bool quiet = [] {
    lexora::SetLogToStderr(false);
    return true;
  }();
  (void)quiet;
  static const std::string src_vocab = ostrel_nmt::testing::SourceVocabText();
  static const std::string trg_vocab = ostrel_nmt::testing::TargetVocabText();
  const std::vector<uint8_t> graph(data, data + size);
  ostrel_nmt::OfflineBatchDecoderSpec spec(ostrel_nmt::testing::TinyOptions());
  spec.graph_data = graph.data();
  spec.graph_data_size = graph.size();
  spec.src_vocab_data = reinterpret_cast<const uint8_t*>(src_vocab.data());
  spec.src_vocab_size = src_vocab.size();
  spec.trg_vocab_data = reinterpret_cast<const uint8_t*>(trg_vocab.data());
  spec.trg_vocab_size = trg_vocab.size();
  auto decoder = ostrel_nmt::OfflineBatchDecoderEigen::Create(spec);
  if (!decoder.ok()) return 0;
  std::vector<std::unique_ptr<translating::offline::DecodeOut>> outputs;
  (*decoder)->Decode({"das Haus", "Zelt"}, nullptr, &outputs);
  return 0;
}

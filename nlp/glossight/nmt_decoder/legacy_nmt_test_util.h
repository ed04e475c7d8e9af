// Test fixtures of the older neural decoder: graph data written block by block, vocabulary
// texts, and a reference of the network and its greedy search written with plain loops,
// independently of the decoder and its kernels.
#ifndef LEXORA_NLP_GLOSSIGHT_NMT_DECODER_LEGACY_NMT_TEST_UTIL_H_
#define LEXORA_NLP_GLOSSIGHT_NMT_DECODER_LEGACY_NMT_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "nlp/glossight/nmt_decoder/nmt_decoder_options.pb.h"

namespace ostrel_nmt::testing {

struct GraphBlock {
  float min = 0;
  float max = 0;
  std::vector<uint8_t> codes;
};

// A small network: H = 2, S = 5 source and T = 6 target entries.
struct TinyModel {
  static constexpr int kH = 2;
  static constexpr int kS = 5;
  static constexpr int kT = 6;
  std::vector<GraphBlock> blocks;  // the 15 blocks in file order
};

// Deterministic pseudo-random codes for every block; narrow-range weight blocks use 1 to 255.
// With low_eos the end word's bias is the lowest, so that searches run to their limit.
TinyModel MakeTinyModel(uint32_t seed, bool low_eos);

// The graph data bytes: header, codes, zero padding to 16 per block.
std::string WriteGraphData(const std::vector<GraphBlock>& blocks);

// Source: <s> </s> <unk> das Haus; target: <s> </s> <unk> house the h_<unk>_s.
std::string SourceVocabText();
std::string TargetVocabText();

// The options of the tiny model (two layers, H, S, T, factor 2, five buckets of minimum
// length 4 and factor 0.5, batches of 2).
nlp::NMTDecoderOptions TinyOptions();

struct ReferenceResult {
  std::vector<std::string> words;
  std::vector<std::vector<float>> alignment;  // per input word, then the end marker
};

// The greedy search of one sentence alone (space-separated words) through the network the
// blocks describe.
ReferenceResult ReferenceTranslate(const TinyModel& model, const std::string& sentence,
                                   float max_length_factor);

}  // namespace ostrel_nmt::testing

#endif  // LEXORA_NLP_GLOSSIGHT_NMT_DECODER_LEGACY_NMT_TEST_UTIL_H_

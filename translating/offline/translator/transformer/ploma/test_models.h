// Synthetic "encode" and "decode_step" model files for tests and benchmarks of the
// encoder-decoder back ends.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_TEST_MODELS_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_TEST_MODELS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "quorrel/device/mt/embedded/batch.h"
#include "tflite/schema/schema_generated.h"
#include "tools/tflite_model_writer/graph_builder.h"
#include "tools/tflite_model_writer/model_writer.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"

namespace translating::offline::translator::transformer::testing {

using ::lexora::tools::GraphBuilder;

// Toy transformer with key width 1 whose step log-probabilities are
//   log_softmax(table[time_step] + bonus * sum(cross_k_0 of the sentence))
// so that the ids it decodes are known. The encoder's cross_k_0 is the source ids, its
// cross_v_0 the paddings; the step writes its input id at position time_step of both
// caches k_0 and v_0.
struct ToyTransformer {
  int vocabulary = 8;
  std::vector<std::vector<float>> table;  // [steps][vocabulary]
  std::vector<float> bonus;               // [vocabulary]
  // Subgraph that holds each signature (0: the only one; 1: after a filler subgraph).
  int signature_subgraph = 0;
  // Element type of the step's "inputs" and whether its "time_step" exists.
  tflite::TensorType step_ids_type = tflite::TensorType::INT32;
  bool with_time_step = true;
  bool with_self_attention = true;
  // The encoder also gives cross_k_1 without cross_v_1.
  bool extra_encoder_key = false;

  std::string Encoder() const;
  std::string DecodeStep() const;
};

// A transformer that translates word for word: the step at position t emits the id that
// `table` gives the source id at position t (its log-probabilities put `margin` on that id
// and 0 elsewhere), so a sentence comes out as long as it went in, its end-of-sentence id
// mapped to the target's. The encoder is ToyTransformer's (cross_k_0 holds the source ids);
// the step keeps ToyTransformer's self-attention caches.
// REQUIRES: table.size() is the vocabulary, every entry in [0, table.size()).
struct WordTableTransformer {
  std::vector<int32_t> table;
  float margin = 10.0f;

  std::string Encoder() const;
  std::string DecodeStep() const;
};

// Toy recurrent model with encoder and state widths 1. The encoder's encodings are the
// source ids (position-major unless batch_major); the initialiser's source vectors are twice
// the encodings and its attention context is 1 for every hypothesis. The step's log-
// probabilities are log_softmax(table[c]) where c is the state "beam_state:rnn_state_0_c:00",
// which the step increments (so it counts the steps of a hypothesis); its attention context
// accumulates the ids fed to the hypothesis; its attention is 0.25 everywhere.
struct ToyRecurrent {
  int vocabulary = 8;
  std::vector<std::vector<float>> table;  // [steps][vocabulary]
  bool batch_major = false;
  bool with_source_vecs = true;  // false: a "hybridv2" initialiser
  int state_rank = 2;
  // The step's attention has one value per hypothesis instead of one per source position.
  bool narrow_attention = false;

  std::string Encoder() const;
  std::string DecoderInit() const;
  std::string DecoderStep() const;
};

// A transformer of realistic shape: single-head attention layers of width `width`, a ReLU
// feed-forward block of `ffn` units, no normalisation, random weights (int8 with one scale,
// or float). The step's cache positions beyond the current one hold zeros.
struct RealisticTransformer {
  int width = 256;
  int ffn = 1024;
  int encoder_layers = 2;
  int decoder_layers = 2;
  int vocabulary = 1000;
  bool int8_weights = false;
  uint32_t seed = 1;

  std::string Encoder() const;
  std::string DecodeStep() const;
  // Multiply-adds of one encoder run over b x l tokens and of one step over b rows with m
  // cache positions.
  double EncoderMacs(int b, int l) const;
  double StepMacs(int b, int l, int m) const;
};

// The start and end ids of the toy models' tests.
inline constexpr int kToyBos = 1;
inline constexpr int kToyEos = 2;

// Three sentences with source id sums 3, 7 and 3 in a batch of 4 slots of length 4.
quorrel::device::mt::embedded::Batch ThreeSentences(bool time_major = false);

// Beam search over `beam_size` hypotheses from kToyBos to kToyEos with a wide end margin,
// at most `max_steps` steps.
void SetToyBeamSearch(int beam_size, int max_steps, hybrid::HybridModelParams* params);

}  // namespace translating::offline::translator::transformer::testing

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_TEST_MODELS_H_

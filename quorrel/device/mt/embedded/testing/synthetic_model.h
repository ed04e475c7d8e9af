// A tiny embedded translation model for tests and benchmarks: the six pipelines of the
// embedded encoder and decoder, each a small tensor-inference model run on the "tflite"
// driver, with results that can be worked out by hand.
//
// Encoder (E wide): ids embed as (id, id + 0.5, id + 1, ...); layer 0 sums its inputs
// forward and backward (a padded position adds 100 to every value) and hands its raw
// input on as residual; layer 1 adds the two halves of its input and the residual.
// Decoder: the initial attention state of sentence b is, per source position s, the sum
// of the E projected values plus the padding; every step attends with that state, and
// the next id follows from the fed one by a fixed transition table: bos -> target[0] ->
// target[1] -> ... -> eos.
#ifndef LEXORA_QUORREL_DEVICE_MT_EMBEDDED_TESTING_SYNTHETIC_MODEL_H_
#define LEXORA_QUORREL_DEVICE_MT_EMBEDDED_TESTING_SYNTHETIC_MODEL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"

namespace quorrel::device::mt::embedded::testing {

struct SyntheticModelOptions {
  int batch = 2;      // max_batch_size
  int beam = 2;       // beam_size
  int sequence = 4;   // max_sequence_length
  int embedding = 2;  // E
  int vocab = 8;      // source and target vocabulary size
  int bos_id = 1;
  int eos_id = 2;
  std::vector<int32_t> target = {5, 6};  // what every sentence decodes to, before eos
  bool keep_source_order = false;
  int max_decode_length_ratio = 3;
  // The decoder step also runs two fully-connected layers (sequence x sequence on the
  // state, vocab x vocab on the logits) whose small weights leave the decoded ids as they
  // are; for measuring.
  bool dense_step = false;
};

struct SyntheticModel {
  TranslationModelSpec spec;
  // Pipeline file name to its bytes; the names are "<pipeline>.qrpl".
  std::map<std::string, std::string> files;

  ModelFileMap FileMap() const;
};

// Also registers the "tflite" driver (built-in kernels and "RandomUniform", one kernel
// thread) unless one is registered already.
SyntheticModel BuildSyntheticModel(const SyntheticModelOptions& options = {});

// The projected encodings [S, B, E] the synthetic encoder gives for a position-major batch.
std::vector<float> ExpectedProjectedEncodings(const SyntheticModelOptions& options,
                                              const Batch& batch);

// The attention vector the decoder reports for sentence b at every step, source order
// restored: per position below the sentence's length, the sum of its projected values.
std::vector<float> ExpectedAttention(const SyntheticModelOptions& options, const Batch& batch,
                                     const std::vector<float>& projected, int b);

}  // namespace quorrel::device::mt::embedded::testing

#endif  // LEXORA_QUORREL_DEVICE_MT_EMBEDDED_TESTING_SYNTHETIC_MODEL_H_

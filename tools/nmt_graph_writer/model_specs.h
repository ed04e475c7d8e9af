// The two specifications the translator reads beside a trained model's files.
#ifndef LEXORA_TOOLS_NMT_GRAPH_WRITER_MODEL_SPECS_H_
#define LEXORA_TOOLS_NMT_GRAPH_WRITER_MODEL_SPECS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "tools/nmt_graph_writer/manifest.h"
#include "tools/nmt_graph_writer/transformer_graph.h"

namespace lexora::nmt_graph {

// File names of a model inside its "translate_<x><y>/" directory: a trained model's
// "encode" and "decode_step" in one file, a word-table model's in one each.
inline constexpr char kModelFile[] = "transformer.tflite";
inline constexpr char kEncoderFile[] = "encode.tflite";
inline constexpr char kDecodeStepFile[] = "decode_step.tflite";
inline constexpr char kSentencePieceFile[] = "spm.model";

// What every transformer model of a package shares: its languages and name, one
// SentencePiece model `spm_file` for both sides, the "encode" and "decode_step" files and a
// greedy search from `bos_id` to `eos_id` of up to `max_length_ratio` times the source.
quorrel::device::mt::embedded::TranslationModelSpec TransformerModelSpec(
    const std::string& x, const std::string& y, const std::string& name,
    const std::string& spm_file, const std::string& encode_file,
    const std::string& decode_step_file, float max_length_ratio, int bos_id, int eos_id);

// How a trained model's translations are searched for.
struct SearchSettings {
  // Hypotheses kept per sentence (1: greedy decoding, as in training's evaluation).
  int beam_size = 4;
  // a of the length normalisation: a finished hypothesis of L ids scores the sum of their
  // log-probabilities divided by (L + 5)^a / 5^a, so that above 0 a longer one loses less
  // for its length. 0 compares the plain sums.
  float length_penalty = 2.0f;
  // A hypothesis ends only where the end scores within this of its row's best next id: the
  // default takes the end only as its row's best, as greedy decoding does (0 would never
  // take it, nor would a margin below the float resolution of a long sentence's summed
  // score, about 1e-5 at 100).
  float eos_margin = 1e-3f;
  // The search goes on while a live hypothesis's sum is above the best finished sum of its
  // sentence minus this: 0 stops at the first finished hypothesis that all live ones are
  // below, which a longer one could still pass once its length is allowed for. The defaults
  // of these four are the best of a search on the Bible's dev verses with the committed
  // models (tools/nmt_training/README.md).
  float termination_margin = 6.0f;
  // Above 0: no translation holds the same run of this many SentencePiece pieces twice.
  int no_repeat_ngram = 0;
};

// Parses "key=value,..." with the keys beam, length_penalty, eos_margin,
// termination_margin and no_repeat_ngram over `search`; INVALID_ARGUMENT naming the first
// bad pair.
absl::Status ParseSearchSettings(std::string_view text, SearchSettings* search);

// translation_model.pb of the x => y model: both signatures in kModelFile, up to twice the
// source length searched by `search`, one SentencePiece vocabulary for both sides.
std::string TranslationModelSpec(const std::string& x, const std::string& y,
                                 const ModelDimensions& dims, const std::string& name,
                                 const SearchSettings& search = {});
// processor_spec.pb of the x => y model.
std::string ProcessorSpec(const std::string& x, const std::string& y);

// Every file of the x => y model's directory, (file name, bytes): the model file, the
// SentencePiece model `spm` and the two specifications.
// REQUIRES: CheckManifest(manifest) is ok.
std::vector<std::pair<std::string, std::string>> ModelFiles(const std::string& x,
                                                            const std::string& y,
                                                            const Manifest& manifest,
                                                            std::string spm, WeightType weights,
                                                            const SearchSettings& search = {});

}  // namespace lexora::nmt_graph

#endif  // LEXORA_TOOLS_NMT_GRAPH_WRITER_MODEL_SPECS_H_

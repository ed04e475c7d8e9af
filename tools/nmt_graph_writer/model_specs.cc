/*
 * Builds the files of a translation model package: a model spec, a processor spec, the
 * SentencePiece model and the network itself. ModelFiles assembles them from a manifest, and
 * TranslationModelSpec fills in the common spec from TransformerModelSpec with the search settings
 * and the supported input sizes. ParseSearchSettings turns a text such as
 * beam=4,length_penalty=0.6 into those settings beforehand. The specs refer to the other files by
 * name, so the names written in the spec and those given to the files must stay the same
 * constants.
 */
#include "tools/nmt_graph_writer/model_specs.h"

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/file.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "translating/offline/prepostprocessor/pre_post_processor_spec.pb.h"

namespace lexora::nmt_graph {

// Fills the part of the spec that does not depend on SearchSettings. One SentencePiece file serves
// both source and target, so both sides share one set of token ids. The beam size of 1 is a
// starting value that a caller may replace, as TranslationModelSpec does.
quorrel::device::mt::embedded::TranslationModelSpec TransformerModelSpec(
    const std::string& x, const std::string& y, const std::string& name,
    const std::string& spm_file, const std::string& encode_file,
    const std::string& decode_step_file, float max_length_ratio, int bos_id, int eos_id) {
  quorrel::device::mt::embedded::TranslationModelSpec spec;
  spec.add_source_languages(x);
  spec.add_target_languages(y);
  spec.mutable_metadata()->set_name(name);
  auto* hybrid = spec.mutable_hybrid_model_params();
  hybrid->mutable_source_spm_params()->set_model_file(spm_file);
  hybrid->mutable_target_spm_params()->set_model_file(spm_file);
  hybrid->set_transformer_model(true);
  (*hybrid->mutable_model_files())["encode"] = encode_file;
  (*hybrid->mutable_model_files())["decode_step"] = decode_step_file;
  auto* decoder = hybrid->mutable_decoder_params();
  decoder->set_max_decode_length_ratio(max_length_ratio);
  auto* beam = decoder->mutable_beam_search_params();
  beam->set_beam_size(1);
  beam->set_bos_id(bos_id);
  beam->set_eos_id(eos_id);
  return spec;
}

// Changes only the settings that the text names, so the caller's values stand for the rest and an
// empty text changes nothing. Pairs are applied from left to right: a repeated key keeps its last
// value, and after an error the pairs before the bad one have already been stored.
absl::Status ParseSearchSettings(std::string_view text, SearchSettings* search) {
  for (absl::string_view pair : absl::StrSplit(absl::string_view(text.data(), text.size()), ',',
                                               absl::SkipEmpty())) {
    // A pair without = gets an empty value, which no number parser accepts, so it is refused
    // below.
    const std::pair<absl::string_view, absl::string_view> kv = absl::StrSplit(pair, '=');
    float value = 0;
    const bool number = absl::SimpleAtof(kv.second, &value);
    auto bad = [&](absl::string_view range) {
      return absl::InvalidArgumentError(absl::StrCat("search setting ", pair, ": ", range));
    };
    if (kv.first == "beam") {
      // Parsed again as an integer, since SimpleAtof would let 2.5 through.
      if (!absl::SimpleAtoi(kv.second, &search->beam_size) || search->beam_size < 1 ||
          search->beam_size > 64) {
        return bad("beam takes a whole number from 1 to 64");
      }
    } else if (kv.first == "length_penalty") {
      // SimpleAtof accepts nan, for which every comparison is false; writing the test as !(value
      // >= 0) refuses it, where value < 0 would not. Infinity fails the upper bound.
      if (!number || !(value >= 0) || value > 10) return bad("a number from 0 to 10");
      search->length_penalty = value;
    } else if (kv.first == "eos_margin") {
      if (!number || !(value > 0) || value > 1000) return bad("a number above 0, at most 1000");
      search->eos_margin = value;
    } else if (kv.first == "termination_margin") {
      if (!number || !(value >= 0) || value > 1000) return bad("a number from 0 to 1000");
      search->termination_margin = value;
    } else if (kv.first == "no_repeat_ngram") {
      if (!absl::SimpleAtoi(kv.second, &search->no_repeat_ngram) || search->no_repeat_ngram < 0 ||
          search->no_repeat_ngram > 64) {
        return bad("no_repeat_ngram takes a whole number from 0 (off) to 64");
      }
    } else {
      return bad(
          "not one of beam, length_penalty, eos_margin, termination_margin, no_repeat_ngram");
    }
  }
  return absl::OkStatus();
}

// Both model file entries name kModelFile, so encode and decode_step are looked for in the same
// file. The result is the serialized spec, not text.
std::string TranslationModelSpec(const std::string& x, const std::string& y,
                                 const ModelDimensions& dims, const std::string& name,
                                 const SearchSettings& search) {
  quorrel::device::mt::embedded::TranslationModelSpec spec =
      TransformerModelSpec(x, y, name, kSentencePieceFile, kModelFile, kModelFile,
                           /*max_length_ratio=*/2, dims.bos_id, dims.eos_id);
  auto* hybrid = spec.mutable_hybrid_model_params();
  auto* beam = hybrid->mutable_decoder_params()->mutable_beam_search_params();
  beam->set_beam_size(search.beam_size);
  beam->set_eos_margin(search.eos_margin);
  beam->set_termination_margin(search.termination_margin);
  // The model gives no attention to cover the source with.
  beam->set_coverage_penalty_weight(0.0f);
  beam->set_length_penalty_exponent(search.length_penalty);
  // 0 means off and leaves the field unset.
  if (search.no_repeat_ngram > 0) beam->set_no_repeat_ngram_size(search.no_repeat_ngram);
  auto* inference = hybrid->mutable_inference_params();
  inference->set_dynamic_shapes(false);
  for (int b : {1, 2, 4, 8}) inference->add_supported_batch_sizes(b);
  for (int l : {16, 32, 64, 128}) {
    // Output may run to twice the source length (max_length_ratio is 2), so a length l is listed
    // only if 2 * l positions exist. With max_positions 128 the limit is 64, which lists 16, 32
    // and 64 but not 128.
    if (l <= dims.max_positions / 2) inference->add_supported_sequence_lengths(l);
  }
  // The map of the model's files is written in key order: a package built twice is the
  // same bytes.
  return file::SerializeDeterministic(spec);
}

// The language pair is set twice: in the spec's own lists and in its single config.
std::string ProcessorSpec(const std::string& x, const std::string& y) {
  translating::offline::prepostprocessor::PrePostProcessorSpec processor;
  processor.add_source_languages(x);
  processor.add_target_languages(y);
  auto* config = processor.add_configs();
  config->set_source_language(x);
  config->set_target_language(y);
  return processor.SerializeAsString();
}

// Returns pairs of file name and contents and writes nothing to disk. The manifest should have
// passed CheckManifest first, since Manifest::at requires that. For de and en with kHybridInt8
// weights, the model is named "transformer de-en int8".
std::vector<std::pair<std::string, std::string>> ModelFiles(const std::string& x,
                                                            const std::string& y,
                                                            const Manifest& manifest,
                                                            std::string spm, WeightType weights,
                                                            const SearchSettings& search) {
  const std::string name = absl::StrCat("transformer ", x, "-", y,
                                        weights == WeightType::kHybridInt8 ? " int8" : "");
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back("translation_model.pb", TranslationModelSpec(x, y, manifest.dims, name, search));
  files.emplace_back("processor_spec.pb", ProcessorSpec(x, y));
  files.emplace_back(kSentencePieceFile, std::move(spm));
  files.emplace_back(kModelFile, TransformerModel(manifest, weights));
  return files;
}

}  // namespace lexora::nmt_graph

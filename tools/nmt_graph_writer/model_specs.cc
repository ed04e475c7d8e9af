#include "tools/nmt_graph_writer/model_specs.h"

#include "absl/strings/str_cat.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "translating/offline/prepostprocessor/pre_post_processor_spec.pb.h"

namespace lexora::nmt_graph {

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

std::string TranslationModelSpec(const std::string& x, const std::string& y,
                                 const ModelDimensions& dims, const std::string& name,
                                 const SearchSettings& search) {
  quorrel::device::mt::embedded::TranslationModelSpec spec =
      TransformerModelSpec(x, y, name, kSentencePieceFile, kEncoderFile, kDecodeStepFile,
                           /*max_length_ratio=*/2, dims.bos_id, dims.eos_id);
  auto* hybrid = spec.mutable_hybrid_model_params();
  auto* beam = hybrid->mutable_decoder_params()->mutable_beam_search_params();
  beam->set_beam_size(search.beam_size);
  // The end is taken when it is the best id of its row's step, as in training's greedy
  // decoding: a margin of 0 would never accept it, and one below the float resolution of a
  // long sentence's summed score (about 1e-5 at 100) neither.
  beam->set_eos_margin(1e-3f);
  // The model gives no attention to cover the source with.
  beam->set_coverage_penalty_weight(0.0f);
  beam->set_length_penalty_exponent(search.length_penalty);
  auto* inference = hybrid->mutable_inference_params();
  inference->set_dynamic_shapes(false);
  for (int b : {1, 2, 4, 8}) inference->add_supported_batch_sizes(b);
  for (int l : {16, 32, 64, 128}) {
    if (l <= dims.max_positions / 2) inference->add_supported_sequence_lengths(l);
  }
  return spec.SerializeAsString();
}

std::string ProcessorSpec(const std::string& x, const std::string& y) {
  translating::offline::prepostprocessor::PrePostProcessorSpec processor;
  processor.add_source_languages(x);
  processor.add_target_languages(y);
  auto* config = processor.add_configs();
  config->set_source_language(x);
  config->set_target_language(y);
  return processor.SerializeAsString();
}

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
  files.emplace_back(kEncoderFile, EncoderModel(manifest, weights));
  files.emplace_back(kDecodeStepFile, DecodeStepModel(manifest, weights));
  return files;
}

}  // namespace lexora::nmt_graph

// Pre- and post-processing of the neural translator: splits a source sentence into
// normalised sub-sentences with the pre-processing steps that the language pair's
// configuration names, and after translation removes the artificial final period that
// pre-processing may have added and runs the target language's post-processor.
//
// Thread safety: built once, then only read; Preprocess and Postprocess keep their state
// per call and may run on several threads at once.
#ifndef LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_PRE_POST_PROCESSOR_H_
#define LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_PRE_POST_PROCESSOR_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "translating/offline/prepostprocessor/pre_post_processor_spec.pb.h"

namespace nlp {
class ExtendedPreprocessor;
}  // namespace nlp

namespace translating::offline::prepostprocessor {

// One sub-sentence of a pre-processed source sentence.
struct PreProcessorOutput {
  // Pre-processing added a final period that the user did not type.
  bool has_period_trick = false;
  // The sub-sentence as it stood in the input.
  std::string raw_text;
  // The sub-sentence after pre-processing, tokens separated by single spaces.
  std::string surface_text;
};

// Whether `symbol` (one UTF-8 character, or "፡፡") ends a sentence in `target_language`:
// the Armenian set for exactly "hy", the general set otherwise.
bool IsSentenceEndSymbol(std::string_view symbol, std::string_view target_language);

// The label of a configuration: "default" when both languages are empty, else the
// normalised source code, "." and the normalised target code.
std::string ConfigLabel(std::string_view source_language, std::string_view target_language);

class PrePostProcessor {
 public:
  using Config = PrePostProcessorSpec::Config;

  // Builds the pre-processor from all of the specification's components. Two
  // configurations with one label are INVALID_ARGUMENT "Dupilcate config for label: "
  // and the label; a component list that does not build gives the builder's status.
  // use_spm: the sentence-piece road, on which the target post-processor does not run.
  static absl::StatusOr<std::unique_ptr<PrePostProcessor>> Create(const PrePostProcessorSpec& spec,
                                                                  bool use_spm);

  ~PrePostProcessor();
  PrePostProcessor(const PrePostProcessor&) = delete;
  PrePostProcessor& operator=(const PrePostProcessor&) = delete;

  // One output per sub-sentence, in order. A pair without a configuration of its own and
  // without a default configuration gives one output holding the text unchanged. A failed
  // pre-processing run is returned with its code (never with the text).
  absl::StatusOr<std::vector<PreProcessorOutput>> Preprocess(std::string_view source_language,
                                                             std::string_view target_language,
                                                             std::string_view source_text) const;

  // The configuration of the pair, else the default one, else null.
  const Config* GetConfigForLangPair(std::string_view source_language,
                                     std::string_view target_language) const;

  // The translation with the artificial final period removed (when has_period_trick) and,
  // off the sentence-piece road, post-processed for the target language. An empty text
  // and an unknown target language come back unchanged. A failed post-processing run is
  // returned with its code.
  absl::StatusOr<std::string> Postprocess(std::string_view source_language,
                                          std::string_view target_language,
                                          std::string_view source_text,
                                          std::string_view text_to_postprocess,
                                          bool has_period_trick) const;

  const PrePostProcessorSpec& spec() const { return spec_; }

 private:
  PrePostProcessor(const PrePostProcessorSpec& spec, bool use_spm);
  absl::Status Init();

  PrePostProcessorSpec spec_;
  std::unique_ptr<Config> default_config_;
  absl::flat_hash_map<std::string, Config> lang_pair_to_config_;
  bool use_spm_;
  std::unique_ptr<nlp::ExtendedPreprocessor> preprocessor_;
};

}  // namespace translating::offline::prepostprocessor

#endif  // LEXORA_TRANSLATING_OFFLINE_PREPOSTPROCESSOR_PRE_POST_PROCESSOR_H_

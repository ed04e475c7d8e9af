/*
 * Translates sentences with a neural model: texts are cut into sub-sentences, turned into ids, run
 * in batches over one or more model instances, and joined again. Creation normalises and checks
 * the specifications and the language sets. The parts that do the work are loaded by Build, at the
 * latest on the first Translate, and the status of that load is kept. Each result owns its
 * sub-sentences, while work items and batches only point at them. The build lock does not cover
 * translation, so calls to Translate must not overlap on the same model instances.
 */
#include "translating/offline/translator/api/translator.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "base/thread_pool.h"
#include "nlp/nmt/data/public/language_util.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "quorrel/device/inference/scheduler.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/decoded_sequence.h"
#include "translating/offline/caskhold/file_handle.h"
#include "translating/offline/prepostprocessor/pre_post_processor.h"
#include "translating/offline/prepostprocessor/spm_processor.h"
#include "translating/offline/prepostprocessor/wpm_processor.h"
#include "translating/offline/rapid_response/nmt_rapid_response.h"
#include "translating/offline/translator/api/translator_internal.h"
#include "translating/offline/translator/base/batch_dispatcher.h"
#include "translating/offline/translator/detokenizer/detokenizer.h"
#include "translating/offline/translator/hybrid/inference_params.h"
#include "translating/offline/translator/hybrid/model.h"
#include "translating/offline/translator/qnmtv2/model.h"
#include "translating/offline/translator/transformer/ploma/model.h"

namespace translating::offline::translator {

namespace {

using ::quorrel::device::mt::embedded::Batch;
using ::quorrel::device::mt::embedded::DecodedSequence;
using ::quorrel::device::mt::embedded::FileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::quorrel::device::mt::embedded::TranslationModelSpec;
using ::quorrel::device::ops::WpmProcessorParams;
using ::translating::offline::prepostprocessor::PrePostProcessor;
using ::translating::offline::prepostprocessor::PrePostProcessorSpec;
using ::translating::offline::prepostprocessor::SentencePieceModelParams;
using ::translating::offline::prepostprocessor::SpmProcessor;
using ::translating::offline::prepostprocessor::WpmProcessor;

constexpr char kNeitherBackEnd[] = "One of model_params or hybrid_model_params should be set.";
// Has to equal the component name spelled out in the two tokenizer strings of
// RewriteProcessorSpecification, since the splitter's to-do list refers to the tokenizer by it.
constexpr char kTokenizerName[] = "subsentence_splitter_tokenizer";

// The sentence-piece road: both sides of a hybrid model tokenised by sentence pieces.
bool UsesSpm(const TranslationModelSpec& spec) {
  // Sentence-piece parameters on one side are not enough: Load then creates word-piece processors
  // for both sides.
  if (!spec.has_hybrid_model_params()) return false;
  const hybrid::HybridModelParams& params = spec.hybrid_model_params();
  return params.has_source_spm_params() && params.has_target_spm_params();
}

// The model whose pieces the sub-sentence splitter counts: the source side's.
bool SpmTokenizer(const TranslationModelSpec& spec) {
  return spec.has_hybrid_model_params() && spec.hybrid_model_params().has_source_spm_params();
}

const WpmProcessorParams& SourceWpmParams(const TranslationModelSpec& spec);

// The reference points into spec or into a static default message, so spec has to outlive it. The
// name doubles as the key under which the file's handle lies in the file map.
const std::string& TokenizerFile(const TranslationModelSpec& spec) {
  return SpmTokenizer(spec) ? spec.hybrid_model_params().source_spm_params().model_file()
                            : SourceWpmParams(spec).model_file();
}

// Both shape lists empty: every batch gets exactly the shape it needs.
bool IsDynamicSize(const TranslationModelSpec& spec) {
  // One empty list is not enough. With batch sizes listed but no lengths, TranslateOneBatch still
  // picks from the list and takes the single configured length for the other bound.
  if (!spec.has_hybrid_model_params()) return false;
  const hybrid::InferenceParams& params = spec.hybrid_model_params().inference_params();
  return params.supported_batch_sizes().empty() && params.supported_sequence_lengths().empty();
}

// When no parameters are set, the default instance is returned. It lives as long as the program,
// so callers can keep the reference and read empty names from it.
const WpmProcessorParams& SourceWpmParams(const TranslationModelSpec& spec) {
  if (spec.has_model_params()) return spec.model_params().source_wpm_params();
  if (spec.hybrid_model_params().has_source_wpm_params()) {
    return spec.hybrid_model_params().source_wpm_params();
  }
  return WpmProcessorParams::default_instance();
}

const WpmProcessorParams& TargetWpmParams(const TranslationModelSpec& spec) {
  if (spec.has_model_params()) return spec.model_params().target_wpm_params();
  if (spec.hybrid_model_params().has_target_wpm_params()) {
    return spec.hybrid_model_params().target_wpm_params();
  }
  return WpmProcessorParams::default_instance();
}

// Language codes of a configuration become part of component names and options, where a
// ":", "=" or quote would start another option: only tag characters may pass.
bool IsPlainLanguageCode(std::string_view code) {
  // The ranges are written out so that the result does not depend on the locale and a byte outside
  // ASCII fails: "zh-Hant" passes, "en:x" does not. An empty code passes, as all_of holds over no
  // characters.
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

// Handles are stored under the bare file name, because the specifications refer to files by name
// and later lookups use that name. A name listed twice is opened twice, and the later handle
// replaces the earlier one under the same key.
absl::Status OpenInto(std::string_view model_dir, std::string_view name, ModelFileMap* files) {
  LX_ASSIGN_OR_RETURN(const std::string path,
                      quorrel::device::inference::ModelFilePath(model_dir, name));
  LX_ASSIGN_OR_RETURN(std::shared_ptr<const FileHandle> handle,
                      caskhold::FileHandle::Create(path));
  (*files)[std::string(name)] = std::move(handle);
  return absl::OkStatus();
}

absl::Status GetWPMFileHandles(std::string_view model_dir, const WpmProcessorParams& source,
                               const WpmProcessorParams& target, ModelFileMap* files) {
  for (const std::string* name :
       {&source.model_file(), &source.vocab_file(), &target.model_file(), &target.vocab_file()}) {
    LX_RETURN_IF_ERROR(OpenInto(model_dir, *name, files));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<SpmProcessor>> CreateSpmProcessor(
    const ModelFileMap& files, const SentencePieceModelParams& params) {
  const auto it = files.find(params.model_file());
  if (it == files.end()) {
    return absl::NotFoundError(
        absl::StrCat("Failed to find file handle for the file.", params.model_file()));
  }
  return SpmProcessor::Create(params, it->second);
}

// Where the work item of a sentence's sub-sentence stands.
struct WorkItem {
  // Points into the instances vector of a result, so that vector must not grow or be replaced
  // while the item is in use.
  base::TranslateInstance* instance;
  size_t result;  // index of its sentence
  // Set when the sub-sentence is handed to the dispatcher. One that was skipped stays false, so
  // its empty output is not taken for a failure of the model.
  bool batched;
};

class TranslatorImpl final : public Translator {
 public:
  TranslatorImpl(TranslationModelSpec model_spec, PrePostProcessorSpec processor_spec,
                 const ModelFileMap& files, std::string_view rapid_response_rules,
                 int32_t num_models, internal::ModelFactory factory)
      : model_spec_(std::move(model_spec)),
        processor_spec_(std::move(processor_spec)),
        file_map_(files),
        rapid_response_rules_(rapid_response_rules),
        num_models_(std::max(num_models, 1)),
        factory_(std::move(factory)) {}

  // Takes the parts down in a set order. The detokenizer was built with raw pointers to the target
  // processor and the rapid response, so it goes before both; the sentence-piece processors follow
  // as members after this body.
  ~TranslatorImpl() override {
    while (!models_.empty()) models_.pop_back();
    detokenizer_.reset();
    prepostprocessor_.reset();
    source_wpm_processor_.reset();
    target_wpm_processor_.reset();
    rapid_response_.reset();
  }

  // What creation refuses: the language sets, the batch bounds, the back end's check and
  // the vocabularies' character maps.
  absl::Status Check(const internal::ModelCheck& check);

  absl::Status Build() override ABSL_LOCKS_EXCLUDED(build_mutex_);

  absl::StatusOr<std::vector<base::TranslationResult>> Translate(
      std::string_view source_language, std::string_view target_language,
      std::span<const std::string_view> texts) override;

  // The two sides are tested independently, so a listed source goes with every listed target.
  // Creation fills both sets, so this can be asked before the model is built.
  bool IsLanguagePairSupported(std::string_view source_language,
                               std::string_view target_language) const override {
    return source_languages_.contains(nlp::nmt::data::NormalizeLanguageCode(source_language)) &&
           target_languages_.contains(nlp::nmt::data::NormalizeLanguageCode(target_language));
  }

 private:
  absl::Status Load();
  absl::Status LoadSupportedLanguages();
  absl::Status LoadSpmProcessors();
  absl::Status LoadWpmProcessors();
  absl::Status LoadNMTRapidResponse(bool word_tokens);

  absl::StatusOr<base::TranslationResult> PreprocessAndTokenize(std::string_view source_language,
                                                                std::string_view target_language,
                                                                std::string_view text) const;
  void SplitOverlongItems(base::TranslationResult* result) const;
  absl::Status TranslateOneBatch(int model_index,
                                 const std::vector<base::TranslateInstance*>& batch) const;
  absl::Status PostProcess(std::string_view text, base::TranslationResult& result) const;

  TranslationModelSpec model_spec_;
  // Load extends this in place with splitter components. Running the rewrite twice would add them
  // a second time, so the specification must go through it once.
  PrePostProcessorSpec processor_spec_;
  // Keyed by file name. The map keeps shared handles, so the files found at creation are the ones
  // the later build reads.
  ModelFileMap file_map_;
  std::string rapid_response_rules_;
  // Set by Check. Its length bound decides where SplitOverlongItems cuts, and the dispatcher forms
  // batches by it, so both work to the same limits.
  base::BatchDispatcherSpec batch_spec_;
  absl::Mutex build_mutex_;
  // The first build's status, once there was one.
  std::optional<absl::Status> build_status_ ABSL_GUARDED_BY(build_mutex_);
  // Both sets hold normalised codes, so a lookup has to normalise its code first.
  std::set<std::string> source_languages_;
  std::set<std::string> target_languages_;
  std::unique_ptr<PrePostProcessor> prepostprocessor_;
  std::shared_ptr<WpmProcessor> source_wpm_processor_;
  std::shared_ptr<WpmProcessor> target_wpm_processor_;
  // One processor when both sides name the same model with the same settings.
  std::shared_ptr<const SpmProcessor> source_spm_processor_;
  // Stays null on the word-piece road, as does the source processor; the code tells the two roads
  // apart by the source one.
  std::shared_ptr<const SpmProcessor> target_spm_processor_;
  int32_t num_models_;
  const internal::ModelFactory factory_;
  // Each instance is driven by one thread at a time; Run is not const.
  std::vector<std::unique_ptr<base::MTModel>> models_;
  // Made for more than one instance only; a single instance runs its batches on the calling
  // thread.
  std::unique_ptr<lexora::ThreadPool> thread_pool_;
  std::unique_ptr<NMTRapidResponse> rapid_response_;
  std::unique_ptr<Detokenizer> detokenizer_;
};

absl::Status TranslatorImpl::Check(const internal::ModelCheck& check) {
  // An empty check is skipped, so a caller that brings its own factory need not supply one.
  if (check) {
    LX_RETURN_IF_ERROR(check(file_map_, model_spec_));
  }
  LX_RETURN_IF_ERROR(LoadSupportedLanguages());
  // Relies on CreateTranslator having normalised the model specification beforehand, so that the
  // bounds kept here agree with the inference parameters the model gets later.
  LX_ASSIGN_OR_RETURN(batch_spec_, base::MakeBatchDispatcherSpec(model_spec_));
  // Looks at both vocabularies now, so that a bad one is refused at creation and not at the first
  // sentence. NormalizeAndCheckSpecifications has looked for the source tokenizer's file alone,
  // hence the lookup for each side.
  if (UsesSpm(model_spec_)) {
    const hybrid::HybridModelParams& params = model_spec_.hybrid_model_params();
    for (const SentencePieceModelParams* side :
         {&params.source_spm_params(), &params.target_spm_params()}) {
      const auto it = file_map_.find(side->model_file());
      if (it == file_map_.end()) {
        return absl::NotFoundError(
            absl::StrCat("Failed to find file handle for the file.", side->model_file()));
      }
      LX_RETURN_IF_ERROR(SpmProcessor::Check(*side, it->second));
    }
  }
  return absl::OkStatus();
}

absl::Status TranslatorImpl::Build() {
  // Held through the whole load: callers that arrive meanwhile wait and then receive the same
  // status. A failure is kept as well, so a later call returns it without loading again. This also
  // keeps Load from rewriting processor_spec_ twice.
  absl::MutexLock lock(&build_mutex_);
  if (!build_status_.has_value()) {
    build_status_ = Load();
    if (!build_status_->ok()) {
      // Logged once: the callers answer each later request without the model, and say so.
      LX_LOG(ERROR) << "The neural model failed to build for its first sentence: "
                    << *build_status_;
    }
  }
  return *build_status_;
}

absl::Status TranslatorImpl::Load() {
  // Has to come before PrePostProcessor::Create below, which reads the specification that this
  // step extends with the splitters.
  LX_RETURN_IF_ERROR(
      internal::RewriteProcessorSpecification(file_map_, model_spec_, &processor_spec_));
  if (model_spec_.has_metadata()) {
    const auto& metadata = model_spec_.metadata();
    const auto& date = metadata.build_date();
    LX_LOG(INFO) << "Loading NMT model: " << metadata.name() << ", built on "
                 << absl::StrFormat("%04d%02d%02d", date.year(), date.month(), date.day());
  }
  if (num_models_ > 1) {
    thread_pool_.reset();
    thread_pool_ = std::make_unique<lexora::ThreadPool>("translate", num_models_);
  }
  models_.clear();
  models_.resize(num_models_);
  for (int i = 0; i < num_models_; ++i) {
    LX_ASSIGN_OR_RETURN(models_[i], factory_(file_map_, model_spec_, i));
    // TranslateOneBatch calls Run on its instance without testing the pointer, so a factory that
    // returns null with an OK status is stopped here.
    if (models_[i] == nullptr) {
      return absl::InternalError(absl::StrCat("No back end was made for model instance ", i));
    }
  }
  const bool use_spm = UsesSpm(model_spec_);
  LX_ASSIGN_OR_RETURN(prepostprocessor_, PrePostProcessor::Create(processor_spec_, use_spm));
  if (use_spm) {
    LX_RETURN_IF_ERROR(LoadSpmProcessors());
  } else {
    LX_RETURN_IF_ERROR(LoadWpmProcessors());
  }
  LX_RETURN_IF_ERROR(LoadNMTRapidResponse(!use_spm));
  // Comes last because the detokenizer takes raw pointers to the target processor and the rapid
  // response. Both must exist by now, and neither may be replaced while the detokenizer lives.
  // Without rules the second pointer is null.
  detokenizer_ = use_spm
                     ? std::make_unique<Detokenizer>(target_spm_processor_.get(),
                                                     rapid_response_.get())
                     : std::make_unique<Detokenizer>(target_wpm_processor_.get(),
                                                     rapid_response_.get());
  return absl::OkStatus();
}

// Fills the two language sets from the processor specification and compares the model's lists with
// them. The table of sides lets source and target share the three passes; its entries are
// references into the member specifications and are used within this call only.
absl::Status TranslatorImpl::LoadSupportedLanguages() {
  struct Side {
    const google::protobuf::RepeatedPtrField<std::string>& processor;
    const google::protobuf::RepeatedPtrField<std::string>& model;
    std::set<std::string>* set;
    const char* duplicate;
    const char* mismatch;
    const char* unsupported;
  };
  const Side sides[] = {
      {processor_spec_.source_languages(), model_spec_.source_languages(), &source_languages_,
       "Duplicate source language code in prepostprocessor spec: ",
       "Source languages in model spec do not match prepostprocessor spec.",
       "Unsupported source locale: "},
      {processor_spec_.target_languages(), model_spec_.target_languages(), &target_languages_,
       "Duplicate target language code in prepostprocessor spec: ",
       "Target languages in model spec do not match prepostprocessor spec.",
       "Unsupported target locale: "},
  };
  for (const Side& side : sides) {
    side.set->clear();
    for (const std::string& code : side.processor) {
      // Duplicates are looked for after normalisation, so two spellings that normalise to one code
      // are refused as well. The message shows the code as it was written.
      if (!side.set->insert(nlp::nmt::data::NormalizeLanguageCode(code)).second) {
        return absl::InvalidArgumentError(absl::StrCat(side.duplicate, code));
      }
    }
  }
  // Both counts are compared before a model code is looked up, so a mismatch on the target side is
  // reported ahead of an unsupported source code. For example, two processor languages against one
  // model language end here.
  for (const Side& side : sides) {
    if (static_cast<size_t>(side.model.size()) != side.set->size()) {
      return absl::InvalidArgumentError(side.mismatch);
    }
  }
  for (const Side& side : sides) {
    for (const std::string& code : side.model) {
      if (!side.set->contains(nlp::nmt::data::NormalizeLanguageCode(code))) {
        return absl::InvalidArgumentError(absl::StrCat(side.unsupported, code));
      }
    }
  }
  return absl::OkStatus();
}

absl::Status TranslatorImpl::LoadSpmProcessors() {
  if (!model_spec_.has_hybrid_model_params()) {
    return absl::InternalError("Sentencepiece model is only supported in hybrid model.");
  }
  const hybrid::HybridModelParams& params = model_spec_.hybrid_model_params();
  LX_ASSIGN_OR_RETURN(source_spm_processor_,
                      CreateSpmProcessor(file_map_, params.source_spm_params()));
  // A model of one vocabulary for both languages names it on both sides: loading it once
  // saves the vocabulary library's load of it (its tries) at every package load.
  if (params.target_spm_params().SerializeAsString() ==
      params.source_spm_params().SerializeAsString()) {
    // The full parameter messages were compared, not just the file names: one vocabulary file with
    // different settings on the two sides still needs two processors.
    target_spm_processor_ = source_spm_processor_;
    return absl::OkStatus();
  }
  LX_ASSIGN_OR_RETURN(target_spm_processor_,
                      CreateSpmProcessor(file_map_, params.target_spm_params()));
  return absl::OkStatus();
}

absl::Status TranslatorImpl::LoadWpmProcessors() {
  source_wpm_processor_ = std::make_shared<WpmProcessor>();
  LX_RETURN_IF_ERROR(source_wpm_processor_->Load(SourceWpmParams(model_spec_), file_map_));
  target_wpm_processor_ = std::make_shared<WpmProcessor>();
  LX_RETURN_IF_ERROR(target_wpm_processor_->Load(TargetWpmParams(model_spec_), file_map_));
  return absl::OkStatus();
}

absl::Status TranslatorImpl::LoadNMTRapidResponse(bool word_tokens) {
  rapid_response_.reset();
  // Having no rules is a normal state: the pointer stays null and loading goes on.
  if (rapid_response_rules_.empty()) return absl::OkStatus();
  LX_ASSIGN_OR_RETURN(rapid_response_, NMTRapidResponse::Create(rapid_response_rules_, word_tokens));
  return absl::OkStatus();
}

// Works in phases over all texts, so that sub-sentences of different texts can share a batch:
// tokenise, batch, run, mark failures, detokenise, post-process. A returned error ends the whole
// call, whereas a sentence without a usable translation is marked failed in its own result and the
// others go on. Results come back in the order of texts.
absl::StatusOr<std::vector<base::TranslationResult>> TranslatorImpl::Translate(
    std::string_view source_language, std::string_view target_language,
    std::span<const std::string_view> texts) {
  const std::string source = nlp::nmt::data::NormalizeLanguageCode(source_language);
  const std::string target = nlp::nmt::data::NormalizeLanguageCode(target_language);
  // The languages are checked ahead of Build, so a request for an unsupported pair does not load
  // the model.
  if (!source_languages_.contains(source)) {
    return absl::InvalidArgumentError(absl::StrCat("Unsupported source language: ",
                                                   lexora::AsAbsl(source_language), " Supported languages: ",
                                                   absl::StrJoin(source_languages_, ", ")));
  }
  if (!target_languages_.contains(target)) {
    return absl::InvalidArgumentError(absl::StrCat("Unsupported target language: ",
                                                   lexora::AsAbsl(target_language), " Supported languages: ",
                                                   absl::StrJoin(target_languages_, ", ")));
  }
  LX_RETURN_IF_ERROR(Build());
  std::vector<base::TranslationResult> results;
  results.reserve(texts.size());
  for (const std::string_view text : texts) {
    LX_ASSIGN_OR_RETURN(base::TranslationResult result,
                        PreprocessAndTokenize(source, target, text));
    results.push_back(std::move(result));
  }

  // The pointers are taken once SplitOverlongItems has run for each text, because it replaces the
  // instances vector and would leave earlier pointers dangling.
  std::vector<WorkItem> items;
  for (size_t r = 0; r < results.size(); ++r) {
    for (base::TranslateInstance& instance : results[r].instances) {
      items.push_back(WorkItem{&instance, r, false});
    }
  }
  LX_ASSIGN_OR_RETURN(auto dispatcher,
                      base::BatchDispatcher<base::TranslateInstance*>::Create(batch_spec_));
  const bool use_spm = source_spm_processor_ != nullptr;
  // The -1 is not compared with an id, since the test below asks for the sentence-piece road
  // first.
  const int32_t eos_id = use_spm ? source_spm_processor_->EosId() : -1;
  for (WorkItem& item : items) {
    const base::TranslateInstance& instance = *item.instance;
    if (instance.query_preprocessed.empty() || instance.query_ids.empty()) continue;
    // A sequence that is nothing but the end-of-sentence id has no content to translate. The item
    // stays unbatched and so does not count as failed later.
    if (use_spm && instance.query_ids.size() == 1 && instance.query_ids[0] == eos_id) continue;
    item.batched = true;
    dispatcher.AddElement(static_cast<int32_t>(instance.query_ids.size()), item.instance);
  }
  const std::vector<std::vector<base::TranslateInstance*>> batches = dispatcher.DispatchAll();

  // A single instance returns the first batch error to the caller. With several, a failing batch
  // is logged on its worker, and its empty outputs mark the sentences as failed further down.
  if (num_models_ == 1) {
    for (const auto& batch : batches) {
      LX_VLOG(1) << "Translating a batch on model 0 with size: " << batch.size();
      LX_RETURN_IF_ERROR(TranslateOneBatch(0, batch));
    }
  } else {
    // The tasks hold references to this counter and to batches, both local to the call, so Wait
    // has to return before either goes out of scope.
    lexora::BlockingCounter countdown(num_models_);
    for (int i = 0; i < num_models_; ++i) {
      thread_pool_->Schedule([this, i, &batches, &countdown] {
        // Instance i takes batches i, i + n, i + 2n and so on. With 2 instances and 5 batches,
        // instance 0 runs 0, 2 and 4 and instance 1 runs 1 and 3, so no two tasks share an
        // instance or write to the same batch.
        for (size_t j = static_cast<size_t>(i); j < batches.size();
             j += static_cast<size_t>(num_models_)) {
          LX_VLOG(1) << "Translating a batch on model " << i
                     << " with size: " << batches[j].size();
          if (const absl::Status status = TranslateOneBatch(i, batches[j]); !status.ok()) {
            // The batch's sentences come out failed below; the others still translate.
            LX_LOG(WARNING) << "A batch of " << batches[j].size() << " failed on model " << i
                            << ": " << status;
          }
        }
        // Placed after the loop so that an instance with no batches, or with failed ones, still
        // counts down; otherwise Wait would not return.
        countdown.DecrementCount();
      });
    }
    countdown.Wait();
  }

  // A sentence whose sub-sentence got no hypothesis is not translated: marking it keeps the
  // raw source text that stands in for the missing words from passing as a translation.
  for (const WorkItem& item : items) {
    if (item.batched && item.instance->translation_ids.empty()) {
      // One missing sub-sentence fails its whole sentence, even when the other pieces were
      // translated.
      results[item.result].failed = true;
      results[item.result].failure = "the model found no translation";
    }
  }
  // The unknown-word count is read after detokenising each item. A sentence that already failed
  // keeps its first cause, because the later test asks for one that has not failed yet.
  for (const WorkItem& item : items) {
    LX_RETURN_IF_ERROR(detokenizer_->DetokenizeAndRapidResponse(item.instance));
    // An answer with a word left out is no translation of the sentence.
    if (item.instance->unrepaired_unknowns > 0 && !results[item.result].failed) {
      results[item.result].failed = true;
      results[item.result].failure =
          "the model answered with a word it does not know, which no source word aligns with";
    }
  }
  for (size_t r = 0; r < results.size(); ++r) {
    if (results[r].failed) {
      // The caller reports the failure with its cause; a warning here would say it twice.
      LX_VLOG(1) << "Sentence " << r << " of " << results.size()
                 << " got no translation: " << results[r].failure;
      continue;
    }
    LX_RETURN_IF_ERROR(PostProcess(texts[r], results[r]));
  }
  return results;
}

// Expects language codes that are already normalised; Translate passes those. The result holds one
// instance per sub-sentence, in text order, and more where a sub-sentence had to be cut.
absl::StatusOr<base::TranslationResult> TranslatorImpl::PreprocessAndTokenize(
    std::string_view source_language, std::string_view target_language,
    std::string_view text) const {
  LX_ASSIGN_OR_RETURN(
      const std::vector<prepostprocessor::PreProcessorOutput> outputs,
      prepostprocessor_->Preprocess(source_language, target_language, text));
  base::TranslationResult result;
  result.source_language = std::string(source_language);
  result.target_language = std::string(target_language);
  // Only the flag of the last sub-sentence counts. It travels with the result to PostProcess,
  // which hands it to the post-processor along with the joined translation.
  result.has_period_trick = !outputs.empty() && outputs.back().has_period_trick;
  result.instances.reserve(outputs.size());
  for (const prepostprocessor::PreProcessorOutput& output : outputs) {
    base::TranslateInstance& instance = result.instances.emplace_back();
    instance.query_raw = output.raw_text;
    // Empty tokens are dropped, so doubled spaces do no harm and a surface of spaces alone gives
    // no tokens.
    instance.query_preprocessed = absl::StrSplit(output.surface_text, ' ', absl::SkipEmpty());
  }
  for (base::TranslateInstance& instance : result.instances) {
    if (source_spm_processor_ != nullptr) {
      // The encoder takes running text, so the tokens are joined with single spaces again. Its
      // surfaces then replace the tokens, which brings query_preprocessed in step with the ids.
      LX_ASSIGN_OR_RETURN(
          SpmProcessor::EncodeOutput encoded,
          source_spm_processor_->Encode(absl::StrJoin(instance.query_preprocessed, " ")));
      instance.query_preprocessed = std::move(encoded.surfaces);
      instance.query_ids = std::move(encoded.ids);
    } else {
      // The word starts hold the index of each word's first id; SplitOverlongItems needs them to
      // cut between words.
      LX_RETURN_IF_ERROR(source_wpm_processor_->ConvertTokensToSequence(
          instance.query_preprocessed, &instance.query_ids, &instance.query_word_starts));
    }
  }
  SplitOverlongItems(&result);
  return result;
}

// A sub-sentence that still has more ids than the model takes would lose its tail to the
// batch's length bound. It is cut into consecutive pieces that fit, each ending with the
// end-of-sentence id, which translate as further sub-sentences; on the word-piece road the
// cuts fall between words where a word fits.
void TranslatorImpl::SplitOverlongItems(base::TranslationResult* result) const {
  const size_t bound = static_cast<size_t>(batch_spec_.length_ub);
  const size_t room = bound - 1;  // ids before the end-of-sentence id; the bound is >= 2
  if (std::all_of(result->instances.begin(), result->instances.end(),
                  [bound](const base::TranslateInstance& instance) {
                    return instance.query_ids.size() <= bound;
                  })) {
    return;
  }
  std::vector<base::TranslateInstance> split;
  // Pieces are appended in the order of the sub-sentences they come from, because PostProcess
  // joins translations in vector order.
  for (base::TranslateInstance& instance : result->instances) {
    if (instance.query_ids.size() <= bound) {
      split.push_back(std::move(instance));
      continue;
    }
    // The last id is taken as the end-of-sentence id and closes each piece, so the cut needs no
    // vocabulary. More than bound ids are present here, so back() is valid.
    const int32_t eos = instance.query_ids.back();
    const size_t content = instance.query_ids.size() - 1;
    LX_VLOG(1) << "A sub-sentence of " << instance.query_ids.size()
               << " ids is cut to the model's bound of " << bound;
    if (source_spm_processor_ != nullptr) {
      // Surfaces run parallel to the ids.
      for (size_t begin = 0; begin < content; begin += room) {
        // With a bound of 5 the room is 4. Ten ids leave 9 of content, cut as [0, 4), [4, 8) and
        // [8, 9), which gives pieces of 5, 5 and 2 ids once the end id is added.
        const size_t end = std::min(content, begin + room);
        base::TranslateInstance& piece = split.emplace_back();
        piece.query_ids.assign(instance.query_ids.begin() + begin,
                               instance.query_ids.begin() + end);
        piece.query_ids.push_back(eos);
        // The second limit covers a list of surfaces shorter than the ids; the piece then gets
        // those that exist.
        for (size_t k = begin; k < end && k < instance.query_preprocessed.size(); ++k) {
          piece.query_preprocessed.push_back(instance.query_preprocessed[k]);
        }
        piece.query_raw = absl::StrJoin(piece.query_preprocessed, "");
        // The empty surface stands for the end-of-sentence id just added, so that surfaces and ids
        // stay parallel within the piece.
        piece.query_preprocessed.emplace_back();
      }
      continue;
    }
    // Word-piece road: words [w, next) with their ids [starts[w], starts[next]).
    const std::vector<int32_t>& starts = instance.query_word_starts;
    const size_t words = starts.size();
    // Treats the end of the content as the start of a word after the last one. The size of word w
    // is then word_begin(w + 1) - word_begin(w) for the last word too.
    auto word_begin = [&](size_t w) {
      return w < words ? static_cast<size_t>(starts[w]) : content;
    };
    size_t w = 0;
    while (w < words) {
      // Takes as many whole words as fit. With a room of 4, starts 0, 2, 3, 6 and 7 content ids,
      // the first piece gets words 0 and 1 (3 ids), as word 2 would make it 6. The second gets
      // words 2 and 3, exactly 4 ids.
      size_t next = w;
      while (next < words && word_begin(next + 1) - word_begin(w) <= room) ++next;
      if (next == w) {
        // One word longer than the room: its pieces go in runs of the room.
        for (size_t begin = word_begin(w); begin < word_begin(w + 1); begin += room) {
          const size_t end = std::min(word_begin(w + 1), begin + room);
          base::TranslateInstance& piece = split.emplace_back();
          piece.query_ids.assign(instance.query_ids.begin() + begin,
                                 instance.query_ids.begin() + end);
          piece.query_ids.push_back(eos);
          // Each run counts as one word that begins at id 0. It carries the full text of the word,
          // not just the part its ids cover.
          piece.query_word_starts = {0};
          piece.query_preprocessed = {instance.query_preprocessed[w]};
          piece.query_raw = instance.query_preprocessed[w];
        }
        // next still equals w on this path, so w has to be moved on by hand or the loop would not
        // end.
        ++w;
        continue;
      }
      base::TranslateInstance& piece = split.emplace_back();
      const size_t first_id = word_begin(w);
      piece.query_ids.assign(instance.query_ids.begin() + first_id,
                             instance.query_ids.begin() + word_begin(next));
      piece.query_ids.push_back(eos);
      for (size_t k = w; k < next; ++k) {
        // Starts are made relative to the piece: words that began at ids 3 and 6 of the
        // sub-sentence begin at 0 and 3 in a piece whose first id is 3.
        piece.query_word_starts.push_back(static_cast<int32_t>(word_begin(k) - first_id));
        piece.query_preprocessed.push_back(instance.query_preprocessed[k]);
      }
      piece.query_raw = absl::StrJoin(piece.query_preprocessed, " ");
      w = next;
    }
  }
  result->instances = std::move(split);
}

// Chooses a batch shape, runs one model instance and writes the first hypothesis of each item back
// into it. Members are only read, apart from the instance that is run, so calls with different
// instances and separate items can run side by side.
absl::Status TranslatorImpl::TranslateOneBatch(
    int model_index, const std::vector<base::TranslateInstance*>& items) const {
  if (items.empty()) return absl::OkStatus();
  int32_t longest = 0;
  for (const base::TranslateInstance* item : items) {
    longest = std::max(longest, static_cast<int32_t>(item->query_ids.size()));
  }
  const auto count = static_cast<int32_t>(items.size());
  int32_t sequence_bound = 0;
  int32_t batch_bound = 0;
  bool reverse_ids = false;
  bool time_major = false;
  // These bounds come straight from the specification, whatever the batch holds. Reversed ids and
  // the time-major layout belong to this back end; both hybrid branches leave them false.
  if (model_spec_.has_model_params()) {
    sequence_bound = model_spec_.model_params().max_sequence_length();
    batch_bound = model_spec_.model_params().max_batch_size();
    reverse_ids = !model_spec_.model_params().keep_source_order();
    time_major = true;
  } else if (IsDynamicSize(model_spec_)) {
    // The shape follows the batch: three items of 4, 7 and 5 ids give a length of 7 and a batch
    // size of 3.
    sequence_bound = longest;
    batch_bound = count;
  } else {
    const hybrid::InferenceParams& params = model_spec_.hybrid_model_params().inference_params();
    std::vector<int32_t> batch_sizes(params.supported_batch_sizes().begin(),
                                     params.supported_batch_sizes().end());
    // One of the two lists may still be empty here, as a dynamic size needs both to be. The single
    // configured value then serves as a list of one, which also keeps back() below valid.
    if (batch_sizes.empty()) batch_sizes.push_back(params.batch_size());
    std::vector<int32_t> lengths(params.supported_sequence_lengths().begin(),
                                 params.supported_sequence_lengths().end());
    if (lengths.empty()) lengths.push_back(params.sequence_length());
    // Finds the smallest listed size that holds the batch, which needs the list in ascending
    // order. With sizes 1, 4 and 8, five items get a batch size of 8, and nine are refused.
    const auto batch_it = std::lower_bound(batch_sizes.begin(), batch_sizes.end(), count);
    if (batch_it == batch_sizes.end()) {
      return absl::InternalError(
          absl::StrCat("The number of instances is greater than the maximum batch size.\n",
                       "instances size: ", count, "maximum_batch_size: ", batch_sizes.back()));
    }
    batch_bound = *batch_it;
    const auto length_it = std::lower_bound(lengths.begin(), lengths.end(), longest);
    // Unlike the batch size, a length above the largest listed one is not an error at this point:
    // the largest becomes the bound.
    sequence_bound = length_it == lengths.end() ? lengths.back() : *length_it;
  }
  LX_ASSIGN_OR_RETURN(Batch batch,
                      Batch::Create(sequence_bound, batch_bound, reverse_ids, time_major));
  for (size_t i = 0; i < items.size(); ++i) {
    const base::TranslateInstance& item = *items[i];
    // Copies go into the batch, so each item still has its tokens and ids after the run.
    if (!batch.AddSequence(std::vector<std::string>(item.query_preprocessed),
                           std::vector<int32_t>(item.query_ids))) {
      // The item's text stays out of the status: it is the user's.
      return absl::InternalError(absl::StrCat(
          "Number of input does not match batch size: ", count, " vs ", batch.batch_size_ub(),
          "; Or invalid input: item ", i, " with ", item.query_preprocessed.size(),
          " tokens and ", item.query_ids.size(), " ids"));
    }
  }
  std::vector<std::vector<DecodedSequence>> outputs;
  LX_RETURN_IF_ERROR(models_[model_index]->Run(batch, &outputs));
  // Outputs are matched to items by index alone, so with a different count translations could end
  // up in the wrong sentence.
  if (outputs.size() != items.size()) {
    return absl::InternalError("Number of translations do not match the number of input.");
  }
  for (size_t i = 0; i < items.size(); ++i) {
    // An item without a hypothesis keeps its empty translation_ids, which is what Translate looks
    // for when it marks sentences as failed.
    if (outputs[i].empty()) continue;
    items[i]->translation_ids = std::move(outputs[i].front().ids);
    items[i]->model_output_attention_prob = std::move(outputs[i].front().atten_probs);
  }
  return absl::OkStatus();
}

absl::Status TranslatorImpl::PostProcess(std::string_view text,
                                         base::TranslationResult& result) const {
  std::string joined;
  for (const base::TranslateInstance& instance : result.instances) {
    // The separator depends on the text gathered so far and not on the index, so empty
    // translations at the start add no leading space.
    if (!joined.empty()) joined.push_back(' ');
    joined += instance.translation;
  }
  LX_ASSIGN_OR_RETURN(result.full_translation,
                      prepostprocessor_->Postprocess(result.source_language,
                                                     result.target_language, text, joined,
                                                     result.has_period_trick));
  return absl::OkStatus();
}

}  // namespace

namespace internal {

absl::StatusOr<std::unique_ptr<base::MTModel>> MakeBuiltInModel(const ModelFileMap& files,
                                                                const TranslationModelSpec& spec,
                                                                int /*instance*/) {
  if (spec.has_hybrid_model_params()) {
    const hybrid::HybridModelParams& params = spec.hybrid_model_params();
    // Tested ahead of the transformer flag, so a specification that sets both is refused too.
    if (params.single_graph_model()) {
      return absl::UnavailableError("Binary built without support for single graph model.");
    }
    if (params.transformer_model()) {
      LX_ASSIGN_OR_RETURN(std::unique_ptr<transformer::Model> model,
                          transformer::Model::Create(files, params));
      return std::unique_ptr<base::MTModel>(std::move(model));
    }
    LX_ASSIGN_OR_RETURN(std::unique_ptr<hybrid::Model> model, hybrid::Model::Create(files, params));
    return std::unique_ptr<base::MTModel>(std::move(model));
  }
  if (spec.has_model_params()) {
    // One scheduler, with its own device manager, per instance: instances share nothing.
    return qnmtv2::Model::Create(std::make_shared<quorrel::device::inference::Scheduler>(), spec,
                                 files);
  }
  return absl::InvalidArgumentError(kNeitherBackEnd);
}

// Opens the files that creation and loading later look up by name. The first one that cannot be
// opened ends the call, and the handles opened so far are released with the map.
absl::StatusOr<ModelFileMap> ResolveModelFiles(const TranslationModelSpec& model_spec,
                                               std::string_view model_dir) {
  ModelFileMap files;
  if (model_spec.has_model_params()) {
    for (const auto& ref : model_spec.pipeline_refs()) {
      LX_RETURN_IF_ERROR(OpenInto(model_dir, ref.pipeline_file(), &files));
    }
    LX_RETURN_IF_ERROR(GetWPMFileHandles(model_dir, model_spec.model_params().source_wpm_params(),
                                         model_spec.model_params().target_wpm_params(), &files));
  } else if (model_spec.has_hybrid_model_params()) {
    const hybrid::HybridModelParams& params = model_spec.hybrid_model_params();
    // The keys of the specification's map are not used; handles are stored under the file names.
    for (const auto& [key, name] : params.model_files()) {
      LX_RETURN_IF_ERROR(OpenInto(model_dir, name, &files));
    }
    // Asks the same question as Load, so the vocabularies opened here are the ones its processors
    // will look for.
    if (UsesSpm(model_spec)) {
      LX_RETURN_IF_ERROR(OpenInto(model_dir, params.source_spm_params().model_file(), &files));
      LX_RETURN_IF_ERROR(OpenInto(model_dir, params.target_spm_params().model_file(), &files));
    } else {
      LX_RETURN_IF_ERROR(GetWPMFileHandles(model_dir, SourceWpmParams(model_spec),
                                           TargetWpmParams(model_spec), &files));
    }
  } else {
    return absl::InvalidArgumentError(kNeitherBackEnd);
  }
  return files;
}

// Runs both halves in one call. CreateTranslator runs the check alone and leaves the rewrite,
// which encodes the whole tokenizer model, to Load. A specification prepared here must not go
// through the rewrite again.
absl::Status PrepareSpecifications(const ModelFileMap& files, TranslationModelSpec* model_spec,
                                   PrePostProcessorSpec* processor_spec) {
  LX_RETURN_IF_ERROR(NormalizeAndCheckSpecifications(files, model_spec, *processor_spec));
  return RewriteProcessorSpecification(files, *model_spec, processor_spec);
}

absl::Status NormalizeAndCheckSpecifications(const ModelFileMap& files,
                                             TranslationModelSpec* model_spec,
                                             const PrePostProcessorSpec& processor_spec) {
  if (model_spec->has_hybrid_model_params()) {
    // Works on the specification in place and has to come before the bounds are derived from it
    // below.
    hybrid::ProcessInferenceParams(
        model_spec->mutable_hybrid_model_params()->mutable_inference_params());
  }
  if (!model_spec->has_model_params() && !model_spec->has_hybrid_model_params()) {
    return absl::InvalidArgumentError(kNeitherBackEnd);
  }
  // Zero bounds are refused here, before they reach any component option.
  LX_ASSIGN_OR_RETURN(const base::BatchDispatcherSpec bounds,
                      base::MakeBatchDispatcherSpec(*model_spec));
  // The end-of-sentence id takes one place, so 2 is the smallest bound that leaves room for
  // content. SplitOverlongItems advances by the bound minus one and would stand still with a bound
  // of 1.
  if (bounds.length_ub < 2) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The model's sequence length bound leaves no room for a sub-sentence: ", bounds.length_ub));
  }
  const std::string& tokenizer_file = TokenizerFile(*model_spec);
  if (!files.contains(tokenizer_file)) {
    return absl::NotFoundError(
        absl::StrCat("The source tokenizer model is not among the model files: ", tokenizer_file));
  }
  for (int c = 0; c < processor_spec.configs_size(); ++c) {
    const auto& config = processor_spec.configs(c);
    if (!IsPlainLanguageCode(config.source_language()) ||
        !IsPlainLanguageCode(config.target_language())) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Configuration ", c, " of the pre-processing specification has a language code "
          "that is not a language tag"));
    }
  }
  return absl::OkStatus();
}

// Adds one splitter component per language pair, which measures text with the model's own source
// tokenizer, and puts it first among the pair's source to-dos. It appends to the specification, so
// it must run once on each.
absl::Status RewriteProcessorSpecification(const ModelFileMap& files,
                                           const TranslationModelSpec& model_spec,
                                           PrePostProcessorSpec* processor_spec) {
  LX_ASSIGN_OR_RETURN(const base::BatchDispatcherSpec bounds,
                      base::MakeBatchDispatcherSpec(model_spec));
  const std::string& tokenizer_file = TokenizerFile(model_spec);
  const auto it = files.find(tokenizer_file);
  if (it == files.end()) {
    return absl::NotFoundError(
        absl::StrCat("The source tokenizer model is not among the model files: ", tokenizer_file));
  }
  // The tokenizer model is carried inside an option string, so its binary content is turned into
  // plain characters first.
  const std::string base32 = lexora::Base32Encode(std::string_view(
      reinterpret_cast<const char*>(it->second->data()), it->second->length()));
  std::vector<std::string> epp;
  // The encoded text follows its own length and a colon. A model file of 10 bytes encodes to 16
  // characters and is written as #BINDATA#16: and then the text.
  epp.push_back(absl::StrCat(
      SpmTokenizer(model_spec)
          ? "PreprocSentencePieceModel/subsentence_splitter_tokenizer:mode=annotate:serialized_model=#BINDATA#"
          : "PreprocWordPieceModelMobile/subsentence_splitter_tokenizer:mode=annotate:model_pb_base32_str=#BINDATA#",
      base32.size(), ":", base32));
  // Read in full before the next loop appends to the same list, so no splitter ends up nested
  // inside another one.
  for (const std::string& component : processor_spec->preproc_components()) {
    // The component goes into a quoted option below, so each quote in it is doubled; a single one
    // would end the option early.
    epp.push_back(absl::StrReplaceAll(component, {{"\"", "\"\""}}));
  }
  const std::string epp_components = absl::StrJoin(epp, ",");
  for (auto& config : *processor_spec->mutable_configs()) {
    // The tokenizer follows a ":" even after no to-do at all: the splitter skips the empty
    // name, and the splitter's specification keeps one form for every pair.
    const std::string todo =
        absl::StrCat(absl::StrJoin(config.preproc_source_todos(), ":"), ":", kTokenizerName);
    processor_spec->add_preproc_components(absl::StrFormat(
        "PreprocSubSentenceSplitter/subsplit_%s_%s:epp_components=\"%s\":max_length=%d:"
        "split_hierarchically=true:todo=\"%s\"",
        config.source_language(), config.target_language(), epp_components,
        bounds.length_ub - 1, todo));
    auto* source_todos = config.mutable_preproc_source_todos();
    source_todos->Add(absl::StrFormat("subsplit_%s_%s", config.source_language(),
                                      config.target_language()));
    // Rotating the reversed range by one moves the new name from the end to the front: a, b,
    // subsplit_de_en becomes subsplit_de_en, a, b.
    std::rotate(source_todos->rbegin(), source_todos->rbegin() + 1, source_todos->rend());
  }
  return absl::OkStatus();
}

// Only the transformer back end has a check of its own. Otherwise an instance is built and thrown
// away for its status, which also yields the refusal of a single-graph model.
absl::Status CheckBuiltInModel(const ModelFileMap& files, const TranslationModelSpec& spec) {
  if (spec.has_hybrid_model_params()) {
    const hybrid::HybridModelParams& params = spec.hybrid_model_params();
    if (params.transformer_model() && !params.single_graph_model()) {
      return transformer::Model::Check(files, params);
    }
  }
  return MakeBuiltInModel(files, spec, 0).status();
}

absl::StatusOr<std::unique_ptr<Translator>> CreateTranslator(
    TranslationModelSpec model_spec, PrePostProcessorSpec processor_spec,
    const ModelFileMap& files, std::string_view rapid_response_rules, int32_t num_models,
    ModelFactory factory, ModelCheck check) {
  // Has to run before the specifications are moved: it normalises model_spec in place, and the
  // translator keeps that normalised form.
  LX_RETURN_IF_ERROR(NormalizeAndCheckSpecifications(files, &model_spec, processor_spec));
  auto translator = std::make_unique<TranslatorImpl>(
      std::move(model_spec), std::move(processor_spec), files, rapid_response_rules, num_models,
      std::move(factory));
  // The constructor only stores its arguments. The language sets and batch bounds are filled here,
  // so a translator must not be handed out without this step.
  LX_RETURN_IF_ERROR(translator->Check(check));
  return std::unique_ptr<Translator>(std::move(translator));
}

}  // namespace internal

absl::StatusOr<std::unique_ptr<Translator>> Translator::Create(
    TranslationModelSpec model_spec, PrePostProcessorSpec processor_spec,
    std::string_view model_dir, std::string_view rapid_response_rules, int32_t num_models) {
  // The files are resolved while model_spec is still whole, as the next statement moves it away.
  LX_ASSIGN_OR_RETURN(const ModelFileMap files, internal::ResolveModelFiles(model_spec, model_dir));
  return Create(std::move(model_spec), std::move(processor_spec), files, rapid_response_rules,
                num_models);
}

absl::StatusOr<std::unique_ptr<Translator>> Translator::Create(
    TranslationModelSpec model_spec, PrePostProcessorSpec processor_spec,
    const ModelFileMap& files, std::string_view rapid_response_rules, int32_t num_models) {
  // The rules are copied into the translator, so the caller's view need only last for this call.
  // They are parsed by Load, so malformed ones are reported by the first build and not here.
  return internal::CreateTranslator(std::move(model_spec), std::move(processor_spec), files,
                                    rapid_response_rules, num_models, internal::MakeBuiltInModel,
                                    internal::CheckBuiltInModel);
}

}  // namespace translating::offline::translator

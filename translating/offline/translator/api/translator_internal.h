// The neural translator's creation steps, visible to its tests: resolving the model files of
// a model directory, rewriting the pre-processing configuration for sub-sentence splitting,
// and creation with a chosen maker of model back ends.
//
// Internal to the translator: callers use Translator::Create.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_API_TRANSLATOR_INTERNAL_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_API_TRANSLATOR_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "translating/offline/prepostprocessor/pre_post_processor_spec.pb.h"
#include "translating/offline/translator/api/translator.h"
#include "translating/offline/translator/base/mt_model.h"

namespace translating::offline::translator::internal {

// Makes the back end of model instance `instance` from the translator's (edited) model
// specification and its model files.
using ModelFactory = std::function<absl::StatusOr<std::unique_ptr<base::MTModel>>(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    const quorrel::device::mt::embedded::TranslationModelSpec& spec, int instance)>;

// Refuses at creation what the back end of a specification would refuse at its build and
// can be found without building it.
using ModelCheck = std::function<absl::Status(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    const quorrel::device::mt::embedded::TranslationModelSpec& spec)>;

// The check of MakeBuiltInModel: the transformer's files verified without an interpreter;
// a single-graph model refused as MakeBuiltInModel refuses it; the recurrent and embedded
// back ends, which have no check short of a build, built once and dropped.
absl::Status CheckBuiltInModel(const quorrel::device::mt::embedded::ModelFileMap& files,
                               const quorrel::device::mt::embedded::TranslationModelSpec& spec);

// The back ends of this build: the transformer or the recurrent model for
// `hybrid_model_params`; UNAVAILABLE for a single-graph model and for `model_params` (the
// embedded runtime), naming what is missing.
absl::StatusOr<std::unique_ptr<base::MTModel>> MakeBuiltInModel(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    const quorrel::device::mt::embedded::TranslationModelSpec& spec, int instance);

// Opens every file the specification names inside `model_dir` and maps it under its bare
// name. Names come from the package: one that would leave the directory is
// INVALID_ARGUMENT; the first file that does not open ends the call with its status.
absl::StatusOr<quorrel::device::mt::embedded::ModelFileMap> ResolveModelFiles(
    const quorrel::device::mt::embedded::TranslationModelSpec& model_spec,
    std::string_view model_dir);

// Normalises the hybrid inference parameters of `model_spec` in place, then rewrites
// `processor_spec` so that every configuration first splits its source into sub-sentences
// the model can take: one "PreprocSubSentenceSplitter" component per configuration, whose
// inner components are the sub-sentence tokeniser (the source tokeniser model, Base32) and
// the specification's own components, and whose length bound is one below the model's.
// The configurations' language codes enter component specifications, so anything but
// letters, digits, "-" and "_" is INVALID_ARGUMENT. A model bound below 2 leaves no room
// for a sub-sentence and is INVALID_ARGUMENT too.
absl::Status PrepareSpecifications(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    quorrel::device::mt::embedded::TranslationModelSpec* model_spec,
    prepostprocessor::PrePostProcessorSpec* processor_spec);
// PrepareSpecifications in its two halves: the normalisation and every refusal, which a
// translator makes at creation, and the rewrite of a checked `processor_spec`, which it
// makes when it is built (the rewrite copies the tokenizer model into every configuration).
absl::Status NormalizeAndCheckSpecifications(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    quorrel::device::mt::embedded::TranslationModelSpec* model_spec,
    const prepostprocessor::PrePostProcessorSpec& processor_spec);
absl::Status RewriteProcessorSpecification(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    const quorrel::device::mt::embedded::TranslationModelSpec& model_spec,
    prepostprocessor::PrePostProcessorSpec* processor_spec);

// Translator::Create over a file map with `factory` in place of the built-in back ends and
// `check` (none when empty) in place of their check.
absl::StatusOr<std::unique_ptr<Translator>> CreateTranslator(
    quorrel::device::mt::embedded::TranslationModelSpec model_spec,
    prepostprocessor::PrePostProcessorSpec processor_spec,
    const quorrel::device::mt::embedded::ModelFileMap& files,
    std::string_view rapid_response_rules, int32_t num_models, ModelFactory factory,
    ModelCheck check = nullptr);

}  // namespace translating::offline::translator::internal

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_API_TRANSLATOR_INTERNAL_H_

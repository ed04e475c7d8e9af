// The components of a language-pair package that live in files of their own: the neural
// translator's model, the offline dictionary, the three rule sets and the romanisers. Each
// initialiser finds its file through the state's explicit rule paths and package
// locations, builds the component through the ComponentFactory and stores it in the state;
// the neural translator is made from a copy of what it reads (NeuralModelSource), when a
// sentence first needs it.
//
// A component whose file is absent is skipped without error; one whose file is present but
// cannot be read or built fails with a status. Rule files come from the remote
// configuration: a rule file that does not make a valid rule set is logged and the package
// loads without that rule set.
//
// The initialisers run on the loading thread; the state must not be read by anyone else
// meanwhile. CreateOfflineTranslator reads only its argument.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_INTERNAL_MERGED_DICT_COMPONENTS_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_INTERNAL_MERGED_DICT_COMPONENTS_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/ambry/translit/api/translit_model.h"
#include "translating/native_app/dictionary/state/merged_dict_state.h"
#include "translating/native_app/dictionary/state/package_file.h"

namespace translating::native_app::mergeddict {

// The service name handed to every call of the romaniser factory.
inline constexpr char kTranslitServiceName[] = "translate_ondevice";
inline constexpr char kTranslationModelSpecFile[] = "translation_model.pb";
inline constexpr char kProcessorSpecFile[] = "processor_spec.pb";
inline constexpr char kOfflineDictionaryFile[] = "dictionary.bin";

// "nmt_rapid_response_<S>_<T>.pb.bin", "fallback_to_pb_<S>_<T>.pb.bin",
// "stt_rapid_response_<S>_<T>.pb.bin" over the state's package-form languages, and
// "translit_rapid_response_<L>.pb.bin".
std::string NMTRapidResponseFileName(const MergedDictState& state);
std::string FallbackToPbFileName(const MergedDictState& state);
std::string STTRapidResponseFileName(const MergedDictState& state);
std::string TranslitRapidResponseFileName(std::string_view language);

// The bytes of a rule file: the explicit path when given (read without an existence test,
// so a missing explicit file is an error); else `name` in the location's directory when it
// exists there; else the location's URI entry for `name`. Empty bytes when there is none.
absl::StatusOr<std::string> ReadRapidResponseData(std::string_view explicit_path,
                                                  const PackageFileInfo& location,
                                                  std::string_view name);

// The rule sets of the older neural decoder, the phrase-based fallback and the short-text
// route. A read error is returned; rule bytes that do not make a rule set are logged as a
// warning and leave the rule set unset.
absl::Status InitializeNMTRapidResponse(MergedDictState* state);
absl::Status InitializeFallbacktoPb(MergedDictState* state);
absl::Status InitializeSTTRapidResponse(MergedDictState* state);

// What creating the neural translator reads, copied out of the state at load: the
// translator is created when a sentence first needs it, and the state's own fields may
// have been re-initialised by then.
struct NeuralModelSource {
  PackageFileInfo location;  // the neural location
  std::string rules_path;    // the explicit path of the neural rules, or ""
  std::string rules_name;    // NMTRapidResponseFileName
};
NeuralModelSource NeuralModelSourceOf(const MergedDictState& state);

// The neural translator from "translation_model.pb" and "processor_spec.pb" of the neural
// location (a directory, or file names mapped to URIs), with the neural rules. The
// translator maps the model files itself and owns the mappings.
absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>>
CreateOfflineTranslator(const NeuralModelSource& source);

// The offline dictionary from "dictionary.bin" of the offline-dictionary location.
// INTERNAL "Nothing to load in STT and lexicon dictionary." when the location is empty.
absl::Status InitializeOfflineDictionary(MergedDictState* state);

// The source romaniser, then (only when that is OK) the target romaniser.
absl::Status InitializeTranslitModels(MergedDictState* state);
// The romaniser of `language` (package form) into *model, which stays as it was when the
// factory supports no romaniser for the language or its model directory is missing.
// REQUIRES: model != nullptr.
absl::Status InitializeTranslitModel(
    std::string_view language, std::string_view explicit_rules_path,
    const PackageFileInfo& location,
    std::unique_ptr<translit::api::TranslitModel>* model);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_INTERNAL_MERGED_DICT_COMPONENTS_H_

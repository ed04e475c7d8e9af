/*
 * Fills a MergedDictState with the rule sets, offline dictionary and romanisers of a language
 * pair, and builds the neural translator from a separate NeuralModelSource. Each part comes from a
 * PackageFileInfo, which gives either a directory or a map from file names to URIs; the directory
 * wins when both are set. Rule files are optional: they are found by a name derived from the
 * languages, read as raw bytes, and dropped with a warning when they do not parse. Failures to
 * open or read a chosen file are returned as errors. The engines themselves are made through
 * ComponentFactory::Get.
 */
#include "translating/native_app/dictionary/state/internal/merged_dict_components.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "translating/native_app/dictionary/state/component_factory.h"
#include "translating/offline/caskhold/file_handle.h"
#include "translating/offline/caskhold/file_utils.h"
#include "translating/offline/caskhold/glossight_lang.h"
#include "translating/offline/prepostprocessor/pre_post_processor_spec.pb.h"
#include "translating/offline/rapid_response/fallback_to_pb.h"
#include "translating/offline/rapid_response/nmt_rapid_response.h"
#include "translating/offline/rapid_response/stt_rapid_response.h"

namespace translating::native_app::mergeddict {

namespace embedded = ::quorrel::device::mt::embedded;
using ::translating::offline::caskhold::FileHandle;
using ::translating::offline::caskhold::FileUtils;

namespace {

constexpr char kRuleFileExtension[] = ".pb.bin";

// The location's URI for name, or "" when it has none.
std::string UriEntry(const PackageFileInfo& location, std::string_view name) {
  const auto it = location.uri_map.find(std::string(name));
  return it == location.uri_map.end() ? std::string() : it->second;
}

bool HasLocation(const PackageFileInfo& location) {
  return !location.file_path.empty() || !location.uri_map.empty();
}

// A rule set over bytes from the remote configuration: bytes that do not make a rule set
// are logged and leave the set unset, so that one bad download cannot stop every load.
template <typename Rules, typename... Args>
void BuildRules(std::string_view name, const std::string& bytes, std::unique_ptr<Rules>* out,
                Args... args) {
  // No bytes means no rules were found, and *out keeps what it held; bytes that fail to parse
  // reset it instead.
  if (bytes.empty()) return;
  absl::StatusOr<std::unique_ptr<Rules>> rules = Rules::Create(bytes, args...);
  if (!rules.ok()) {
    LX_LOG(WARNING) << "Rules of " << name << " not loaded: " << rules.status();
    out->reset();
    return;
  }
  *out = *std::move(rules);
}

absl::StatusOr<std::shared_ptr<const embedded::FileHandle>> OpenFile(std::string_view path_or_uri) {
  LX_ASSIGN_OR_RETURN(auto handle, FileHandle::Create(path_or_uri));
  return handle;
}

template <typename Message>
absl::Status ParseSpec(const embedded::FileHandle& file, std::string_view path, Message* out) {
  if (!out->ParseFromArray(file.data(), static_cast<int>(file.length()))) {
    // The path is put in the message because the parser reports only success or failure.
    return LX_STATUS_BUILDER(absl::InvalidArgumentError(absl::StrCat("Failed to parse pb: ", lexora::AsAbsl(path))));
  }
  return absl::OkStatus();
}

}  // namespace

// With src_lang "en" and trg_lang "es" this gives "nmt_rapid_response_en_es.pb.bin". The same
// string serves as the file name in a directory and as the key in a URI map, so a change here must
// be matched by the packages.
std::string NMTRapidResponseFileName(const MergedDictState& state) {
  return absl::StrCat("nmt_rapid_response_", state.src_lang, "_", state.trg_lang,
                      kRuleFileExtension);
}

std::string FallbackToPbFileName(const MergedDictState& state) {
  return absl::StrCat("fallback_to_pb_", state.src_lang, "_", state.trg_lang, kRuleFileExtension);
}

std::string STTRapidResponseFileName(const MergedDictState& state) {
  return absl::StrCat("stt_rapid_response_", state.src_lang, "_", state.trg_lang,
                      kRuleFileExtension);
}

// Takes one language, not a pair, since each side of the pair has its own romaniser.
std::string TranslitRapidResponseFileName(std::string_view language) {
  return absl::StrCat("translit_rapid_response_", lexora::AsAbsl(language), kRuleFileExtension);
}

// Looks in one place only: the explicit path if given, else the directory, else the URI map. An
// empty result means that there are no rules and is not an error, whereas a source that was chosen
// but cannot be read is.
absl::StatusOr<std::string> ReadRapidResponseData(std::string_view explicit_path,
                                                  const PackageFileInfo& location,
                                                  std::string_view name) {
  const FileUtils& files = *FileUtils::GetInstance();
  std::string source;
  if (!explicit_path.empty()) {
    source = std::string(explicit_path);
  } else if (!location.file_path.empty()) {
    std::string full = lexora::file::JoinPath(location.file_path, name);
    // A directory without the file is normal, so existence is tested first; reading straight away
    // would turn missing rules into a failed load. An explicit path gets no such test, because the
    // caller asked for that very file.
    if (files.Exists(full).ok()) source = std::move(full);
  } else {
    source = UriEntry(location, name);
  }
  if (source.empty()) return std::string();
  LX_ASSIGN_OR_RETURN(const std::vector<uint8_t> bytes, files.Read(source));
  return std::string(bytes.begin(), bytes.end());
}

absl::Status InitializeNMTRapidResponse(MergedDictState* state) {
  const std::string name = NMTRapidResponseFileName(*state);
  LX_ASSIGN_OR_RETURN(const std::string bytes,
                      ReadRapidResponseData(state->nmt_rapid_response_rules_path,
                                            state->nmt_location, name));
  // ignore_spaces has the same value as in the trial parse in CreateOfflineTranslator, so both
  // accept or reject the same bytes.
  BuildRules(name, bytes, &state->nmt_rapid_response, /*ignore_spaces=*/true);
  return absl::OkStatus();
}

absl::Status InitializeFallbacktoPb(MergedDictState* state) {
  const std::string name = FallbackToPbFileName(*state);
  LX_ASSIGN_OR_RETURN(const std::string bytes,
                      ReadRapidResponseData(state->fallback_to_pb_rules_path,
                                            state->dict_location, name));
  BuildRules(name, bytes, &state->fallback_to_pb);
  return absl::OkStatus();
}

absl::Status InitializeSTTRapidResponse(MergedDictState* state) {
  const std::string name = STTRapidResponseFileName(*state);
  // The choice is made for the whole location, not per file: once the offline dictionary has a
  // directory or a URI map, a rule file that lies only in dict_location is not found.
  const PackageFileInfo& location =
      HasLocation(state->offline_dict_location) ? state->offline_dict_location : state->dict_location;
  LX_ASSIGN_OR_RETURN(const std::string bytes,
                      ReadRapidResponseData(state->stt_rapid_response_rules_path, location, name));
  BuildRules(name, bytes, &state->stt_rapid_response);
  return absl::OkStatus();
}

// Gathers what CreateOfflineTranslator needs, which lets that function work without access to the
// state.
NeuralModelSource NeuralModelSourceOf(const MergedDictState& state) {
  return NeuralModelSource{state.nmt_location, state.nmt_rapid_response_rules_path,
                           NMTRapidResponseFileName(state)};
}

// Opens both specifications, reads the rules, parses the specifications, then has the factory
// build the translator from the directory or from opened handles. The result is returned rather
// than stored, so the caller decides where it goes.
absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>>
CreateOfflineTranslator(const NeuralModelSource& source) {
  const PackageFileInfo& location = source.location;
  const bool in_directory = !location.file_path.empty();
  const std::string model_spec_path =
      in_directory ? lexora::file::JoinPath(location.file_path, kTranslationModelSpecFile)
                   : UriEntry(location, kTranslationModelSpecFile);
  const std::string processor_spec_path =
      in_directory ? lexora::file::JoinPath(location.file_path, kProcessorSpecFile)
                   : UriEntry(location, kProcessorSpecFile);
  LX_ASSIGN_OR_RETURN(const auto model_spec_file, OpenFile(model_spec_path));
  LX_ASSIGN_OR_RETURN(const auto processor_spec_file, OpenFile(processor_spec_path));
  const std::string& rules_name = source.rules_name;
  LX_ASSIGN_OR_RETURN(std::string rules,
                      ReadRapidResponseData(source.rules_path, location, rules_name));
  // The translator parses the same rules; bytes that make no rule set are kept from it, so
  // that the model still loads (without rules) after a bad download.
  if (!rules.empty()) {
    // Only the outcome of this parse matters; the translator is given the raw bytes, or an empty
    // string once they are cleared.
    if (auto parsed = translating::offline::NMTRapidResponse::Create(rules, true); !parsed.ok()) {
      LX_LOG(WARNING) << "Rules of " << rules_name << " not loaded: " << parsed.status();
      rules.clear();
    }
  }

  embedded::TranslationModelSpec model_spec;
  LX_RETURN_IF_ERROR(ParseSpec(*model_spec_file, model_spec_path, &model_spec));
  translating::offline::prepostprocessor::PrePostProcessorSpec processor_spec;
  LX_RETURN_IF_ERROR(ParseSpec(*processor_spec_file, processor_spec_path, &processor_spec));

  const ComponentFactory& factory = ComponentFactory::Get();
  // The driver is registered with one kernel thread before either form of CreateTranslator runs.
  factory.RegisterTfliteDriver(1);
  absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>> translator;
  if (in_directory) {
    translator = factory.CreateTranslator(std::move(model_spec), std::move(processor_spec),
                                          location.file_path, rules, 1);
  } else {
    embedded::ModelFileMap files;
    for (const auto& [name, uri] : location.uri_map) {
      // These entries are already handed over in another form, the specifications as parsed
      // messages and the rules as bytes. Every other entry is opened under its own name, and one
      // that cannot be opened ends the load.
      if (name == kTranslationModelSpecFile || name == kProcessorSpecFile || name == rules_name) {
        continue;
      }
      LX_ASSIGN_OR_RETURN(files[name], OpenFile(uri));
    }
    translator = factory.CreateTranslator(std::move(model_spec), std::move(processor_spec), files,
                                          rules, 1);
  }
  // The status code is kept so that callers can still tell kinds of failure apart; only the
  // message gains a prefix.
  if (!translator.ok()) {
    // The specifications name every other file of the model: the failure is theirs to
    // name, whatever part of the model it lies in.
    return LX_STATUS_BUILDER(absl::Status(
        translator.status().code(),
        absl::StrCat("Neural model of ", kTranslationModelSpecFile, " and ", kProcessorSpecFile,
                     ": ", translator.status().message())));
  }
  return translator;
}

// Loads from the directory if there is one, else from the URI map. Unlike absent rules, having
// neither is an error.
absl::Status InitializeOfflineDictionary(MergedDictState* state) {
  const PackageFileInfo& location = state->offline_dict_location;
  const ComponentFactory& factory = ComponentFactory::Get();
  absl::StatusOr<std::unique_ptr<translating::offline::dictionary::Dictionary>> dictionary;
  if (!location.file_path.empty()) {
    dictionary = factory.CreateDictionary(
        state->src_lang, state->trg_lang,
        lexora::file::JoinPath(location.file_path, kOfflineDictionaryFile));
  } else if (!location.uri_map.empty()) {
    LX_ASSIGN_OR_RETURN(const auto file, OpenFile(UriEntry(location, kOfflineDictionaryFile)));
    dictionary = factory.CreateDictionary(state->src_lang, state->trg_lang, file);
  } else {
    return LX_STATUS_BUILDER(
        absl::InternalError("Nothing to load in STT and lexicon dictionary."));
  }
  if (!dictionary.ok()) return LX_STATUS_BUILDER(dictionary.status());
  // Reached only on success, so a failed load leaves any earlier dictionary in place.
  state->offline_dictionary = *std::move(dictionary);
  return absl::OkStatus();
}

// The source side goes first, and its error stops the target side from being tried. If the target
// side fails, a source model that was already made stays in the state.
absl::Status InitializeTranslitModels(MergedDictState* state) {
  LX_RETURN_IF_ERROR(InitializeTranslitModel(state->src_lang, state->src_translit_rules_path,
                                             state->src_translit_location,
                                             &state->src_translit_model));
  LX_RETURN_IF_ERROR(InitializeTranslitModel(state->trg_lang, state->trg_translit_rules_path,
                                             state->trg_translit_location,
                                             &state->trg_translit_model));
  return absl::OkStatus();
}

// OK does not promise a model: an unsupported language, a missing directory or a location with
// nothing in it leaves *model untouched and still succeeds. Callers must therefore check the
// pointer before using it. Unreadable rules, files that do not open and errors from the factory do
// fail.
absl::Status InitializeTranslitModel(
    std::string_view language, std::string_view explicit_rules_path,
    const PackageFileInfo& location,
    std::unique_ptr<translit::api::TranslitModel>* model) {
  const ComponentFactory& factory = ComponentFactory::Get();
  // The factory is asked with this converted code, while the rule file name below is built from
  // the language as passed in.
  const std::string code = glossight::GetDLCNameForGlossightLang(language);
  if (!factory.IsRomanizerSupported(code, kTranslitServiceName)) return absl::OkStatus();
  const std::string rules_name = TranslitRapidResponseFileName(language);
  LX_ASSIGN_OR_RETURN(const std::string rules,
                      ReadRapidResponseData(explicit_rules_path, location, rules_name));
  const embedded::ModelFileMap no_files;
  // This romaniser works without model files, so the location matters only for finding the rules,
  // and an empty path and map are passed.
  if (!factory.RomanizerNeedsModelFiles(code, kTranslitServiceName)) {
    LX_ASSIGN_OR_RETURN(*model,
                        factory.CompactRomanizer(code, kTranslitServiceName, rules, "", no_files));
  } else if (!location.file_path.empty()) {
    // A directory that is not there costs only the romanisation, with a warning, and does not stop
    // the rest of the load.
    if (!FileUtils::GetInstance()->Exists(location.file_path).ok()) {
      LX_LOG(WARNING) << "Transliteration model directory does not exist.";
      return absl::OkStatus();
    }
    LX_ASSIGN_OR_RETURN(*model, factory.CompactRomanizer(code, kTranslitServiceName, rules,
                                                         location.file_path, no_files));
  } else if (location.uri_map.empty()) {
    LX_LOG(WARNING) << "not able to create transliteration model due to empty package dir and "
                       "caskhold file uri map";
  } else {
    embedded::ModelFileMap files;
    for (const auto& [name, uri] : location.uri_map) {
      // The rules already travel as bytes, so their entry must not be passed again as a model
      // file.
      if (name == rules_name) continue;
      LX_ASSIGN_OR_RETURN(files[name], OpenFile(uri));
    }
    LX_ASSIGN_OR_RETURN(*model,
                        factory.CompactRomanizer(code, kTranslitServiceName, rules, "", files));
  }
  if (*model == nullptr) LX_LOG(WARNING) << "Transliterator is not created.";
  return absl::OkStatus();
}

}  // namespace translating::native_app::mergeddict

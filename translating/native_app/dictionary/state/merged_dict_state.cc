/*
 * Turns the binary files of a two-language dictionary package into a MergedDictState that can
 * answer requests. The image files are either read here or already listed in the state;
 * InitAndCrosscheckLoadedDict then checks them, binds their segments to fields of the state and
 * builds the language model, pre-processor, decoders and rules from those fields. Each step uses
 * what earlier ones set, so their order matters. The state holds raw pointers into the images,
 * which must therefore outlive whatever reads through them. RecordCheckedTables runs the table
 * check at install time and leaves a record that lets a later load skip it.
 */
#include "translating/native_app/dictionary/state/merged_dict_state.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/strings.h"
#include "i18n/languages/internal/languages.h"
#include "nlp/morphology/compound_splitting/compound_vocabularies.pb.h"
#include "nlp/pelk/components/common/mobile/simple_ptoa.h"
#include "nlp/preproc/internal/package_model_path.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"
#include "translating/native_app/dictionary/state/component_factory.h"
#include "translating/native_app/dictionary/state/fixed_preprocessor_spec.h"
#include "translating/native_app/dictionary/state/internal/merged_dict_components.h"
#include "translating/offline/caskhold/file_utils.h"
#include "translating/offline/caskhold/glossight_lang.h"

namespace translating::native_app::mergeddict {
namespace {

// GetBuildDate reads nothing from a smaller file. The value must stay at least 80, since the date
// takes four bytes from offset 76.
constexpr uint32_t kBuildDateMinFileSize = 2416;
constexpr uint32_t kBuildDateFileOffset = 76;

constexpr char kFileCheckFailed[] = "File check failed.";
constexpr char kSegmentCheckFailed[] = "Segment check failed.";
constexpr char kLmSizeNotOk[] = "FAIL lm size not OK.";
// The name a language model must report for its vocabulary fingerprinting; LangModelSanityCheck
// refuses a model with another one.
constexpr char kVocabFingerprintName[] = "Thumbprint";
// The two lm_version values that are accepted: 256 builds the model with padding factor 1, 257
// with factor 8.
constexpr uint16_t kLmVersionPadding1 = 256;
constexpr uint16_t kLmVersionPadding8 = 257;
// 256 marks options whose pre-processor lists need rewriting before use, 257 options that are
// taken as they are.
constexpr uint16_t kDecoderOptionsVersion10 = 256;
constexpr uint16_t kDecoderOptionsVersion11 = 257;

// The format's file and segment checks, each failure with its messages.
bool CheckFilesAndSegmentsQuietly(MergedDictImage* state);

// One error line per damaged file: its name, the segment and the check that fails.
void LogDamagedFiles(const MergedDictImage& state) {
  // The index ties an area to its name. An image whose name list is shorter than its area list
  // still gets a usable label, such as "package file 2" for the third area.
  for (size_t i = 0; i < state.memory_areas.size(); ++i) {
    const absl::Status damage = DescribeFileDamage(state.memory_areas[i]);
    if (damage.ok()) continue;
    const std::string name = i < state.file_names.size() ? state.file_names[i]
                                                         : absl::StrCat("package file ", i);
    LX_LOG(ERROR) << name << ": " << damage.message();
  }
}

// The checks, and after a failure the damaged files by name.
bool CheckFilesAndSegments(MergedDictImage* state) {
  // RecordCheckedTables calls the quiet variant instead, because it puts the damage into the
  // status it returns rather than into the log.
  const bool ok = CheckFilesAndSegmentsQuietly(state);
  if (!ok) LogDamagedFiles(*state);
  return ok;
}

bool CheckFilesAndSegmentsQuietly(MergedDictImage* state) {
  // Only the segments' headers are read here: a segment's words are summed where it is bound
  // (BindSegments), so that a load never reads the segments of the other direction, a third
  // of a package. A file's own sum follows from its header and its segments' count.
  state->segments.clear();
  // Holds one entry per file, in the order of memory_areas: how many segments that file added. The
  // file check takes both lists, so they must stay parallel.
  std::vector<size_t> counts;
  bool chained = true;
  for (const MemoryArea& file : state->memory_areas) {
    const size_t before = state->segments.size();
    // The &= does not short-circuit, so files after a broken one are still walked and counts gets
    // an entry for each. The broken chain itself is reported only after the file checks, which can
    // name a more basic fault first.
    chained &= AddSegments(file.data, file.size, &state->segments);
    counts.push_back(state->segments.size() - before);
  }
  if (!SanityCheckFilesAround(state->memory_areas, counts)) {
    // The verdict is already settled here and the cross check's result is not used; its messages
    // land between two equal lines that mark where they begin and end.
    LX_LOG(ERROR) << kFileCheckFailed;
    SanityCrossCheckFiles(state->memory_areas);  // for its messages
    LX_LOG(ERROR) << kFileCheckFailed;
    return false;
  }
  if (!SanityCrossCheckFiles(state->memory_areas)) {
    LX_LOG(ERROR) << kFileCheckFailed;
    return false;
  }
  if (!chained) {
    LX_LOG(ERROR) << kFileCheckFailed;
    return false;
  }
  // The headers are checked one by one before the segments are compared with each other, and both
  // work on the list that AddSegments filled above.
  if (!SanityCheckSegmentHeaders(state->segments)) {
    LX_LOG(ERROR) << kSegmentCheckFailed;
    SanityCrossCheckSegments(state->segments);  // for its messages
    LX_LOG(ERROR) << kSegmentCheckFailed;
    return false;
  }
  if (!SanityCrossCheckSegments(state->segments)) {
    LX_LOG(ERROR) << kSegmentCheckFailed;
    return false;
  }
  return true;
}

// Whether the installer's record names the images in state, read in state's direction.
bool TablesCheckedAtInstall(const MergedDictState& state) {
  // The record lies in the package directory and names every image, so without a directory or a
  // name for each image there is nothing to compare. Packages read by LoadDictionaryInternal have
  // an empty directory and thus get the full table check.
  if (state.dict_location.file_path.empty() || state.memory_areas.empty() ||
      state.file_names.size() != state.memory_areas.size()) {
    return false;
  }
  const absl::StatusOr<std::string> record = lexora::file::GetBoundedContents(
      lexora::file::JoinPath(state.dict_location.file_path, kCheckedTablesFileName),
      kMaxCheckedTablesBytes);
  // An unreadable record counts as no record: the caller then runs the full check, which costs
  // time but does not fail the load.
  if (!record.ok()) return false;
  // Built from the segment list of the current images, so CheckFilesAndSegments must have run on
  // this state before.
  const std::string line = CheckedTablesLine(state, state.src_lang, state.trg_lang);
  // The whole line must match: direction, file names, sizes and hashes. The record ends with a
  // newline, which gives an empty last piece, but that cannot match because a line has at least
  // the two languages and a space.
  for (const absl::string_view recorded : absl::StrSplit(*record, '\n')) {
    if (lexora::AsStd(recorded) == line) return true;
  }
  return false;
}

// Goes from user to used. The decoders point to the language model and are dropped before it, and
// the pre-processor is dropped before the registration of the reorder blob that its specification
// names by address.
void ReleaseEngines(MergedDictState* state) {
  for (auto& decoder : state->decoders) decoder.reset();
  state->decoder_options.lm = nullptr;
  state->lm.reset();
  state->preprocessor.reset();
  state->reorder_model_registration.reset();
}

// "upp" items of a ":"-separated list become "upp_noseg".
std::string UppToUppNoseg(std::string_view todo) {
  // Compares whole items, so "upp:uppx" becomes "upp_noseg:uppx". An item that is already
  // "upp_noseg" stays as it is, and an empty list stays empty.
  std::vector<std::string> items = absl::StrSplit(lexora::AsAbsl(todo), ':');
  for (std::string& item : items) {
    if (item == "upp") item = "upp_noseg";
  }
  return absl::StrJoin(items, ":");
}

// Needs the bound segments, both languages, is_pbmt_supported and decoder_options to be set. A
// pre-processor that cannot be built fails the load, while a refused decoder does not.
bool InitPreprocessorAndDecoders(MergedDictState* state) {
  const ComponentFactory& factory = ComponentFactory::Get();
  absl::StatusOr<std::string> spec = MakePreprocessorSpec(*state);
  if (!spec.ok()) {
    LX_LOG(ERROR) << "FAIL LoadedDict pre-processor: " << spec.status().message();
    return false;
  }
  if (state->reorder_model_data != nullptr) {
    // The specification names the reorder blob by address: register it for the chain.
    state->reorder_model_registration = std::make_unique<nlp_pelk::mobile::RegisteredModelBytes>(
        state->reorder_model_data, state->reorder_model_size);
  }
  LX_VLOG(1) << "Creating EPP with spec: " << *spec;
  // Model paths in the chain's specifications name files of this package.
  const nlp::ScopedPackageDirectory package_directory(state->dict_location.file_path);
  absl::StatusOr<std::unique_ptr<nlp::ExtendedPreprocessor>> preprocessor =
      factory.CreatePreprocessor(*spec);
  if (!preprocessor.ok()) {
    LX_LOG(ERROR) << "FAIL LoadedDict pre-processor: " << preprocessor.status();
    return false;
  }
  state->preprocessor = *std::move(preprocessor);
  // Without decoder options in the package there is no phrase-based route, and the decoders stay
  // null.
  if (!state->is_pbmt_supported) return true;
  for (auto& decoder : state->decoders) {
    absl::StatusOr<std::unique_ptr<GlossightDecoder>> made =
        factory.CreateDecoder(state->decoder_options);
    if (!made.ok()) {
      // Options the search cannot run with cost the package its phrase-based route only:
      // the other routes still answer, and what that route would have answered gets this
      // refusal.
      state->phrase_route_refusal = absl::Status(
          made.status().code(),
          absl::StrCat("The phrase-based decoder in ", state->dict_location.file_path,
                       " was refused at load: ", made.status().message()));
      // The decoders are kept all or none: if the third is refused, the two already built are
      // dropped as well. is_pbmt_supported stays true, so code that uses a decoder has to look at
      // phrase_route_refusal or test the pointer.
      for (auto& built : state->decoders) built.reset();
      LX_LOG(ERROR) << "Failed to create phrase-based decoder: " << state->phrase_route_refusal;
      return true;
    }
    decoder = *std::move(made);
  }
  return true;
}

// The older neural decoder over the package's graph and vocabulary blobs, and its rules.
bool InitLegacyNmtDecoder(MergedDictState* state) {
  // A graph without the blobs it runs on is a damaged package, not a programming error.
  const std::pair<const uint8_t*, const char*> required[] = {
      {state->nmt_decoder_options_data, "mergeddictstate->nmt_decoder_options_data"},
      {state->src_wpm_vocab_data, "mergeddictstate->src_wpm_vocab_data"},
      {state->trg_wpm_vocab_data, "mergeddictstate->trg_wpm_vocab_data"},
  };
  for (const auto& [data, name] : required) {
    if (data == nullptr) {
      LX_LOG(ERROR) << "FAIL LoadedDict older neural decoder blob missing: " << name;
      return false;
    }
  }
  // ParseFromArray takes its length as an int, so a larger size is refused before the cast could
  // turn it into a wrong or negative length.
  if (state->nmt_decoder_options_size > INT_MAX ||
      !state->nmt_decoder_options.ParseFromArray(state->nmt_decoder_options_data,
                                                 static_cast<int>(state->nmt_decoder_options_size))) {
    LX_LOG(ERROR) << "FAIL to parse NMT decoder options.";
    return false;
  }
  ostrel_nmt::OfflineBatchDecoderSpec spec(state->nmt_decoder_options);
  // The specification gets pointers into the package's blobs together with their sizes, not copies
  // of the bytes.
  spec.graph_data = state->nmt_graph_data;
  spec.graph_data_size = state->nmt_graph_size;
  spec.src_vocab_data = state->src_wpm_vocab_data;
  spec.src_vocab_size = state->src_wpm_vocab_size;
  spec.trg_vocab_data = state->trg_wpm_vocab_data;
  spec.trg_vocab_size = state->trg_wpm_vocab_size;
  absl::StatusOr<std::unique_ptr<ostrel_nmt::OfflineBatchDecoderEigen>> decoder =
      ComponentFactory::Get().CreateLegacyNmtDecoder(spec);
  if (!decoder.ok()) {
    LX_LOG(ERROR) << "Failed to initialize NMT decoder: " << decoder.status();
    return false;
  }
  state->legacy_nmt_decoder = *std::move(decoder);
  // The rules are part of this route: if they cannot be set up, the load fails although the
  // decoder was built.
  if (const absl::Status rules = InitializeNMTRapidResponse(state); !rules.ok()) {
    LX_LOG(INFO) << rules;
    return false;
  }
  return true;
}

// Picks one of three cases: a graph blob inside the package selects the older decoder, a model
// file or a non-empty URI map selects the lazy translator, and neither means no neural route. Only
// the older decoder can make the load fail here.
bool InitNeuralModel(MergedDictState* state) {
  state->offline_translator.reset();
  if (state->nmt_graph_data != nullptr) return InitLegacyNmtDecoder(state);
  const PackageFileInfo& location = state->nmt_location;
  const absl::Status exists =
      translating::offline::caskhold::FileUtils::GetInstance()->Exists(location.file_path);
  // A non-empty URI map is enough even if no file exists at the path. True is returned before the
  // model has been opened, so a damaged one first shows when a request needs it.
  if (exists.ok() || !location.uri_map.empty()) {
    // Created when a sentence first needs it: a request that the dictionary or the
    // phrase-based decoder answer should not pay for reading and checking the model and
    // its vocabularies.
    state->offline_translator = std::make_unique<LazyOfflineTranslator>(
        [source = NeuralModelSourceOf(*state)]()
            -> absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>> {
          auto translator = CreateOfflineTranslator(source);
          if (translator.ok()) return translator;
          // A damaged model costs the package its neural route only: the dictionary and
          // the phrase-based decoder still answer, and what the model alone would have
          // answered gets this refusal.
          const absl::Status refusal(
              translator.status().code(),
              absl::StrCat("The neural model in ", source.location.file_path,
                           " was refused at load: ", translator.status().message()));
          LX_LOG(ERROR) << "Failed to initialize V2 translator: " << refusal;
          return refusal;
        });
    return true;
  }
  // A package without a neural model is an expected shape, not a fault.
  LX_VLOG(1) << location.file_path << " not found: " << exists;
  LX_VLOG(1) << "caskhold file uri map is empty.";
  return true;  // the package is translated without a neural model
}

// Without an offline dictionary the merged dictionary must answer on its own.
bool CheckComplete(const MergedDictState& state) {
  // The offline dictionary can answer in place of the merged one, so a state that has it may lack
  // any of the items below.
  if (state.offline_dictionary != nullptr) return true;
  const std::pair<bool, const char*> items[] = {
      {state.src_encoding.segment != nullptr, "FAIL LoadedDict no source encoding found."},
      {state.trg_encoding.segment != nullptr, "FAIL LoadedDict no target encoding found."},
      {!state.src_word_segments.empty(), "FAIL LoadedDict no source words found."},
      {!state.trg_segments.empty(), "FAIL LoadedDict no target words found."},
  };
  bool missing = false;
  // Goes through the whole list instead of stopping at the first gap, so one failed load logs
  // everything that is absent.
  for (const auto& [present, message] : items) {
    if (present) continue;
    missing = true;
    LX_LOG(ERROR) << message;
  }
  return !missing;
}

}  // namespace

// Empties the state of its package but leaves the locations and rules paths alone. Calling it on a
// state that holds nothing does no harm, since it only clears containers and resets pointers.
void ReInitMergedDict(MergedDictState* state) {
  state->memory_areas.clear();
  state->file_names.clear();
  // Frees the buffers read by LoadDictionaryInternal. The areas and segments are only views of
  // them, which is why all of these lists are emptied together.
  state->loaded_files.clear();
  state->segments.clear();
  state->src_lang.clear();
  state->trg_lang.clear();
  state->src_side = 0;
  state->updated_translates.clear();
  // The decoders hold a pointer to the language model: they go first.
  for (auto& decoder : state->decoders) decoder.reset();
  state->decoder_options.lm = nullptr;
  state->lm.reset();
  // The images may go with the file list: their reorder blob must no longer be named.
  state->reorder_model_registration.reset();
  // A package no longer loaded creates no translator; one created already goes with it.
  state->offline_translator.reset();
}

void InitMergedDict(std::string_view source, std::string_view target,
                    std::string_view fallback_rules_path, std::string_view nmt_rules_path,
                    std::string_view stt_rules_path, std::string_view src_translit_rules_path,
                    std::string_view trg_translit_rules_path, std::string_view dir,
                    MergedDictState* state) {
  // Runs before the arguments are copied and clears src_lang and trg_lang, so source and target
  // must not be views of those two strings.
  ReInitMergedDict(state);
  state->src_lang = std::string(source);
  state->trg_lang = std::string(target);
  state->fallback_to_pb_rules_path = std::string(fallback_rules_path);
  state->nmt_rapid_response_rules_path = std::string(nmt_rules_path);
  state->stt_rapid_response_rules_path = std::string(stt_rules_path);
  state->src_translit_rules_path = std::string(src_translit_rules_path);
  state->trg_translit_rules_path = std::string(trg_translit_rules_path);
  // These codes serve only to build file names; src_lang and trg_lang keep the names as the caller
  // gave them.
  const std::string src_code = glossight::GetDLCNameForGlossightLang(source);
  const std::string trg_code = glossight::GetDLCNameForGlossightLang(target);
  state->dict_location = PackageFileInfo{std::string(dir), {}};
  // The codes are joined in the direction of translation: with codes "en" and "de" the model is
  // looked for under "translate_ende", and the reverse direction uses "translate_deen".
  state->nmt_location =
      PackageFileInfo{lexora::file::JoinPath(dir, "translate_" + src_code + trg_code), {}};
  state->src_translit_location = PackageFileInfo{lexora::file::JoinPath(dir, "translit_" + src_code), {}};
  state->trg_translit_location = PackageFileInfo{lexora::file::JoinPath(dir, "translit_" + trg_code), {}};
  // A package serves both directions, and the side follows from the string order of the names:
  // "en" to "de" gives 1 because "de" sorts first, "de" to "en" gives 0. Equal names give 0.
  state->src_side = target < source ? 1 : 0;
}

void InitMergedDict(std::string_view source, std::string_view target,
                    const PackageFileInfo& dict_location, const PackageFileInfo& nmt_location,
                    const PackageFileInfo& src_translit_location,
                    const PackageFileInfo& trg_translit_location,
                    const PackageFileInfo& offline_dict_location, std::string_view nmt_rules_path,
                    std::string_view stt_rules_path, std::string_view src_translit_rules_path,
                    std::string_view trg_translit_rules_path, MergedDictState* state) {
  // Here the caller supplies each location, so no file names are derived from the languages. A
  // location may carry a URI map besides its path. As in the other overload, source and target
  // must not view the state's own strings.
  ReInitMergedDict(state);
  state->src_lang = std::string(source);
  state->trg_lang = std::string(target);
  state->dict_location = dict_location;
  state->nmt_location = nmt_location;
  state->src_translit_location = src_translit_location;
  state->trg_translit_location = trg_translit_location;
  state->offline_dict_location = offline_dict_location;
  state->nmt_rapid_response_rules_path = std::string(nmt_rules_path);
  state->stt_rapid_response_rules_path = std::string(stt_rules_path);
  state->src_translit_rules_path = std::string(src_translit_rules_path);
  state->trg_translit_rules_path = std::string(trg_translit_rules_path);
  state->src_side = target < source ? 1 : 0;
}

// Expects memory_areas and the languages to be filled in. A false return can leave the state
// partly set up, with segments bound and some engines built, so the caller has to unload it, as
// LoadDictionaryInternal does.
bool InitAndCrosscheckLoadedDict(MergedDictState* state) {
  if (!CheckFilesAndSegments(state)) return false;
  // The engines go before BindSegments sets the data pointers anew, so that none is left over from
  // an earlier initialization of the same state.
  ReleaseEngines(state);
  // Both values describe the phrase-based route of this load only and are set again below if the
  // package has decoder options or a decoder is refused.
  state->is_pbmt_supported = false;
  state->phrase_route_refusal = absl::OkStatus();
  if (!BindSegments(state)) return false;
  // Only the check of the lookup tables can be skipped through the record; the file and segment
  // checks and the binding have already run at this point.
  if (!TablesCheckedAtInstall(*state)) {
    if (const absl::Status order = CheckLookupTables(*state); !order.ok()) {
      LX_LOG(ERROR) << order.message();
      return false;
    }
  }
  // Must come before the decoder options, which take a pointer to the model made here. A package
  // without a model skips the check and leaves lm null.
  if (state->lm_data != nullptr && !LangModelSanityCheck(state)) {
    LX_LOG(ERROR) << "LM check failed.";
    return false;
  }
  if (state->reorder_model_data != nullptr && !ReorderModelSanityCheck(*state)) {
    LX_LOG(ERROR) << "FAIL Reorder model check not OK.";
    return false;
  }
  // Both languages are resolved before giving up, so that a load with two bad codes logs both.
  bool languages_ok = true;
  if (auto source = DictionaryUtil::MergedDictLangToI18nLang(state->src_lang); source.ok()) {
    state->src_language = *source;
  } else {
    LX_LOG(ERROR) << "FAIL LoadedDict wrong srccode.";
    languages_ok = false;
  }
  if (auto target = DictionaryUtil::MergedDictLangToI18nLang(state->trg_lang); target.ok()) {
    state->trg_language = *target;
  } else {
    LX_LOG(ERROR) << "FAIL LoadedDict wrong targcode.";
    languages_ok = false;
  }
  if (!languages_ok) return false;
  if (state->decoder_options_data != nullptr) {
    if (!DecoderOptionsSanityCheck(*state, state->src_language, state->trg_language,
                                   &state->decoder_options)) {
      LX_LOG(ERROR) << "Decoder options check failed.";
      return false;
    }
    state->is_pbmt_supported = true;
    // Set only after the options check, which replaces decoder_options as a whole and would wipe a
    // pointer stored earlier. InitPreprocessorAndDecoders then hands these options to each
    // decoder.
    if (state->lm != nullptr) state->decoder_options.lm = state->lm.get();
  }
  if (!InitPreprocessorAndDecoders(state)) return false;
  if (!InitNeuralModel(state)) return false;
  if (state->is_pbmt_supported) {
    if (const absl::Status status = InitializeFallbacktoPb(state); !status.ok()) {
      LX_LOG(ERROR) << "Failed to initialize fallback to pb: " << status;
      return false;
    }
  }
  const PackageFileInfo& offline = state->offline_dict_location;
  // The offline dictionary is optional. With neither a path nor a URI map nothing is opened, and
  // CheckComplete then demands a complete merged dictionary.
  if (!offline.file_path.empty() || !offline.uri_map.empty()) {
    if (const absl::Status status = InitializeOfflineDictionary(state); !status.ok()) {
      LX_LOG(ERROR) << "Failed to initialize dictionary: " << status;
      return false;
    }
  }
  if (const absl::Status status = InitializeSTTRapidResponse(state); !status.ok()) {
    LX_LOG(WARNING) << status;
    return false;
  }
  if (const absl::Status status = InitializeTranslitModels(state); !status.ok()) {
    LX_LOG(WARNING) << status;
    return false;
  }
  // One Chinese side is enough, whether source or target.
  if (glossight::IsChinese(state->src_lang) || glossight::IsChinese(state->trg_lang)) {
    state->c2c_converter = ComponentFactory::Get().CreateC2CConverter();
  }
  // Comes last because its answer depends on whether InitializeOfflineDictionary has set
  // offline_dictionary.
  return CheckComplete(*state);
}

// Gives the two languages and then name:size:hash for each image, such as "en de x.bin:4096:"
// followed by 16 hex digits. The writer and the reader of the record both call this, so a change
// of format makes existing records stop matching, and loads fall back to the full check. The
// header words are read with no size test, so the images must have passed the file checks.
std::string CheckedTablesLine(const MergedDictImage& image, std::string_view source,
                              std::string_view target) {
  std::string line = absl::StrCat(lexora::AsAbsl(source), " ", lexora::AsAbsl(target));
  for (size_t i = 0; i < image.memory_areas.size(); ++i) {
    const MemoryArea& area = image.memory_areas[i];
    // A segment's stored checksum complements the sum of its other words, so the segments'
    // headers stand for the file's content; the file's own checksum does not (it sums its
    // header with segments that each sum to the same). FNV-1a over the file's header and
    // the first four words of each segment's.
    uint64_t hash = 0xcbf29ce484222325u;
    for (uint32_t at = 0; at < kFileHeaderSize; at += 4) {
      hash = (hash ^ LoadU32(area.data + at)) * 0x100000001b3u;
    }
    for (const SegmentArea& segment : image.segments) {
      // The segment list covers all images; the pointer range, with its end excluded, picks those
      // that lie in this one. The hash depends on their order in the list.
      if (segment.segment < area.data || segment.segment >= area.data + area.size) continue;
      for (uint32_t at = 0; at < kShortSegmentHeaderSize; at += 4) {
        hash = (hash ^ LoadU32(segment.segment + at)) * 0x100000001b3u;
      }
    }
    absl::StrAppend(&line, " ", i < image.file_names.size() ? image.file_names[i] : "", ":",
                    area.size, ":", absl::Hex(hash, absl::kZeroPad16));
  }
  return line;
}

// Checks the tables in both directions and writes the record only when both pass. It returns an
// error if the old record cannot be removed or a check fails, and OK even if the new record cannot
// be written.
absl::Status RecordCheckedTables(std::string_view dict_dir, std::string_view a,
                                 std::string_view b, std::string_view version) {
  const std::string record = lexora::file::JoinPath(dict_dir, kCheckedTablesFileName);
  // The old record goes first, so a run that fails further down leaves none behind to vouch for
  // earlier files. That there was no record is not an error.
  if (std::remove(record.c_str()) != 0 && errno != ENOENT) {
    return absl::InternalError(absl::StrCat("cannot remove the package's ",
                                            kCheckedTablesFileName, ": ", std::strerror(errno)));
  }
  const std::string first = DictionaryUtil::DictSpecLangToMergedDictLang(a);
  const std::string second = DictionaryUtil::DictSpecLangToMergedDictLang(b);
  std::string lines;
  for (const auto& [source, target] : {std::pair(first, second), std::pair(second, first)}) {
    // The files a load of this direction maps, in its order (MergedDictionary); only the
    // first must be there.
    std::vector<std::unique_ptr<PackageFile>> files;
    // The image only points into the mapped files, so files has to live as long as the image is
    // used, which is until the end of this pass of the loop.
    MergedDictImage image;
    // Set before BindSegments, as a load does, because this pass stands for one direction and its
    // tables are the ones to be checked.
    image.src_side = target < source ? 1 : 0;
    std::string unreadable;
    for (const PackageFileType type : {kPackageFileBoth, kPackageFileFrom, kPackageFileUpdate}) {
      const std::string name = GetPackageFileBaseName(kMergedDictPrefix, first, second, version,
                                                      PackageFileSuffix(type, source));
      auto file = std::make_unique<PackageFile>(kPackageFileBoth,
                                                GetPackageFileName(dict_dir, name), true, "");
      // A missing optional file is passed over, but one that exists and cannot be loaded stops the
      // loop and fails the package.
      if (type != kPackageFileBoth && !file->FileExists()) continue;
      if (const DictErr loaded = file->Load(); loaded != kDictOk) {
        unreadable = absl::StrCat(name, loaded == kDictErrFileMissing
                                            ? " is missing or cannot be mapped"
                                            : " is empty");
        break;
      }
      image.memory_areas.push_back(
          MemoryArea{file->data().data(), static_cast<uint32_t>(file->data().size())});
      image.file_names.push_back(name);
      files.push_back(std::move(file));
    }
    // What fails here fails the load too: the package is not installed, for that reason.
    const std::string direction = absl::StrCat("the tables from ", source, " to ", target);
    const auto failed = [&direction](const std::string& cause) {
      return absl::DataLossError(absl::StrCat(direction, " fail their check: ", cause));
    };
    if (!unreadable.empty()) return failed(unreadable);
    // Called only after a failure. It names the first image with damage of its own; if each image
    // is sound by itself, the fault lies in how they fit together.
    const auto damage = [&]() -> std::string {
      for (size_t i = 0; i < image.memory_areas.size(); ++i) {
        const absl::Status described = DescribeFileDamage(image.memory_areas[i]);
        if (!described.ok()) {
          return absl::StrCat(image.file_names[i], ": ", described.message());
        }
      }
      return "its files and segments do not agree";
    };
    // The order matters: the first call fills image.segments, and the second runs only if that
    // succeeded.
    if (!CheckFilesAndSegmentsQuietly(&image) || !BindSegments(&image)) return failed(damage());
    if (const absl::Status tables = CheckLookupTables(image); !tables.ok()) {
      return failed(std::string(tables.message()));
    }
    absl::StrAppend(&lines, CheckedTablesLine(image, source, target), "\n");
  }
  // Failing to write costs only speed, because a load without a record checks the tables itself.
  // That is why this is a warning and not an error.
  if (const absl::Status written = lexora::file::SetContents(record, lines); !written.ok()) {
    LX_LOG(WARNING) << "The package's checked tables are not recorded: " << written;
  }
  return absl::OkStatus();
}

// Expects lm_data to be set. Besides checking, it builds state->lm, which the decoders later use,
// so a successful call is also the step that creates the model.
bool LangModelSanityCheck(MergedDictState* state) {
  // The model is used in place, so the blob's address has to be a multiple of 8: one ending in
  // 0x08 passes, one ending in 0x0c fails.
  if (reinterpret_cast<uintptr_t>(state->lm_data) % 8 != 0) {
    LX_LOG(ERROR) << "FAIL lm segment not aligned.";
    return false;
  }
  int padding_factor = 0;
  if (state->lm_version == kLmVersionPadding1) {
    padding_factor = 1;
  } else if (state->lm_version == kLmVersionPadding8) {
    padding_factor = 8;
  } else {
    LX_LOG(ERROR) << "Invalid trg lm version number.";
    return false;
  }
  bool ok = false;
  uint64_t consumed = 0;
  // The model about to be replaced is still pointed to by existing decoders and by the options, so
  // those are cleared before the assignment destroys it.
  for (auto& decoder : state->decoders) decoder.reset();
  state->decoder_options.lm = nullptr;
  // The model reads the image in place and never writes it.
  state->lm = ComponentFactory::Get().CreateLanguageModel(const_cast<uint8_t*>(state->lm_data),
                                                          state->lm_size, padding_factor, &ok,
                                                          &consumed);
  bool failed = false;
  if (!ok || state->lm == nullptr) {
    LX_LOG(ERROR) << "FAIL lm data not OK.";
    LX_LOG(ERROR) << kLmSizeNotOk;
    // Up to 15 unread bytes at the end are accepted. With a size of 100, a model that consumed 90
    // leaves 10 and passes, one that consumed 84 leaves 16 and fails, and one that claims 101
    // wraps to a huge number and fails.
    failed = true;
  } else if (uint64_t{state->lm_size} - consumed >= 16) {  // unsigned: over-reading fails too
    LX_LOG(ERROR) << kLmSizeNotOk;
    failed = true;
  }
  if (!failed && state->lm->GetVocabFingerprintingName() == kVocabFingerprintName) return true;
  LX_LOG(ERROR) << "FAIL lm fingerprinting function not OK.";
  return false;
}

// Parses the vocabularies only to see whether they are well formed; the message is thrown away,
// and MakePreprocessorSpec uses the raw bytes.
bool CompoundSplitterModelSanityCheck(const MergedDictState& state) {
  nlp::CompoundVocabularies vocabularies;
  if (state.compound_splitter_size > INT_MAX ||
      !vocabularies.ParseFromArray(state.compound_splitter_data,
                                   static_cast<int>(state.compound_splitter_size))) {
    LX_LOG(WARNING) << "Failed to parse compound vocabularies protocol buffer";
    return false;
  }
  return true;
}

// Writes to out only when it returns true, so a refused package leaves the caller's options
// unchanged. The languages in the blob must match this direction, not merely the pair.
bool DecoderOptionsSanityCheck(const MergedDictState& state, i18n::languages::Language source,
                               i18n::languages::Language target, DecoderOptions* out) {
  // The blob is viewed with its stored length, so it needs no terminating zero.
  const std::string_view text(reinterpret_cast<const char*>(state.decoder_options_data),
                              state.decoder_options_size);
  bool ok = false;
  DecoderOptions options(text, &ok);
  if (!ok) {
    LX_LOG(ERROR) << "FAIL decoder options data not OK.";
    return false;
  }
  if (options.src_lang != source) {
    LX_LOG(ERROR) << "FAIL decoder options src lang not OK.";
    return false;
  }
  if (options.trg_lang != target) {
    LX_LOG(ERROR) << "FAIL decoder options trg lang not OK.";
    return false;
  }
  // The decoders run in mode TEXT; options without it would stop the process there.
  if (options.mode_options.find(glossight::TEXT) == options.mode_options.end()) {
    LX_LOG(ERROR) << "FAIL decoder options have no TEXT mode.";
    return false;
  }
  if (state.decoder_options_version == kDecoderOptionsVersion10) {
    // Version 1.0 packages name the segmenting pre-processor where they mean the plain one.
    for (auto& [mode, mode_options] : options.mode_options) {
      mode_options.preproc_todo = UppToUppNoseg(mode_options.preproc_todo);
    }
  } else if (state.decoder_options_version != kDecoderOptionsVersion11) {
    LX_LOG(ERROR) << "Invalid decoder options version.";
  }
  *out = std::move(options);
  return true;
}

// Appends up to three parts to the fixed specification, each ending in a comma so that another can
// follow. Both languages must already be resolved if there is a reorder model.
absl::StatusOr<std::string> MakePreprocessorSpec(const MergedDictState& state) {
  std::string spec(kFixedPreprocessorSpec);
  // The blob goes in raw with its length in front, as in "#BINDATA#5:" and then five bytes,
  // because it may itself contain commas, quotes or zero bytes.
  if (state.compound_splitter_size != 0) {
    absl::StrAppend(&spec, "PreprocDecompounder/decomp_src:model_spec=#BINDATA#",
                    state.compound_splitter_size, ":",
                    absl::string_view(reinterpret_cast<const char*>(state.compound_splitter_data),
                                      state.compound_splitter_size),
                    ",");
    LX_VLOG(1) << "Use compound splitter size: " << state.compound_splitter_size;
  }
  if (state.reorder_model_data != nullptr) {
    const std::string pair = absl::StrCat(LanguageCode(state.src_language),
                                          LanguageCode(state.trg_language));
    // The reorderer takes its model by address; the spec never leaves this process.
    absl::StrAppend(&spec, "PreprocWordReorderer/reorder_mobile_sort_", pair,
                    ":spec=\"MobileSortReordering/reorder_mobile_sort_", pair,
                    ":model_data_address=", nlp_pelk::mobile::SimplePtoa(state.reorder_model_data),
                    ":model_data_size=", state.reorder_model_size,
                    "\":use_singleton_factory=false,");
  }
  // The word piece model is needed only with the older neural graph, and its absence then fails
  // the whole specification.
  if (state.nmt_graph_data != nullptr) {
    if (state.src_wpm_model_data == nullptr) {
      return absl::FailedPreconditionError("mergeddictstate->src_wpm_model_data");
    }
    const std::string base32 = lexora::Base32Encode(
        std::string_view(reinterpret_cast<const char*>(state.src_wpm_model_data),
                         state.src_wpm_model_size));
    // The length counts the encoded characters, not the bytes of the blob: ten bytes become
    // sixteen characters, and the text then says 16.
    absl::StrAppend(&spec, "PreprocWordPieceModelMobile/wpm:model_pb_base32_str=#BINDATA#",
                    base32.size(), ":", base32, ",");
  }
  return spec;
}

bool ReorderModelSanityCheck(const MergedDictState& state) {
  if (reinterpret_cast<uintptr_t>(state.reorder_model_data) % 8 != 0) {
    LX_LOG(ERROR) << "FAIL reorder model segment not aligned.";
    return false;
  }
  return true;
}

// Tells whether there is something to answer from, by what the state holds; it does not repeat the
// checks or look at their outcome.
bool IsValidDictionary(const MergedDictState& state) {
  return state.offline_dictionary != nullptr || !state.memory_areas.empty();
}

// Gives the date as one number, or 0 if it cannot be determined. The offline dictionary takes
// precedence over the merged files.
uint32_t GetBuildDate(const MergedDictState& state) {
  if (state.offline_dictionary != nullptr) {
    const absl::StatusOr<std::string> text = state.offline_dictionary->GetBuildDate();
    if (!text.ok()) return 0;
    uint32_t date = 0;
    // "2021-03-09" becomes "20210309" and then 20210309. Text that is not a number or does not fit
    // 32 bits makes the conversion fail, and the result is 0.
    return absl::SimpleAtoi(absl::StrReplaceAll(*text, {{"-", ""}}), &date) ? date : 0;
  }
  if (state.memory_areas.empty()) return 0;
  const MemoryArea& file = state.memory_areas[0];
  // The null and size tests stand first because the loads after them read from the file. The date
  // is then trusted only if the signature matches and the first segment after the header is the
  // encoding segment.
  if (file.data == nullptr || file.size < kBuildDateMinFileSize ||
      LoadU32(file.data) != kFileSignatureWord || LoadU16(file.data + 4) != kFileSignatureHalf ||
      LoadU16(file.data + kFileHeaderSize) != kSegEncoding) {
    return 0;
  }
  return LoadU32(file.data + kBuildDateFileOffset);
}

// With all set, the files of both directions are read and the result is true even when a file is
// missing or a check fails, with the state left loaded. Without it, any such failure unloads the
// state and returns false.
bool LoadDictionaryInternal(std::string_view prefix, std::string_view source,
                            std::string_view target, std::string_view version, bool all,
                            MergedDictState* state) {
  InitMergedDict(source, target, "", "", "", "", "", "", state);
  // File names carry the pair in sorted order, so both directions share them: prefix "p", "en" to
  // "de" and version "7" give the base "p_de_en_7".
  const std::string_view lo = std::min(source, target);
  const std::string_view hi = std::max(source, target);
  state->src_side = target < source ? 1 : 0;
  const std::string base = absl::StrCat(lexora::AsAbsl(prefix), "_", lexora::AsAbsl(lo), "_",
                                        lexora::AsAbsl(hi), "_", lexora::AsAbsl(version));
  // Reads one file; it joins the package when it was read and append holds. The state owns
  // what it holds; a file read but not appended is freed at once.
  const auto read = [state](const std::string& path, bool append) {
    std::unique_ptr<uint8_t[]> data;
    uint32_t size = 0;
    if (!DictionaryUtil::ReadDictFile(path, &data, &size)) return false;
    if (append) {
      // The area keeps the plain pointer while loaded_files takes ownership below. Moving the
      // unique_ptr does not move the buffer, so the area stays valid, even when the vector grows.
      state->memory_areas.push_back(MemoryArea{data.get(), size});
      // Keeps what follows the last slash. Without a slash, npos + 1 wraps to 0 and the whole path
      // is the name.
      state->file_names.push_back(path.substr(path.find_last_of('/') + 1));
      state->loaded_files.push_back(std::move(data));
    }
    return true;
  };
  bool ok = read(base + "_both.bin", true);
  if (!ok) LX_LOG(ERROR) << "LoadDictionary ReadDictFile both not OK.";
  const auto read_next = [&](const std::string& path, const char* failure) {
    // After a first failure the later files are still read, so that each unreadable one is logged,
    // but they no longer join the package.
    if (!read(path, ok)) {
      ok = false;
      LX_LOG(ERROR) << failure;
    }
  };
  constexpr char kFromFailed[] = "LoadDictionary ReadDictFile from* not OK.";
  read_next(absl::StrCat(base, "_from_", lexora::AsAbsl(source), ".bin"), kFromFailed);
  if (all) read_next(absl::StrCat(base, "_from_", lexora::AsAbsl(target), ".bin"), kFromFailed);
  read_next(base + "_update.bin", "LoadDictionary ReadDictFile update not OK.");
  // These files are optional: the result is ignored and ok stays as it was.
  read(absl::StrCat(base, "_ocrfrom_", lexora::AsAbsl(source), ".bin"), true);
  if (all) read(absl::StrCat(base, "_ocrfrom_", lexora::AsAbsl(target), ".bin"), true);
  if (!ok && !all) {
    UnloadDictionary(state);
    return false;
  }
  const bool checked = InitAndCrosscheckLoadedDict(state);
  // Taken before any unloading, since UnloadDictionary empties the areas the date is read from.
  const uint32_t date = GetBuildDate(*state);
  if (ok && checked) {
    LX_VLOG(1) << "PASS SanityCheckFiles/Segments. " << date;
    return true;
  }
  if (all) return true;
  LX_LOG(ERROR) << "BAD: LoadDictionary corrupted files. " << date;
  UnloadDictionary(state);
  return false;
}

bool LoadDictionary(std::string_view prefix, std::string_view source, std::string_view target,
                    std::string_view version, MergedDictState* state) {
  return LoadDictionaryInternal(prefix, source, target, version, false, state);
}

bool LoadDictionaryAll(std::string_view prefix, std::string_view source, std::string_view target,
                       std::string_view version, MergedDictState* state) {
  return LoadDictionaryInternal(prefix, source, target, version, true, state);
}

// Ends the life of the buffers the loader read, so pointers into the segments or tables of this
// state must not be used afterwards.
void UnloadDictionary(MergedDictState* state) {
  state->updated_translates.clear();
  ReInitMergedDict(state);  // frees the images the loader read
}

// The pool may be null, which GetNumPBMTDecoders takes as a request for a single decoder. The
// count must be at least 1, or the check fails.
DecoderWorkerOption::DecoderWorkerOption(lexora::ThreadPool* pool, int32_t num_pbmt_decoders)
    : pool_(pool), num_pbmt_decoders_(num_pbmt_decoders) {
  LX_CHECK(num_pbmt_decoders_ >= 1);
}

// Gives the smallest of the configured count, n and the number of decoders a state can hold: with
// 4 configured and n of 2 the result is at most 2. Without a pool it is 1 whatever n is; with one,
// n must be at least 1 or the check below fails.
int32_t DecoderWorkerOption::GetNumPBMTDecoders(int32_t n) const {
  if (pool_ == nullptr) return 1;
  const int32_t final_num_decoders = std::min({num_pbmt_decoders_, n, kNumPBMTDecoders});
  LX_CHECK(final_num_decoders >= 1);
  return final_num_decoders;
}

}  // namespace translating::native_app::mergeddict

/*
 * Loads HMM models into one shared engine factory and turns the engines it makes into
 * transliterators. AppendModel fills the factory's data and setting managers from the content
 * provider, or from the model directory when there is none, and then makes an engine as a trial.
 * CreateTransliterator derives the same engine id from its language pair, so it reaches what
 * AppendModel enrolled for that pair. A transliterator owns its engine and resets it before each
 * text, so no text sees the candidates of the one before.
 */
#include "i18n/input/transliteration/internal/hmm_decoder_wrapper.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_utils.h"
#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/scored_input.h"
#include "i18n/input/engine/hmm/internal/storage/data_info.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/lattice_range.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::transliteration {
namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;

// The one version accepted when a provider's data scheme states a version at all: 2 passes, 3 is
// refused, and an unset version passes.
constexpr int kEngineFormatVersion = 2;

// AppendModel enrolls settings under this id and CreateTransliterator asks for it, so both must
// build it here. The order counts: "ko-en" and "en-ko" are different engines.
std::string EngineId(std::string_view source, std::string_view target) {
  return absl::StrCat(lexora::AsAbsl(source), "-", lexora::AsAbsl(target));
}

std::string PairText(const proto::TransliteratorConfig& config) {
  return absl::StrCat("(", config.source_language(), ",", config.target_language(), ")");
}

}  // namespace

absl::Status HmmDecoderWrapper::AppendModel(const proto::TransliteratorConfig& config) {
  // Tested before anything is enrolled, so a config refused here leaves both managers as they
  // were.
  if (!config.has_hmm_decoder_options()) {
    const std::string message =
        absl::StrCat("Fail to load the hmm decoder model for the language pair: ",
                     PairText(config), ", because it doesn't have hmm_decoder_options.");
    LX_LOG(ERROR) << message;
    return absl::InvalidArgumentError(message);
  }
  const proto::HmmDecoderOptions& options = config.hmm_decoder_options();
  const std::string engine_id = EngineId(config.source_language(), config.target_language());
  // Starts out OK, which lets a directory config that names no data scheme go straight on to its
  // setting scheme.
  absl::Status status;
  if (provider_ != nullptr) {
    // Data goes first, and its error ends the load: the setting scheme is then not read and cannot
    // overwrite the cause.
    status = EnrollDataSchemeFromProvider(options);
    if (status.ok()) {
      // A provider cannot tell a missing file from an empty one: no bytes are an empty
      // binary scheme, as an empty file on disk is.
      status = hmm::EnrollSettingSchemeFromBuffer(
          options.setting_scheme_file(), provider_->GetContent(options.setting_scheme_file()),
          hmm::SchemeFileFormatFromString(options.setting_scheme_file_format()), engine_id,
          kDefaultUserID, engine_factory_.GetSettingManager());
    }
  } else {
    const std::string& directory = options.model_dir();
    if (!options.data_scheme_file().empty()) {
      status = hmm::EnrollDataSchemeFromFile(
          lexora::file::JoinPath(directory, options.data_scheme_file()),
          hmm::SchemeFileFormatFromString(options.data_scheme_file_format()), directory,
          engine_factory_.GetDataManager());
    }
    if (status.ok()) {
      status = hmm::EnrollSettingSchemeFromFile(
          lexora::file::JoinPath(directory, options.setting_scheme_file()),
          hmm::SchemeFileFormatFromString(options.setting_scheme_file_format()), engine_id,
          kDefaultUserID, engine_factory_.GetSettingManager());
    }
  }
  // The models are loaded once here (the data manager keeps them for later engines), so
  // that a model the engine cannot do without fails the load, not the first answer.
  if (status.ok()) status = engine_factory_.CreateEngine(engine_id, kDefaultUserID).status();
  if (status.ok() && provider_ == nullptr) {
    LX_LOG(INFO) << "Successfully enrolled hmm decoder transliterator for the language pair: "
                 << PairText(config) << ".";
  }
  // The log names only the pair. The cause travels in the returned status, so callers must keep
  // it.
  if (!status.ok()) {
    LX_LOG(ERROR) << "Failed to enroll the hmm decoder for the language pair: "
                  << PairText(config) << ".";
  }
  return status;
}

// The scheme is parsed and checked as a whole before the data manager is touched, so a bad format,
// version or library name enrolls nothing. A failing entry is different: the loop goes on, and the
// entries that did enroll stay in the manager although the method returns an error.
absl::Status HmmDecoderWrapper::EnrollDataSchemeFromProvider(
    const proto::HmmDecoderOptions& options) {
  if (options.data_scheme_file().empty()) return absl::OkStatus();
  hmm::proto::DataScheme scheme;
  LX_RETURN_IF_ERROR(hmm::GetDataScheme(
      options.data_scheme_file(), provider_->GetContent(options.data_scheme_file()),
      hmm::SchemeFileFormatFromString(options.data_scheme_file_format()), &scheme));
  if (scheme.has_format_version() && scheme.format_version() != kEngineFormatVersion) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The format version of the model(", scheme.format_version(),
        ") is incompatible with the hmm engine(", kEngineFormatVersion, ")."));
  }
  // The entries' bytes come from the provider, yet a scheme that names a library to load
  // is as suspect here as on disk.
  if (!scheme.bundle_library_file().empty()) {
    return absl::PermissionDeniedError(absl::StrCat(
        "The data scheme ", options.data_scheme_file(), " names a library to load: ",
        scheme.bundle_library_file()));
  }
  hmm::DataManager* data_manager = engine_factory_.GetDataManager();
  // Keeps the first failure. With entries a, gone and c and no bytes for gone, a and c are
  // enrolled and the NotFound for gone is returned.
  absl::Status failure;
  for (const hmm::proto::DataInfo& entry : scheme.data_info()) {
    const std::string_view bytes = provider_->GetContent(entry.data_path());
    // Unlike the setting scheme, an entry without bytes is an error, whether the provider lacks
    // the file or holds an empty one.
    if (bytes.empty()) {
      const std::string message =
          absl::StrCat("Unable to load build-in data at: ", entry.data_path(), "'.");
      LX_LOG(ERROR) << message;
      if (failure.ok()) failure = absl::NotFoundError(message);
      continue;
    }
    // The chunk wraps the provider's own memory, so those bytes must stay in place and unchanged
    // for as long as the enrolled data can be read.
    hmm::DataInfo info(entry.data_type(),
                       engine::MemoryChunk(new hmm::PointerWrapperMMap(bytes.data(), bytes.size())));
    info.type_name = entry.type_name();
    info.source_name = entry.data_path();
    // Copied only when the entry sets them, so that DataInfo's own defaults stand otherwise.
    if (entry.has_load_option()) info.load_option = entry.load_option().SerializeAsString();
    if (entry.has_creator_type_name()) info.creator_type_name = entry.creator_type_name();
    // EnrollData must stay on the left of the &&: with the operands swapped, no entry after the
    // first failure would be enrolled.
    if (!data_manager->EnrollData(entry.data_id(), info) && failure.ok()) {
      failure = absl::InvalidArgumentError(
          absl::StrCat("Unable to enroll the data entry ", entry.data_id(), " of ",
                       options.data_scheme_file(), " (the log says why)."));
    }
  }
  return failure;
}

absl::StatusOr<std::unique_ptr<TransliteratorInterface>> HmmDecoderWrapper::CreateTransliterator(
    std::string_view source, std::string_view target) {
  LX_ASSIGN_OR_RETURN(std::unique_ptr<hmm::HmmEngine> engine,
                      engine_factory_.CreateEngine(EngineId(source, target), kDefaultUserID));
  return std::make_unique<HmmDecoderTransliterator>(
      std::unique_ptr<hmm::HmmEngineInterface>(std::move(engine)));
}

// The candidates stay in the engine, where both Transliterate overloads read them by index until
// the next Decode. One transliterator therefore cannot work on two texts at the same time.
int HmmDecoderTransliterator::Decode(std::string_view text) {
  // Must come first: the range below takes for granted that the new text starts at position 0.
  engine_->Reset();
  const int end = engine_->Append({hmm::ScoredInput(std::string(text), 0.0f)}, hmm::kStringInput);
  // A refused input decodes to nothing.
  if (end < 0) return 0;
  engine_->FillCandidateList(engine::lib::lattice::Range{0, end});
  return engine_->GetCandidateCount();
}

std::string HmmDecoderTransliterator::Transliterate(std::string_view text) {
  // Candidate 0 is read only when there is one. A refused text and a text without candidates both
  // come back as an empty string.
  return Decode(text) > 0 ? engine_->GetCandidateString(0) : std::string();
}

std::vector<Result> HmmDecoderTransliterator::Transliterate(std::string_view text, int n) {
  // With 5 candidates and n = 3 three results are returned, with 2 candidates two. A zero or
  // negative n gives a count the loop never enters, so the result is empty.
  const int count = std::min(Decode(text), n);
  std::vector<Result> results;
  for (int i = 0; i < count; ++i) {
    results.push_back({engine_->GetCandidateString(i), engine_->GetCandidateRankingScore(i)});
  }
  return results;
}

LX_REGISTER_FACTORY(DecoderWrapperRegistry, kHmmDecoderWrapperName,
                    [](const ContentProviderInterface* provider)
                        -> std::unique_ptr<DecoderWrapperInterface> {
                      return std::make_unique<HmmDecoderWrapper>(provider);
                    });

}  // namespace z18a_vuvir::transliteration

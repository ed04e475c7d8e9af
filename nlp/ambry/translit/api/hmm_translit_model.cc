/*
 * Sets up one decoding engine for a source language with "en" as target and turns its candidates
 * into plain text. Load checks where the model's files are, describes them in a factory config,
 * and keeps the factory and engine only once both have been created. ApplyModel then runs the
 * engine under the mutex and passes a non-empty candidate to JoinRomanisedPieces. With no engine
 * or no candidate it gives back its input, so callers get text rather than an error. A static
 * initialiser at the end registers the class by name.
 */
#include "nlp/ambry/translit/api/hmm_translit_model.h"

#include <utility>

#include "base/file.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/input/transliteration/proto/transliterator_config.pb.h"
#include "nlp/ambry/translit/api/uniform_model.h"
#include "translating/offline/caskhold/file_utils.h"

namespace translit::api {
namespace {

namespace tl = ::z18a_vuvir::transliteration;

constexpr char kRomanTarget[] = "en";
constexpr char kBinarySchemeFormat[] = "binary";
// Carried with the options; the engine does not read it.
constexpr int32_t kReservedCount = 4;

// One model: the scheme files of (language, "en"), in the directory or else in the map.
tl::proto::TransliteratorFactoryConfig FactoryConfig(std::string_view language,
                                                     const std::string& model_path,
                                                     bool has_data_scheme) {
  // The config holds a single model entry. Its language pair and type have to agree with the
  // TransliteratorOptions that Load passes to CreateTransliterator, so change the two together.
  tl::proto::TransliteratorFactoryConfig config;
  tl::proto::TransliteratorConfig* model = config.add_transliterator_config();
  model->set_source_language(std::string(language));
  model->set_target_language(kRomanTarget);
  model->set_transliterator_type(tl::proto::HMM_DECODER);
  tl::proto::HmmDecoderOptions* options = model->mutable_hmm_decoder_options();
  if (!model_path.empty()) options->set_model_dir(model_path);
  // The data scheme is named only when Load found it, so a package without one is not asked for
  // it. The setting scheme is named regardless, which leaves it to the engine to report a missing
  // one.
  if (has_data_scheme) {
    options->set_data_scheme_file(HMMTranslitModel::kHMMDataSchemeFileName);
    options->set_data_scheme_file_format(kBinarySchemeFormat);
  }
  options->set_setting_scheme_file(HMMTranslitModel::kHMMSettingSchemeFileName);
  options->set_setting_scheme_file_format(kBinarySchemeFormat);
  options->set_reserved_count(kReservedCount);
  return config;
}

}  // namespace

std::string_view ContentProviderByFileHandle::GetContent(std::string_view name) const {
  // An unknown name and a null handle both give an empty view, the same as a file of no bytes. The
  // view borrows the handle's memory and copies nothing.
  const auto it = files_.find(name);
  if (it == files_.end() || it->second == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(it->second->data()), it->second->length());
}

std::string JoinRomanisedPieces(std::string_view candidate) {
  std::string joined;
  while (!candidate.empty()) {
    const size_t blank = candidate.find(' ');
    std::string_view piece = candidate.substr(0, blank);
    // Exactly one blank is dropped, so "a  b" yields "a", an empty piece and "b", and the empty
    // one adds nothing. The last piece has no blank after it: npos + 1 would wrap to 0 and the
    // loop would never end, hence the separate case.
    candidate.remove_prefix(blank == std::string_view::npos ? candidate.size() : blank + 1);
    if (piece.size() >= 2 && piece.back() == '_') piece.remove_suffix(1);
    joined.append(piece);
  }
  return joined;
}

HMMTranslitModel::HMMTranslitModel(std::string_view language, const TranslitModelConfig& config,
                                   std::string_view rapid_response, int32_t top_k,
                                   std::string_view service)
    : TranslitModelInterface(language, config, rapid_response, top_k, service,
                             /*accepts_whole_text=*/false) {}

// Member order alone would already destroy the engine before the factory; the explicit reset also
// makes the release happen under the mutex.
HMMTranslitModel::~HMMTranslitModel() {
  absl::MutexLock lock(&mutex_);
  transliterator_.reset();
}

absl::Status HMMTranslitModel::Load() {
  // A failure here returns before the resets below, so an engine from an earlier Load stays in
  // use. A failure after them leaves the model with no engine.
  LX_RETURN_IF_ERROR(TranslitModelInterface::Load());
  const bool in_directory = !model_path().empty();
  // For the map this asks only whether the name is present: an entry with a null handle counts,
  // and GetContent later serves it as empty.
  const bool has_data_scheme =
      in_directory ? translating::offline::caskhold::FileUtils::GetInstance()
                         ->Exists(lexora::file::JoinPath(model_path(), kHMMDataSchemeFileName))
                         .ok()
                   : resource_to_file_handle_map().contains(kHMMDataSchemeFileName);
  std::unique_ptr<tl::ContentProviderInterface> provider;
  if (!in_directory) {
    provider = std::make_unique<ContentProviderByFileHandle>(resource_to_file_handle_map());
  }

  // Held until both objects are stored, so a concurrent ApplyModel waits for the new engine
  // instead of seeing a half-finished change.
  absl::MutexLock lock(&mutex_);
  transliterator_.reset();  // before the factory whose data its engine uses
  factory_.reset();
  // Factory and engine stay in locals until both exist. If creating the engine fails, the new
  // factory is dropped too, and the members remain null.
  absl::StatusOr<std::unique_ptr<tl::TransliteratorFactory>> factory =
      tl::TransliteratorFactory::Create(
          FactoryConfig(language(), model_path(), has_data_scheme), std::move(provider));
  if (!factory.ok()) {
    return LX_STATUS_BUILDER(factory.status())
           << "No HMM transliteration model for " << language();
  }
  tl::proto::TransliteratorOptions options;
  options.set_source_language(language());
  options.set_target_language(kRomanTarget);
  options.set_transliterator_type(tl::proto::HMM_DECODER);
  absl::StatusOr<std::unique_ptr<tl::TransliteratorInterface>> transliterator =
      (*factory)->CreateTransliterator(options);
  if (!transliterator.ok()) {
    return LX_STATUS_BUILDER(transliterator.status())
           << "No HMM transliteration model for " << language();
  }
  factory_ = *std::move(factory);
  transliterator_ = *std::move(transliterator);
  return absl::OkStatus();
}

std::string HMMTranslitModel::ApplyModel(std::string_view text) const {
  std::string candidate;
  {
    // The lock covers only the engine call; the candidate is a local string, so it can be joined
    // outside it.
    absl::MutexLock lock(&mutex_);
    if (transliterator_ != nullptr) candidate = transliterator_->Transliterate(text);
  }
  if (candidate.empty()) {
    LX_VLOG(1) << text << " doesn't have decoded results for HMM model.";
    return std::string(text);
  }
  return JoinRomanisedPieces(candidate);
}

namespace {

// The variable exists for its initialiser, which registers the creator before main. The name must
// equal the one passed to the registry's Create.
const bool kHmmEngineRegistered = TranslitModelRegistry::Global().Register(
    // Spelled out: kMethodTypeToEngineName may not be built yet during static initialisation.
    "HMMTranslitModel",
    [](std::string_view language, const TranslitModelConfig& config,
       std::string_view rapid_response, int32_t top_k,
       std::string_view service) -> std::unique_ptr<TranslitModelInterface> {
      return std::make_unique<HMMTranslitModel>(language, config, rapid_response, top_k,
                                                service);
    },
    __FILE__, __LINE__);

}  // namespace
}  // namespace translit::api

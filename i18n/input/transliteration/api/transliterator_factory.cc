/*
 * Builds a factory from a config and hands out transliterators by language pair and type. Loading
 * creates one wrapper per decoder type on first need, enrols each model in it, and records
 * successes in pair_index_ and dropped models in load_failures_. CreateTransliterator only reads
 * these two maps: the first selects a wrapper, the second explains why there is none.
 */
#include "i18n/input/transliteration/api/transliterator_factory.h"

#include <set>
#include <tuple>

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/input/transliteration/internal/decoder_wrapper_interface.h"

namespace z18a_vuvir::transliteration {
namespace {

// Ends in an open parenthesis; the code that uses it appends the pair and closes it.
constexpr char kNoWrappersForPair[] = "Fail to find the decoder wrappers for the language pair: (";

std::string PairText(const std::string& source, const std::string& target) {
  return absl::StrCat("(", source, ",", target, ")");
}

// The lite runtime has no text form: the fields that tell models apart.
std::string ConfigText(const proto::TransliteratorConfig& config) {
  std::string text = absl::StrCat("source_language: \"", config.source_language(),
                                  "\" target_language: \"", config.target_language(),
                                  "\" transliterator_type: ",
                                  static_cast<int>(config.transliterator_type()));
  if (config.has_hmm_decoder_options()) {
    const proto::HmmDecoderOptions& o = config.hmm_decoder_options();
    absl::StrAppend(&text, " hmm_decoder_options { model_dir: \"", o.model_dir(),
                    "\" data_scheme_file: \"", o.data_scheme_file(),
                    "\" setting_scheme_file: \"", o.setting_scheme_file(), "\" }");
  }
  return text;
}

}  // namespace

// Constructor and destructor are defined here, where DecoderWrapperInterface is complete; the
// header only declares it, and destroying the owned wrappers needs the full type.
TransliteratorFactory::TransliteratorFactory() = default;
TransliteratorFactory::~TransliteratorFactory() = default;

absl::StatusOr<std::unique_ptr<TransliteratorFactory>> TransliteratorFactory::Create(
    std::string_view config_path) {
  absl::StatusOr<std::string> bytes = lexora::file::GetContents(config_path);
  proto::TransliteratorFactoryConfig config;
  absl::Status status = bytes.status();
  // The status is tested first, so the bytes are only dereferenced when the read succeeded. Read
  // and parse failures then share the one error path below.
  if (status.ok() && !config.ParseFromString(*bytes)) {
    status = absl::InvalidArgumentError("The config does not parse.");
  }
  if (!status.ok()) {
    LX_LOG(ERROR) << "Fail to load the models from the config file: " << config_path
                  << ", because " << status;
    return LX_STATUS_BUILDER(status) << config_path;
  }
  return Create(config, nullptr);
}

absl::StatusOr<std::unique_ptr<TransliteratorFactory>> TransliteratorFactory::Create(
    const proto::TransliteratorFactoryConfig& config,
    std::unique_ptr<ContentProviderInterface> provider) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<TransliteratorFactory> factory(new TransliteratorFactory);
  if (absl::Status status = factory->LoadModels(config, std::move(provider)); !status.ok()) {
    LX_LOG(ERROR) << "Fail to load the models in the config.";
    return status;
  }
  return factory;
}

absl::Status TransliteratorFactory::LoadModels(
    const proto::TransliteratorFactoryConfig& config,
    std::unique_ptr<ContentProviderInterface> provider) {
  // Must come before the loop, because the wrappers created there receive the raw pointer.
  content_provider_ = std::move(provider);
  std::set<std::tuple<std::string, std::string, proto::TransliteratorType>> loaded;
  for (const proto::TransliteratorConfig& model : config.transliterator_config()) {
    const LanguagePair pair{model.source_language(), model.target_language()};
    const proto::TransliteratorType type = model.transliterator_type();
    // Only successful loads are entered in the set. Of two good models for the same pair and type
    // the first wins, but if the first fails to load, the second still gets its chance.
    if (loaded.count({pair.first, pair.second, type})) {
      LX_LOG(ERROR) << "We already have the transliterator for the language pair: "
                    << PairText(pair.first, pair.second)
                    << ", so skip this model: " << ConfigText(model);
      continue;
    }
    // The lookup inserts an empty slot for a new type, and the reference lets the code below fill
    // it in place.
    std::unique_ptr<DecoderWrapperInterface>& wrapper = wrappers_[type];
    if (wrapper == nullptr) {
      absl::StatusOr<std::unique_ptr<DecoderWrapperInterface>> created =
          DecoderWrapperInterface::Create(model, content_provider_.get());
      if (!created.ok()) {
        LX_LOG(ERROR) << created.status().message();
        LX_LOG(ERROR) << "Create the decoder wrapper fail, transliterator type: "
                      << static_cast<int>(type);
        // Removes the empty slot made by the lookup above; `wrapper` refers into it and must not
        // be used after this.
        wrappers_.erase(type);
        return created.status();
      }
      wrapper = *std::move(created);
    }
    if (absl::Status status = wrapper->AppendModel(model); !status.ok()) {
      LX_LOG(INFO) << "Fail to load the model for the language pair: "
                   << PairText(pair.first, pair.second)
                   << " and type: " << static_cast<int>(type) << ": " << status;
      // The wrapper stays even if this model fails, since it may serve other pairs. The failure is
      // kept for CreateTransliterator to report.
      load_failures_[pair].push_back(std::move(status));
      continue;
    }
    // The raw pointer stays valid as the map grows, because the wrapper itself is on the heap and
    // its slot is filled only once.
    pair_index_[pair].emplace_back(type, wrapper.get());
    loaded.insert({pair.first, pair.second, type});
  }
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<TransliteratorInterface>>
TransliteratorFactory::CreateTransliterator(const proto::TransliteratorOptions& options) {
  const LanguagePair pair{options.source_language(), options.target_language()};
  const proto::TransliteratorType wanted = options.transliterator_type();
  std::string missing;
  if (const auto it = pair_index_.find(pair); it == pair_index_.end()) {
    missing = absl::StrCat(kNoWrappersForPair, pair.first, ",", pair.second, ")");
  } else {
    for (const auto& [type, wrapper] : it->second) {
      // Models are tried in load order, and UNKNOWN accepts the first. Whatever that wrapper
      // returns is final: if it reports an error, later wrappers are not tried.
      if ((wanted != proto::UNKNOWN && type != wanted) || wrapper == nullptr) continue;
      return wrapper->CreateTransliterator(pair.first, pair.second);
    }
    missing = absl::StrCat(kNoWrappersForPair, pair.first, ",", pair.second,
                           ") with the transliterator type: ", static_cast<int>(wanted));
  }
  // Logged before the load failures are appended, so those details appear only in the returned
  // status.
  LX_LOG(ERROR) << missing;
  // The reason a caller can act on: why the pair's models were dropped.
  absl::StatusCode code = absl::StatusCode::kNotFound;
  if (const auto it = load_failures_.find(pair); it != load_failures_.end()) {
    // The failure's code replaces NOT_FOUND only when no model of the pair loaded. If one type
    // loaded and another was dropped, asking for the dropped one gives NOT_FOUND, with the reason
    // in the message. The list is never empty here, as an entry is created only by adding a
    // failure.
    if (!pair_index_.count(pair)) code = it->second.front().code();
    for (const absl::Status& failure : it->second) {
      absl::StrAppend(&missing, "; ", failure.message());
    }
  }
  return absl::Status(code, missing);
}

}  // namespace z18a_vuvir::transliteration

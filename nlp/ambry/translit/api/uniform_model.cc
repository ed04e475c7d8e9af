/*
 * A builder's settings become a UniformModel, which picks one registered engine and forwards text
 * to it. Instance() normalises language and scripts and reads the service's configuration; Load()
 * then resolves the engine name and the model path, creates the engine and loads it. Explicit
 * settings win over the configuration at each of these steps. The support queries stop after the
 * engine name, so they answer without creating an engine or touching model files.
 */
#include "nlp/ambry/translit/api/uniform_model.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/ambry/translit/api/locale_tag.h"

namespace translit::api {
namespace {

using lexora::AsAbsl;

// The engine name that needs no model files, taken once.
const std::string& IcuEngineName() {
  // The string is allocated once and never freed, so it stays valid even for calls made while
  // static objects are being destroyed.
  static const std::string& name = *new std::string(kMethodTypeToEngineName.at(METHOD_ICU));
  return name;
}

std::unique_ptr<UniformModel> ResolutionModel(std::string_view language,
                                              std::string_view service) {
  // No target script is set, and Instance() is used instead of Build() because a query must not
  // fail for want of model files.
  return ModelBuilder().SetLanguage(language).SetService(service).Instance();
}

}  // namespace

std::unique_ptr<UniformModel> ModelBuilder::Instance() const {
  // All three values derive from the language as it was set. Passing the shortened form to the
  // script calls would lose the "latn" of "hi_latn", which has to become the source script "Latn".
  const std::string language = LocaleTagInfo::LanguageOnly(language_);
  const std::string src = LocaleTagInfo::MinSrcScript(language_, src_script_);
  const std::string tgt = LocaleTagInfo::MinTgtScript(language_, src_script_, tgt_script_);
  // The rule bytes are binary and may be large: their length says enough.
  LX_LOG(INFO) << absl::StrFormat(
      "Instantiating UniformModel for language=%s src_script=%s tgt_script=%s top_k=%d "
      "model_store=%s version=%s, method_type=%s service=%s model_path=%s "
      "resource_to_file_handle_map.size=%d rapid_response=%s",
      language, src, tgt, top_k_, model_store_, version_, MethodType_Name(method_type_),
      service_, model_path_, resource_to_file_handle_map_.size(),
      absl::StrCat(rapid_response_.size(), " bytes"));
  std::unique_ptr<UniformModel> model(new UniformModel);
  model->language_ = language;
  model->src_script_ = src;
  model->tgt_script_ = tgt;
  model->top_k_ = top_k_;
  model->model_store_ = model_store_;
  model->version_ = version_;
  model->method_type_ = method_type_;
  model->model_path_ = model_path_;
  model->service_ = service_;
  model->resource_to_file_handle_map_ = resource_to_file_handle_map_;
  model->rapid_response_ = rapid_response_;
  // The configuration is read even when method and store are both set explicitly. Instance() has
  // no status to return, so a failure is reported as a failed check and not to the caller.
  if (const absl::Status status = model->config_reader_.Load(model->service_); !status.ok()) {
    lexora::log_internal::CheckFailure(__FILE__, __LINE__,
                                       "model->config_reader_.Load(service_) is OK")
            .stream()
        << status;
  }
  return model;
}

absl::StatusOr<std::unique_ptr<TranslitModel>> ModelBuilder::Build() const {
  std::unique_ptr<UniformModel> model = Instance();
  // On an error the half-built model is destroyed here, so callers of Build() get only loaded
  // ones.
  LX_RETURN_IF_ERROR(model->Load());
  return std::unique_ptr<TranslitModel>(std::move(model));
}

absl::StatusOr<MethodType> UniformModel::GetMethodType() const {
  if (method_type_ != METHOD_UNSPECIFIED) return method_type_;
  return config_reader_.GetMethodType(language_, src_script_, tgt_script_);
}

absl::StatusOr<std::string> UniformModel::GetModelStore() const {
  if (!model_store_.empty()) return model_store_;
  return config_reader_.GetModelStore(language_, src_script_, tgt_script_);
}

absl::StatusOr<std::string> UniformModel::GetModelPath() const {
  if (!model_path_.empty()) return model_path_;
  // The order counts: an explicit path beats the file map, and the map beats the store. The test
  // looks at the method set on the builder, so one that comes from the configuration still goes on
  // to a store path.
  if (!resource_to_file_handle_map_.empty() || method_type_ == METHOD_ICU ||
      method_type_ == METHOD_DELEGATE) {
    return std::string();
  }
  LX_ASSIGN_OR_RETURN(const std::string store, GetModelStore());
  LX_LOG(INFO) << "Resolved Model Store: " << store;
  // Store "full" and language "hi" give the root followed by "full/hi". A target script would add
  // one more lower-case directory, and version "3" ends the path with "/version_3".
  std::string path = lexora::file::JoinPath(kEmbeddedModelRoot, store,
                                            LocaleTagInfo::SrcLangScript(language_, src_script_));
  if (!tgt_script_.empty()) {
    path = lexora::file::JoinPath(path, absl::AsciiStrToLower(AsAbsl(tgt_script_)));
  }
  if (!version_.empty()) absl::StrAppend(&path, "/version_", version_);
  return path;
}

absl::StatusOr<std::string> UniformModel::GetEngineName() const {
  LX_ASSIGN_OR_RETURN(const MethodType method, GetMethodType());
  LX_LOG(INFO) << "Resolved Method Type: " << MethodType_Name(method);
  const auto it = kMethodTypeToEngineName.find(method);
  // A method listed with an empty name is treated like an unlisted one. The number is printed
  // because the value may lie outside the enum.
  if (it == kMethodTypeToEngineName.end() || it->second.empty()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Engine name not found for: ", static_cast<int>(method)));
  }
  // Checking here, ahead of creation, lets IsRomanizerSupported see whether an engine is linked in
  // without building it.
  if (!TranslitModelRegistry::Global().IsRegistered(it->second)) {
    return absl::InvalidArgumentError(absl::StrCat("Transliteration model: '", it->second,
                                                   "' is not supported. Check if the library "
                                                   "is linked in."));
  }
  return it->second;
}

absl::Status UniformModel::Load() {
  // The name comes first so that an unsupported language is reported as such, before any trouble
  // with its path.
  LX_ASSIGN_OR_RETURN(const std::string name, GetEngineName());
  LX_ASSIGN_OR_RETURN(const std::string path, GetModelPath());
  LX_LOG(INFO) << "Resolved Model Path: " << path;
  std::unique_ptr<TranslitModelInterface> engine = TranslitModelRegistry::Global().Create(
      name, language_, TranslitModelConfig{path, resource_to_file_handle_map_}, rapid_response_,
      top_k_, service_);
  LX_RET_CHECK(engine) << absl::StrFormat("CreateByNameOrDie(%s, %s, %s, %d, %s) failed.",
                                          language_, src_script_, tgt_script_, top_k_, service_);
  // The engine is stored before it is loaded, so after a failed load it remains in engine_.
  // Callers must go by the returned status and not by the presence of an engine.
  engine_ = std::move(engine);
  if (absl::Status status = engine_->Load(); !status.ok()) {
    return LX_STATUS_BUILDER(status) << "Load() failed for <" << language_ << ", "
                                     << src_script_ << ", " << tgt_script_ << ">.";
  }
  return absl::OkStatus();
}

// Needs an earlier successful Load(): Instance() does not set engine_, and it is used here without
// a check.
std::string UniformModel::GetTransliteration(std::string_view text) const {
  return engine_->GetTransliteration(text);
}

std::vector<std::pair<std::string, float>> UniformModel::GetTopKTransliterations(
    std::string_view text) const {
  return engine_->GetTopKTransliterations(text);
}

// These are the builder's values after script reduction, not what was resolved from them, so a
// configured method prints as METHOD_UNSPECIFIED and a store path as an empty one.
std::string UniformModel::Info() const {
  return absl::StrFormat(
      "method='%s' lang='%s' src_script='%s' tgt_script='%s' service='%s' model_path='%s'",
      MethodType_Name(method_type_), language_, src_script_, tgt_script_, service_,
      model_path_);
}

bool UniformModel::IsRomanizerSupported(std::string_view language, std::string_view service) {
  // Success means that a method was found, that it maps to a name and that the name is registered.
  // Whether its model files are present is not examined.
  return ResolutionModel(language, service)->GetEngineName().ok();
}

bool UniformModel::RomanizerNeedsModelFiles(std::string_view language,
                                            std::string_view service) {
  const absl::StatusOr<std::string> name = ResolutionModel(language, service)->GetEngineName();
  // An engine other than the ICU one counts as needing files. An unresolved name gives false, so
  // ask IsRomanizerSupported first to tell the two apart.
  return name.ok() && *name != IcuEngineName();
}

}  // namespace translit::api

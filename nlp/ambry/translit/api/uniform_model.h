// The one model type that stands for every engine, and the builder that makes it.
//
// A UniformModel resolves, from its language, scripts and the service's configuration,
// the method, the engine's registered name, the model store and the model path; Load then
// creates the engine by name and loads it, and every call is forwarded to it.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_UNIFORM_MODEL_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_UNIFORM_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/registry.h"
#include "nlp/ambry/translit/api/config_reader.h"
#include "nlp/ambry/translit/api/translit_config.pb.h"
#include "nlp/ambry/translit/api/translit_model.h"
#include "quorrel/device/mt/embedded/file_handle.h"

namespace translit::api {

// Engines by registered name ("ICUTranslitModel", ...), filled during static
// initialisation. A creator gets language, config, rapid-response bytes, top_k and service
// and returns an unloaded engine.
using TranslitModelRegistry =
    lexora::Registry<TranslitModelInterface, std::string_view, const TranslitModelConfig&,
                     std::string_view, int32_t, std::string_view>;

inline constexpr char kEmbeddedModelRoot[] = "/memfile/translit/nlp/ambry/translit/api/models/";

class ModelBuilder;

// Created by ModelBuilder with its configuration read: the resolution queries work at once;
// forwarding needs Load. Read-only after Load; no locks.
class UniformModel : public TranslitModel {
 public:
  absl::StatusOr<MethodType> GetMethodType() const;
  absl::StatusOr<std::string> GetModelStore() const;
  absl::StatusOr<std::string> GetModelPath() const;
  absl::StatusOr<std::string> GetEngineName() const;

  // Creates the engine by name and loads it; a held engine is replaced.
  absl::Status Load() override;
  // REQUIRES: a successful Load.
  std::string GetTransliteration(std::string_view text) const override;
  std::vector<std::pair<std::string, float>> GetTopKTransliterations(
      std::string_view text) const override;
  // Describes the explicit inputs, not the resolved ones.
  std::string Info() const override;

  static bool IsRomanizerSupported(std::string_view language, std::string_view service);
  static bool RomanizerNeedsModelFiles(std::string_view language, std::string_view service);

  const std::string& language() const { return language_; }
  const std::string& src_script() const { return src_script_; }
  const std::string& tgt_script() const { return tgt_script_; }

 private:
  friend class ModelBuilder;
  UniformModel() = default;

  std::string language_;
  std::string src_script_;
  std::string tgt_script_;
  int32_t top_k_ = 1;
  std::string model_store_;
  std::string version_;
  MethodType method_type_ = METHOD_UNSPECIFIED;
  std::string model_path_;
  std::string service_;
  quorrel::device::mt::embedded::ModelFileMap resource_to_file_handle_map_;
  std::string rapid_response_;
  std::unique_ptr<TranslitModelInterface> engine_;
  ConfigReader config_reader_;
};

// Collects a model's inputs; every setter returns the builder so that calls chain.
class ModelBuilder {
 public:
  ModelBuilder& SetLanguage(std::string_view v) { language_ = v; return *this; }
  ModelBuilder& SetSrcScript(std::string_view v) { src_script_ = v; return *this; }
  ModelBuilder& SetTgtScript(std::string_view v) { tgt_script_ = v; return *this; }
  ModelBuilder& SetTopK(int32_t v) { top_k_ = v; return *this; }
  ModelBuilder& SetMethodType(MethodType v) { method_type_ = v; return *this; }
  ModelBuilder& SetModelStore(std::string_view v) { model_store_ = v; return *this; }
  ModelBuilder& SetVersion(std::string_view v) { version_ = v; return *this; }
  ModelBuilder& SetModelPath(std::string_view v) { model_path_ = v; return *this; }
  ModelBuilder& SetService(std::string_view v) { service_ = v; return *this; }
  ModelBuilder& SetResourceToFileHandle(const quorrel::device::mt::embedded::ModelFileMap& v) {
    resource_to_file_handle_map_ = v;
    return *this;
  }
  ModelBuilder& SetRapidResponse(std::string_view v) { rapid_response_ = v; return *this; }

  // An unloaded model with its configuration read. The embedded default configuration is
  // part of the program: failing to read it stops the process.
  std::unique_ptr<UniformModel> Instance() const;
  // Instance, then Load: only loaded models are handed out.
  absl::StatusOr<std::unique_ptr<TranslitModel>> Build() const;

 private:
  std::string language_;
  std::string src_script_;
  std::string tgt_script_;
  int32_t top_k_ = 1;
  MethodType method_type_ = METHOD_UNSPECIFIED;
  std::string model_store_;
  std::string version_;
  std::string model_path_;
  std::string service_;
  quorrel::device::mt::embedded::ModelFileMap resource_to_file_handle_map_;
  std::string rapid_response_;
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_UNIFORM_MODEL_H_

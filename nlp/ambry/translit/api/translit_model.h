// The two shapes of a transliteration model: TranslitModel is what callers hold,
// TranslitModelInterface is the base of every engine (FST, rule-based, input-method,
// Japanese). The base keeps the creation parameters, owns the optional rapid-response rule
// set and splits text into pieces, so that an engine supplies only ApplyModel and Load.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_TRANSLIT_MODEL_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_TRANSLIT_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/ambry/translit/api/rapid_response.h"
#include "quorrel/device/mt/embedded/file_handle.h"

namespace translit::api {

// Loaded once, then read-only: concurrent const calls are as safe as the engine's.
class TranslitModel {
 public:
  virtual ~TranslitModel() = default;
  virtual absl::Status Load() = 0;
  virtual std::string GetTransliteration(std::string_view text) const = 0;
  virtual std::vector<std::pair<std::string, float>> GetTopKTransliterations(
      std::string_view text) const = 0;
  virtual std::string Info() const = 0;
};

// What every engine is created with; the engine keeps its own copies.
struct TranslitModelConfig {
  std::string model_path;  // a model file or a directory; may be empty
  quorrel::device::mt::embedded::ModelFileMap resource_to_file_handle_map;
};

// The characters at which text is cut into pieces when an engine sees one piece at a time.
inline constexpr char kDelimiters[] = " \n";

class TranslitModelInterface : public TranslitModel {
 public:
  TranslitModelInterface(std::string_view language, const TranslitModelConfig& config,
                         std::string_view rapid_response, int32_t top_k,
                         std::string_view service, bool accepts_whole_text);

  // Parses the rapid-response rules when there are any; every engine's Load calls this
  // first and stops on its error.
  absl::Status Load() override;

  // An engine that takes whole texts and has no rules sees the text in one ApplyModel call;
  // otherwise the text is cut at kDelimiters (kept in place, empty pieces included) and
  // each piece goes to the rules, then to ApplyModel.
  std::string GetTransliteration(std::string_view text) const override;
  // One pair: GetTransliteration's result with score 0.
  std::vector<std::pair<std::string, float>> GetTopKTransliterations(
      std::string_view text) const override;
  std::string Info() const override;

  // One piece of text in, its transliteration out; never fails.
  virtual std::string ApplyModel(std::string_view text) const = 0;

  // True, with the target in *out, when a rule has exactly `text` as its source.
  bool ApplyRapidResponse(std::string_view text, std::string* out) const;
  std::string RapidResponseOrApplyModel(std::string_view text) const;

  // `model_path` itself when it is a file; else the file of that name inside it, which
  // must exist.
  absl::StatusOr<std::string> GetFilePath(std::string_view model_path,
                                          std::string_view file_name) const;

  const std::string& language() const { return language_; }
  const std::string& model_path() const { return model_path_; }
  const quorrel::device::mt::embedded::ModelFileMap& resource_to_file_handle_map() const {
    return resource_to_file_handle_map_;
  }
  int32_t top_k() const { return top_k_; }
  const std::string& service() const { return service_; }
  bool has_rules() const { return rules_ != nullptr; }

 private:
  std::string language_;
  std::string model_path_;
  quorrel::device::mt::embedded::ModelFileMap resource_to_file_handle_map_;
  std::string rapid_response_;
  int32_t top_k_;
  std::string service_;
  bool accepts_whole_text_;
  std::unique_ptr<TransliterateRapidResponse> rules_;  // null without rules
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_TRANSLIT_MODEL_H_

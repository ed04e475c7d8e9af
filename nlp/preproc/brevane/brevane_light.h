// Per-language-pair to-do lists of pre-processing operations, with one chain that owns the
// components those lists name. A pair is keyed by a normalised label
// "mttrain_srclang=<code>,mttrain_trglang=<code>".
//
// Complete when constructed; afterwards only the chain's counters change, so several
// threads may look up lists and run them at once.
#ifndef LEXORA_NLP_PREPROC_BREVANE_BREVANE_LIGHT_H_
#define LEXORA_NLP_PREPROC_BREVANE_BREVANE_LIGHT_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/preproc/brevane/brevane.pb.h"
#include "nlp/preproc/internal/extended_preprocessor.h"

namespace nlp {

inline constexpr char kDefaultConfig[] = "mttrain_srclang=und,mttrain_trglang=und";
inline constexpr char kDefaultLabel[] = "mttrain_srclang=und,mttrain_trglang=und";

using BrevaneVariables = std::map<std::string, std::string>;

class BrevaneLightUtilities {
 public:
  // "src:trg" to a normalised label; a missing code is "und".
  static std::string MakeLabel(std::string_view text);
  // Stops the program for a label without exactly two ","-separated fields.
  static std::string GetNormalizedConfig(std::string_view label);
  static std::string GetNormalizedConfig(std::string_view source, std::string_view target);
  static std::string GetNormalizedConfig(
      const std::pair<i18n::languages::Language, i18n::languages::Language>& pair);
  static std::pair<std::string, std::string> GetLanguageCodePair(std::string_view label);
  // "" -> "und", "ga" stays "ga", a language name -> its code, else the normalised code.
  static std::string GetNormalizedBcp47Code(std::string_view code);

  // "${name}" in the component specifications replaced by the variables' values.
  static ostrel_nn::BrevanePB RewriteBrevaneProto(const ostrel_nn::BrevanePB& configuration,
                                                  const BrevaneVariables& variables);
  static std::set<std::string> GetVariables(const ostrel_nn::BrevanePB& configuration);
  static bool HasVariables(const ostrel_nn::BrevanePB& configuration) {
    return !GetVariables(configuration).empty();
  }
};

class BrevaneLight {
 public:
  struct ToDo {
    std::string preproc_source_todo;
    std::string preproc_target_todo;
    std::map<std::string, std::string> multisource_source_todos;
    std::map<std::string, std::string> multisource_target_todos;
  };

  // Stops the program on a malformed configuration (labels, components).
  BrevaneLight(const ostrel_nn::BrevanePB& configuration, const BrevaneVariables& variables,
               bool use_shared_factory, ostrel_nn::BrevanePB* rewritten,
               std::weak_ptr<PreprocComponentFactory> factory);
  // Not supported here: stops the program.
  BrevaneLight(std::string_view path, const BrevaneVariables& variables,
               bool use_shared_factory, ostrel_nn::BrevanePB* rewritten);
  // The same, with every configuration fault as a status (INVALID_ARGUMENT, or the chain's
  // own failure) instead of a stop: for configurations that come from packages.
  static absl::StatusOr<std::unique_ptr<BrevaneLight>> Create(
      const ostrel_nn::BrevanePB& configuration, const BrevaneVariables& variables,
      bool use_shared_factory, ostrel_nn::BrevanePB* rewritten,
      std::weak_ptr<PreprocComponentFactory> factory);
  BrevaneLight(const BrevaneLight&) = delete;
  BrevaneLight& operator=(const BrevaneLight&) = delete;

  const ToDo& GetToDo(i18n::languages::Language source, i18n::languages::Language target) const;
  const ToDo& GetToDo(std::string_view source_code, std::string_view target_code) const;
  const ToDo& GetToDo(
      const std::pair<i18n::languages::Language, i18n::languages::Language>& pair) const;
  const ToDo& GetToDo(const std::pair<std::string, std::string>& pair) const;

  // *segments must be given and empty.
  absl::Status Preprocess(const ExtendedPreprocOptions& options, std::string_view todo,
                          std::string_view text, std::vector<Segment>* segments) const;
  absl::StatusOr<std::string> Preprocess(const ExtendedPreprocOptions& options,
                                         std::string_view todo, std::string_view text) const;
  absl::Status Preprocess(const ExtendedPreprocOptions& options, std::string_view todo,
                          std::vector<Segment>* segments) const;

  const std::string& GetVersion() const { return version_; }
  CounterMap ExtractAndClearCounters() const;

 private:
  BrevaneLight() = default;
  absl::Status Init(const ostrel_nn::BrevanePB& configuration, const BrevaneVariables& variables,
                    bool use_shared_factory, ostrel_nn::BrevanePB* rewritten,
                    std::weak_ptr<PreprocComponentFactory> factory);
  const ToDo& Find(const std::string& label) const;

  absl::flat_hash_map<std::string, ToDo> todos_;
  std::unique_ptr<ExtendedPreprocessor> preprocessor_;
  ToDo default_todo_;
  std::string version_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_BREVANE_BREVANE_LIGHT_H_

// The function factory of the transliteration pipeline, and its leaf functions.
//
// Leaf functions are found by name in FunctionRegistry: "translit_model" becomes
// "TranslitModelFunction" (underscores dropped, the next letter and the first upper-cased,
// "Function" appended). Exactly nine are registered: model transliteration, the two cache
// lookups, language-model rescoring, rule-file rewriting, lower-casing, spell-out, and
// the two conditions is-romanize and is-deromanize. None of the files they read is
// compiled into the program (models, rules, spell-out transducers, language models), so
// they load only where such files are provided.
//
// Thread safety: the registry is filled before main and only read afterwards; the
// functions' Apply, Modify and GetValue are const.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_PIPELINE_COMPONENT_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_PIPELINE_COMPONENT_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/registry.h"
#include "nlp/ambry/translit/api/pipeline/function.h"
#include "nlp/ambry/translit/api/pipeline/pipeline.pb.h"
#include "nlp/ambry/translit/api/pipeline/pipeline_builder.h"

namespace translit::api {

using FunctionRegistry = lexora::Registry<nlp_ambry::pipeline::Function,
                                          const nlp_ambry::pipeline::FunctionInitParams&>;

inline constexpr char kPipelineConfigDir[] = "/memfile/nlp/ambry/translit/api/pipeline/config";
inline constexpr char kFullModelDir[] = "/memfile/translit/nlp/ambry/translit/api/models/full";
inline constexpr char kSpelloutDir[] =
    "/memfile/third_party/varnaby/scripts/natural_translit/deromanization";

class PipelineComponent : public nlp_ambry::pipeline::FunctionFactory {
 public:
  // The service's graph, or the default graph when the service has none.
  absl::StatusOr<nlp_ambry::pipeline::ExecGraphDef> GetExecGraphDef(
      std::string_view service) const;
  // NOT_FOUND when no function is registered under the name's registry name.
  absl::StatusOr<std::unique_ptr<nlp_ambry::pipeline::Function>> CreateBaseFunction(
      std::string_view name, const nlp_ambry::pipeline::FunctionInitParams& params) const override;
  // For a name that is a locale tag: its language and scripts; service and top_k kept.
  nlp_ambry::pipeline::FunctionInitParams UpdateInitParams(
      std::string_view name, const nlp_ambry::pipeline::FunctionInitParams& params) const override;

  // "translit_model" -> "TranslitModelFunction".
  static std::string RegistryName(std::string_view name);
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_PIPELINE_COMPONENT_H_

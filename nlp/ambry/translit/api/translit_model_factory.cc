/*
 * Each creation call ends in a loaded model or an error, by one of two routes. The compact and
 * transducer models go through ModelBuilder, which resolves a single engine, while the composite
 * ones fetch a function graph for the service and run it from the root named by the locale tag.
 * Romanizer and Deromanizer differ only in which side of that tag is fixed to Latin. The support
 * queries pass straight to UniformModel and build no model of their own here.
 */
#include "nlp/ambry/translit/api/translit_model_factory.h"

#include <set>

#include "absl/strings/str_format.h"
#include "base/status.h"
#include "nlp/ambry/translit/api/locale_tag.h"
#include "nlp/ambry/translit/api/pipeline/pipeline.pb.h"
#include "nlp/ambry/translit/api/pipeline/pipeline_builder.h"
#include "nlp/ambry/translit/api/pipeline_component.h"
#include "nlp/ambry/translit/api/uniform_model.h"

namespace translit::api {
namespace {

using nlp_ambry::pipeline::FunctionInitParams;
using nlp_ambry::pipeline::IOMessage;

// The message's fields in text form, those that are set.
std::string PrintParams(const FunctionInitParams& p) {
  // A string that is empty or a top_k of 0 counts as unset and gets no line, so the text can be
  // empty altogether.
  std::string out;
  auto text = [&out](const char* name, const std::string& value) {
    if (!value.empty()) absl::StrAppendFormat(&out, "%s: \"%s\"\n", name, value);
  };
  text("service", p.service());
  text("language", p.language());
  text("src_script", p.src_script());
  text("tgt_script", p.tgt_script());
  if (p.top_k() != 0) absl::StrAppendFormat(&out, "top_k: %d\n", p.top_k());
  return out;
}

// A transliteration model that runs a function graph.
class CompositeModel : public TranslitModel {
 public:
  explicit CompositeModel(const FunctionInitParams& params) : params_(params) {}

  absl::Status Load() override {
    // The same component supplies the graph and then acts as the function factory that the builder
    // uses, so both must come from this one object. Shared ownership lets the builder take it
    // beyond this scope.
    auto factory = std::make_shared<const PipelineComponent>();
    LX_ASSIGN_OR_RETURN(const nlp_ambry::pipeline::ExecGraphDef graph,
                        factory->GetExecGraphDef(params_.service()));
    // The tag picks the entry point within the service's graph. It is made from params_, whose
    // scripts were already reduced by the factory method below.
    const std::string root =
        LocaleTagInfo::TranslitTag(params_.language(), params_.src_script(), params_.tgt_script());
    nlp_ambry::pipeline::PipelineBuilder builder;
    builder.SetGraphDef(graph).SetExecRoot(root).SetFunctionInitParams(params_).SetFunctionFactory(
        factory);
    LX_ASSIGN_OR_RETURN(root_, builder.Build({}));
    return absl::OkStatus();
  }

  std::string GetTransliteration(std::string_view text) const override {
    absl::StatusOr<IOMessage> out = Run(text);
    // A model that was not loaded, a graph that fails and a graph that returns no items all end
    // here, and the caller cannot tell them apart from text that needed no change.
    if (!out.ok() || out->items_size() == 0) return std::string(text);
    return out->items(0).str();
  }

  std::vector<std::pair<std::string, float>> GetTopKTransliterations(
      std::string_view text) const override {
    absl::StatusOr<IOMessage> out = Run(text);
    // The unchanged text counts as a full result with score 1, unlike the single result of
    // TranslitModelInterface, which carries 0.
    if (!out.ok() || out->items_size() == 0) return {{std::string(text), 1.0f}};
    std::vector<std::pair<std::string, float>> results;
    // Items keep the graph's order and number. Nothing is sorted or cut to top_k here; that limit
    // only travels in the parameters.
    for (const auto& item : out->items()) results.emplace_back(item.str(), item.score());
    return results;
  }

  std::string Info() const override {
    return absl::StrFormat("CompositeModel with FunctionInitParams=\n%s", PrintParams(params_));
  }

 private:
  absl::StatusOr<IOMessage> Run(std::string_view text) const {
    if (root_ == nullptr) return absl::FailedPreconditionError("The model is not loaded.");
    IOMessage in;
    in.add_items()->set_str(std::string(text));
    return root_->Apply(in);
  }

  FunctionInitParams params_;
  std::shared_ptr<nlp_ambry::pipeline::Function> root_;  // null until loaded
};

}  // namespace

bool TranslitModelFactory::IsRomanizerSupported(std::string_view language,
                                                std::string_view service) {
  return UniformModel::IsRomanizerSupported(language, service);
}

bool TranslitModelFactory::RomanizerNeedsModelFiles(std::string_view language,
                                                    std::string_view service) {
  return UniformModel::RomanizerNeedsModelFiles(language, service);
}

absl::StatusOr<std::unique_ptr<TranslitModel>> TranslitModelFactory::CompactRomanizer(
    std::string_view language, std::string_view service, std::string_view rules,
    std::string_view model_path,
    const quorrel::device::mt::embedded::ModelFileMap& resource_map) {
  // No method type is set, so the service's configuration chooses the engine, while the explicit
  // store overrides the configured one. The Latin target is still subject to the builder's script
  // reduction: for "ru" the model ends up with an empty tgt_script.
  return ModelBuilder()
      .SetLanguage(language)
      .SetTgtScript("Latn")
      .SetModelStore("compact")
      .SetModelPath(model_path)
      .SetResourceToFileHandle(resource_map)
      .SetService(service)
      .SetRapidResponse(rules)
      .Build();
}

absl::StatusOr<std::unique_ptr<TranslitModel>> TranslitModelFactory::FstModel(
    std::string_view model_path) {
  // With the method fixed the configuration is not asked for an engine, which is why no language
  // is needed. A non-empty model_path likewise skips the store lookup.
  return ModelBuilder().SetMethodType(METHOD_FST).SetModelPath(model_path).Build();
}

absl::StatusOr<std::unique_ptr<TranslitModel>> TranslitModelFactory::CompositeModel(
    std::string_view language, int top_k, std::string_view service, std::string_view src_script,
    std::string_view tgt_script) {
  FunctionInitParams params;
  params.set_language(LocaleTagInfo::LanguageOnly(language));
  // Both script calls take the language as it was passed in, not the shortened form stored above,
  // because a tag such as "hi_latn" carries its script inside the language.
  params.set_src_script(LocaleTagInfo::MinSrcScript(language, src_script));
  params.set_tgt_script(LocaleTagInfo::MinTgtScript(language, src_script, tgt_script));
  params.set_top_k(top_k);
  params.set_service(std::string(service));
  // The qualified name is required: inside this member function a plain CompositeModel would find
  // the static method, not the class.
  auto model = std::make_unique<translit::api::CompositeModel>(params);
  LX_RETURN_IF_ERROR(model->Load());
  return std::unique_ptr<TranslitModel>(std::move(model));
}

absl::StatusOr<std::unique_ptr<TranslitModel>> TranslitModelFactory::Romanizer(
    std::string_view language, int top_k, std::string_view service) {
  // The empty source script leaves that side to MinSrcScript, which works from the language.
  return CompositeModel(language, top_k, service, "", kScriptLatn);
}

absl::StatusOr<std::unique_ptr<TranslitModel>> TranslitModelFactory::Deromanizer(
    std::string_view language, int top_k, std::string_view service) {
  return CompositeModel(language, top_k, service, kScriptLatn, "");
}

}  // namespace translit::api

/*
 * Supplies the defaults that a step inherits and the ways to reach a factory. A step reads its
 * names from the specification attached to it, so one has to be attached before they are asked
 * for. Callers take a factory, create components in it and then look them up by name; a failed
 * lookup can come back as a status instead of a null pointer.
 */
#include "nlp/preproc/upp2/universal_preproc_component.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/strings.h"

DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::universal_preprocessor::UniversalPreprocComponent,
                                     "nlp::universal_preprocessor::UniversalPreprocComponent");

namespace nlp::universal_preprocessor {

absl::Status UniversalPreprocComponent::Initialize(std::string_view /*options*/) {
  return absl::OkStatus();
}

void UniversalPreprocComponent::Tokenize(i18n::languages::Language /*language*/,
                                         const std::list<Token>& /*tokens*/,
                                         const std::list<Token>::const_iterator& /*current*/,
                                         std::vector<Token>* /*new_tokens*/) const {
  // GetName itself needs an attached specification, so the message can name the step only after
  // SetSpec.
  LX_LOG(FATAL) << "You must provide an implementation for component " << GetName();
}

const std::string& UniversalPreprocComponent::GetName() const {
  LX_CHECK(spec_ != nullptr);
  return spec_->GetName();
}

const std::string& UniversalPreprocComponent::GetShortName() const {
  LX_CHECK(spec_ != nullptr);
  return spec_->GetShortName();
}

UniversalPreprocComponentFactory* UniversalPreprocComponentFactory::GetSingletonFactory() {
  return SingletonOf<UniversalPreprocComponentFactory>();
}

std::shared_ptr<UniversalPreprocComponentFactory>
UniversalPreprocComponentFactory::GetSharedFactory() {
  return SharedOf<UniversalPreprocComponentFactory>();
}

absl::StatusOr<const UniversalPreprocComponent*>
UniversalPreprocComponentFactory::GetComponentWithStatus(std::string_view name) const {
  // The error text, which joins the short names, is built only after a miss.
  if (const UniversalPreprocComponent* component = GetComponent(name); component != nullptr) {
    return component;
  }
  return absl::NotFoundError(
      absl::StrCat("Unable to get ", NLPComponentRegistrar<UniversalPreprocComponent>::kGroupName,
                   " for spec: '", lexora::AsAbsl(name), "' Existing short names: '",
                   absl::StrJoin(GetShortNames(), ","), "'."));
}

}  // namespace nlp::universal_preprocessor

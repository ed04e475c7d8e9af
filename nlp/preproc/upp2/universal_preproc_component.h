// The steps of the universal preprocessor and the factory that makes them.
//
// A step is a component derived from UniversalPreprocComponent, registered under its class
// name in the group "nlp::universal_preprocessor::UniversalPreprocComponent" and made from a
// specification "Class/short_name[:options]" by a UniversalPreprocComponentFactory. The
// factory owns its components; a step list names them by short name or full spec.
//
// The step contract (what the caller does with `new_tokens` of Tokenize):
//   - left empty: the step does not apply; the next step is tried on the same token;
//   - two or more tokens: the token is split into them; only their texts and fixed flags
//     count, and the texts add up to the token's text;
//   - exactly one token: the token is frozen (marked fixed) and no later step sees it.
//
// Thread safety: a step is initialised once and then only read, so Tokenize may run on
// many threads at once. The factory's operations may be called from any thread.
#ifndef LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_COMPONENT_H_
#define LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_COMPONENT_H_

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/components/component_spec.h"
#include "nlp/components/nlp_component_factory.h"
#include "nlp/components/nlp_component_registry.h"
#include "nlp/preproc/internal/universal_preprocessor_token.h"

namespace nlp::universal_preprocessor {

class UniversalPreprocComponent : public RegistrableNLPComponent {
 public:
  using SpecType = ComponentWorkerSpec;

  ~UniversalPreprocComponent() override = default;

  // Receives the option text of the specification (what follows its first ":", "" when
  // there is none). The base version accepts anything.
  virtual absl::Status Initialize(std::string_view options);

  // Rewrites `*current`, a token of `tokens` that is not fixed, by the contract above.
  // REQUIRES: new_tokens != nullptr and empty. The base version stops the process: every
  // registered class overrides it.
  virtual void Tokenize(i18n::languages::Language language, const std::list<Token>& tokens,
                        const std::list<Token>::const_iterator& current,
                        std::vector<Token>* new_tokens) const;

  // The class name and the short name of the specification.
  // REQUIRES: a specification was attached (the factory does so before Initialize).
  const std::string& GetName() const;
  const std::string& GetShortName() const;

  void SetSpec(std::unique_ptr<SpecType> spec) { spec_ = std::move(spec); }

 private:
  std::unique_ptr<SpecType> spec_;
};

class UniversalPreprocComponentFactory : public ComponentFactory<UniversalPreprocComponent> {
 public:
  // A process-wide factory, never destroyed.
  static UniversalPreprocComponentFactory* GetSingletonFactory();
  // The factory shared by everybody holding it at the same time; a fresh one after the
  // last holder let go.
  static std::shared_ptr<UniversalPreprocComponentFactory> GetSharedFactory();

  // GetComponent, or NOT_FOUND with a message that lists the known short names. A step
  // list comes from model data, so an unknown name is an error, never a stop.
  absl::StatusOr<const UniversalPreprocComponent*> GetComponentWithStatus(
      std::string_view name) const;
};

}  // namespace nlp::universal_preprocessor

DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::universal_preprocessor::UniversalPreprocComponent);

#endif  // LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_COMPONENT_H_

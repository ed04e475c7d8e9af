// Dummy component bases, one per registry group, each with registered dummy components.
#ifndef LEXORA_NLP_COMPONENTS_TEST_COMPONENTS_H_
#define LEXORA_NLP_COMPONENTS_TEST_COMPONENTS_H_

#include <string>

#include "nlp/components/nlp_component_registry.h"

namespace nlp::testing {

// Shared by the dummies of all groups, so a test holding only a RegistrableNLPComponent can cast
// to this one type and ask which dummy it has.
class DummyBase : public RegistrableNLPComponent {
 public:
  virtual std::string Describe() const = 0;
};

// These stay separate types though they add nothing: the typed registrar is chosen by base class,
// and each base stands for one group.
class DummyPreprocBase : public DummyBase {};
class DummyUniversalPreprocBase : public DummyBase {};
class DummyPostprocBase : public DummyBase {};
class DummyWordReorderingBase : public DummyBase {};
class DummyClientBase : public DummyBase {};

}  // namespace nlp::testing

DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::testing::DummyPreprocBase);
DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::testing::DummyUniversalPreprocBase);
DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::testing::DummyPostprocBase);
DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::testing::DummyWordReorderingBase);
DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::testing::DummyClientBase);

#endif  // LEXORA_NLP_COMPONENTS_TEST_COMPONENTS_H_

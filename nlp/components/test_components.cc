/*
 * Ties five dummy base classes to their registry groups and registers small components under them,
 * giving registry tests known keys to list and create. The group definitions stand at global scope
 * with fully qualified class names, while the components live in an unnamed namespace and are
 * reached through the registry.
 */
#include "nlp/components/test_components.h"

DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::testing::DummyPreprocBase, "nlp::PreprocComponent");
DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::testing::DummyUniversalPreprocBase,
                                     "nlp::universal_preprocessor::UniversalPreprocComponent");
DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::testing::DummyPostprocBase, "nlp::PostprocComponent");
DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::testing::DummyWordReorderingBase, "WordReordering");
DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::testing::DummyClientBase, "nlp::ComponentClient");

namespace nlp::testing {
namespace {

// `#cls` turns the class name into the text Describe returns, so a test can check which class a
// name created.
#define LX_DUMMY_COMPONENT(base, cls)                          \
  class cls : public base {                                    \
   public:                                                     \
    std::string Describe() const override { return #cls; }     \
  };                                                           \
  REGISTER_NLP_COMPONENT(base, cls)

// Registered in descending order: listing must still be ascending.
LX_DUMMY_COMPONENT(DummyPreprocBase, DummyPreprocZeta);
LX_DUMMY_COMPONENT(DummyPreprocBase, DummyPreprocAlpha);
LX_DUMMY_COMPONENT(DummyUniversalPreprocBase, DummyUniversalPreprocStep);
LX_DUMMY_COMPONENT(DummyPostprocBase, DummyPostprocessor);
LX_DUMMY_COMPONENT(DummyWordReorderingBase, DummyReordering);
LX_DUMMY_COMPONENT(DummyClientBase, DummyClient);

}  // namespace
}  // namespace nlp::testing

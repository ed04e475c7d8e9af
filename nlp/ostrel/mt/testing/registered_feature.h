// A phrase feature for tests, registered as "TestPhrase" / "TEST_PHRASE" by a static
// initialiser of an always-linked library. Its edges are TestEdge values, not chart edges.
#ifndef LEXORA_NLP_OSTREL_MT_TESTING_REGISTERED_FEATURE_H_
#define LEXORA_NLP_OSTREL_MT_TESTING_REGISTERED_FEATURE_H_

#include <string>

#include "nlp/ostrel/base/hybrid_vector.h"
#include "nlp/ostrel/mt/feature_function.h"

namespace ostrel_mt_testing {

using ostrel_mt::FeatureFunctionRegisterer;
using ostrel_mt::PhraseFeatureFunction;

struct TestEdge {
  ostrel_base::HybridVector ffs;  // the target phrase's feature values
};

class TestPhrase : public PhraseFeatureFunction {
 public:
  using PhraseFeatureFunction::PhraseFeatureFunction;
  std::string GetFFName() const override { return "TEST_PHRASE"; }

 protected:
  const ostrel_base::HybridVector& TargetFeatureValues(const void* edge) const override {
    return static_cast<const TestEdge*>(edge)->ffs;
  }
};

}  // namespace ostrel_mt_testing

#endif  // LEXORA_NLP_OSTREL_MT_TESTING_REGISTERED_FEATURE_H_

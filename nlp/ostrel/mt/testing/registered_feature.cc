/*
 * A namespace-scope constant enters TestPhrase's Create function in the feature registry before
 * main starts using it.
 */
#include "nlp/ostrel/mt/testing/registered_feature.h"

namespace ostrel_mt_testing {
namespace {

const ostrel::base::RegistererWrapper<FeatureFunctionRegisterer> kTestPhrase(
    "TestPhrase", "TEST_PHRASE", __FILE__, 0,
    &ostrel::base::ClassRegisterer<TestPhrase, FeatureFunctionRegisterer>::Create);

}  // namespace
}  // namespace ostrel_mt_testing

/*
 * Tests the feature function base class, the phrase feature and the registry that creates them by
 * alias. Stateful overrides GetFFScores and leaves Wait and the exposed state count to the base,
 * so the defaults show through it. TestPhrase stands for a registered phrase feature, whose score
 * must come from the dense values of a TestEdge at the offset set beforehand.
 */
#include "nlp/ostrel/mt/feature_function.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ostrel/mt/ff_settings.pb.h"
#include "nlp/ostrel/mt/testing/registered_feature.h"

namespace ostrel_mt {
namespace {

using ostrel_mt_testing::TestEdge;
using ostrel_mt_testing::TestPhrase;
using ::testing::ElementsAre;

// Keeps two state words and exposes them all, overriding only the count.
class Stateful : public FeatureFunction {
 public:
  using FeatureFunction::FeatureFunction;
  FFScores GetFFScores(const uint64_t* old_states, const void*, FFSpec_Mode,
                       uint64_t* new_states) const override {
    new_states[0] = old_states[0] + 1;
    new_states[1] = old_states[1];
    return FFScores{1.0f, 2.0f};
  }
  // Must match the two scores returned above: the default Score copies this many, and the base
  // class would answer 1.
  int GetValueSize() const override { return 2; }
  std::string GetFFName() const override { return "STATEFUL"; }
  int GetNumStates() const override { return 2; }
  int GetCategory() const override { return 0; }
  // Raises the flag so that a test can see the inherited Wait arrive here.
  void WaitForLookups(bool* exception) override { *exception = true; }
};

FFSpec_FF Spec(const std::string& name) {
  FFSpec_FF spec;
  spec.set_name(name);
  FFSpec_FF::Config* config = spec.add_config();
  config->set_label("mttrain_srclang=ENGLISH,mttrain_trglang=GERMAN");
  config->add_weights(0.5);
  config->MutableExtension(ff_offline_lm_spec)->set_ngram_order(3);
  return spec;
}

TEST(FeatureFunctionTest, CreatesARegisteredFeatureByAlias) {
  const FFSpec_FF spec = Spec("TEST_PHRASE");
  std::unique_ptr<FeatureFunction> ff = FeatureFunctionRegisterer::CreateByAlias("TEST_PHRASE", spec);
  ASSERT_NE(dynamic_cast<TestPhrase*>(ff.get()), nullptr);
  // Comparing the serialized bytes covers the label, the weights and the extension at once.
  EXPECT_EQ(ff->spec().SerializeAsString(), spec.SerializeAsString());
  EXPECT_EQ(ff->spec().config(0).GetExtension(ff_offline_lm_spec).ngram_order(), 3u);
  EXPECT_EQ(ff->GetFFName(), "TEST_PHRASE");
  // The registered name is not an alias.
  EXPECT_DEATH(FeatureFunctionRegisterer::CreateByAlias("TestPhrase", spec),
               "Undefined alias \"TestPhrase\"");
}

TEST(FeatureFunctionTest, ANameRegistersOnce) {
  // The alias is new, so the clash is on the name alone. The failed check ends a child process,
  // which leaves this process's registry as it was.
  EXPECT_DEATH(FeatureFunctionRegisterer(
                   "TestPhrase", "OTHER_ALIAS", 0,
                   &ostrel::base::ClassRegisterer<TestPhrase, FeatureFunctionRegisterer>::Create),
               "Check failed: r.second Object TestPhrase is defined in multiple files.");
}

TEST(FeatureFunctionTest, PhraseFeatureReadsItsDenseValue) {
  TestPhrase ff(Spec("TEST_PHRASE"));
  TestEdge edge;
  edge.ffs.dense() = {0, 2.5, 0};
  ff.set_value_offset(1);
  uint64_t states[1] = {7};
  // Offset 1 of {0, 2.5, 0} gives 2.5. The same array serves as old and new states, so a stray
  // state write would replace the 7.
  EXPECT_THAT(ff.GetFFScores(states, &edge, FFSpec::NORMAL, states), ElementsAre(2.5f));
  EXPECT_EQ(states[0], 7u);  // stateless
  EXPECT_EQ(ff.GetValueSize(), 1);
  EXPECT_EQ(ff.GetNumStates(), 0);
  EXPECT_EQ(ff.GetNumExposedStates(), 0);
  EXPECT_EQ(ff.GetCategory(), 0);
  EXPECT_FALSE(ff.HasBatchLookup());
  // An offset past the dense values is never read.
  ff.set_value_offset(3);
  // Offset 3 equals the number of dense values, the first position the range check refuses.
  EXPECT_DEATH(ff.GetFFScores(states, &edge, FFSpec::NORMAL, states), "value offset 3 of 3");
}

TEST(FeatureFunctionTest, BaseDefaults) {
  Stateful ff(Spec("STATEFUL"));
  EXPECT_EQ(ff.GetNumExposedStates(), 2);
  EXPECT_FALSE(ff.HasBatchLookup());
  EXPECT_EQ(ff.value_offset(), 0);
  bool exception = false;
  ff.Wait(&exception);  // waits for lookups
  EXPECT_TRUE(exception);
  uint64_t old_states[2] = {1, 9}, new_states[2] = {};
  // The null edge is fine because Stateful ignores it. The first state word goes from 1 to 2 and
  // the 9 is carried over.
  EXPECT_THAT(ff.GetFFScores(old_states, nullptr, FFSpec::BATCH, new_states), ElementsAre(1, 2));
  EXPECT_THAT(new_states, ElementsAre(2, 9));
}

}  // namespace
}  // namespace ostrel_mt

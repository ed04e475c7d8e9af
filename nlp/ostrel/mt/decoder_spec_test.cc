/*
 * Exercises lookup by parsed label and the constructor's fatal checks. Each death case spoils one
 * otherwise acceptable spec and matches the text of the failed condition, so rewording a check
 * breaks the test.
 */
#include "nlp/ostrel/mt/decoder_spec.h"

#include "gtest/gtest.h"
#include "nlp/ostrel/nlp/config.h"

namespace ostrel_mt {
namespace {

constexpr char kEnDe[] = "mttrain_srclang=ENGLISH,mttrain_trglang=GERMAN";
constexpr char kDeEn[] = "mttrain_srclang=GERMAN,mttrain_trglang=ENGLISH";

TEST(DecoderConfigsTest, FindsConfigurationsByLabel) {
  DecoderSpec spec;
  // With only the label set, this entry also shows that the default limits pass the checks.
  spec.add_config()->set_label(kEnDe);
  DecoderSpec_Config* monotone = spec.add_config();
  monotone->set_label(kDeEn);
  monotone->set_max_jump_width(0);  // a monotone search is allowed
  const DecoderConfigs configs(spec);
  const DecoderSpec_Config* found = configs.Find(ostrel_nlp::Config(kDeEn));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->max_jump_width(), 0);
  EXPECT_EQ(found, &configs.spec().config(1));  // points into the kept copy
  // Spelling the languages as en and de gives a key unequal to kEnDe's, so the lookup misses.
  EXPECT_EQ(configs.Find(ostrel_nlp::Config("mttrain_srclang=en,mttrain_trglang=de")), nullptr);
}

TEST(DecoderConfigsTest, LimitsAreChecked) {
  struct Case {
    void (*set)(DecoderSpec_Config*);
    // A regular expression matched against the death message, hence the escaped parentheses.
    const char* check;
  } cases[] = {
      {[](DecoderSpec_Config* c) { c->set_max_jump_width(-1); }, "0 <= config.max_jump_width\\(\\)"},
      {[](DecoderSpec_Config* c) { c->set_beamsize_cardinality(0); },
       "0 < config.beamsize_cardinality\\(\\)"},
      {[](DecoderSpec_Config* c) { c->set_beamsize_coverage(0); },
       "0 < config.beamsize_coverage\\(\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    DecoderSpec spec;
    DecoderSpec_Config* config = spec.add_config();
    config->set_label(kEnDe);
    c.set(config);
    EXPECT_DEATH(DecoderConfigs configs(spec), c.check);
  }
  // Both entries pass the limit checks; the second emplace finds its key taken and returns false.
  DecoderSpec twice;
  twice.add_config()->set_label(kEnDe);
  twice.add_config()->set_label(kEnDe);
  EXPECT_DEATH(DecoderConfigs configs(twice),
               "config_map_.emplace\\(Config\\(config.label\\(\\)\\), &config\\).second");
}

}  // namespace
}  // namespace ostrel_mt

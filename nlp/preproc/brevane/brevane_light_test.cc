/*
 * Tests label normalisation, variable substitution, list lookup and the reporting of configuration
 * faults. A small tagging component, registered at the end, stands in for real pre-processing: it
 * adds a fixed text to each token, so the output shows which components ran and in what order. The
 * fixture's Config supplies a German to English entry and a default entry, and single tests alter
 * a copy of it to provoke a fault.
 */
#include "nlp/preproc/brevane/brevane_light.h"

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/preproc_component.h"

namespace nlp {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using U = BrevaneLightUtilities;

// Appends its "tag" option to every token.
class PreprocTestTagger : public PreprocComponent {
 public:
  // The mode goes with the one operation this class overrides, Tokenize.
  PreprocTestTagger() { mode_ = PREPROC_TOKENIZE; }
  absl::Status Initialize(std::string_view options) override {
    // Takes what follows the first "=", so "tag=A" gives "A". Without "=", find returns npos, and
    // npos + 1 wraps to 0, which keeps the whole string.
    tag_ = std::string(options.substr(options.find('=') + 1));
    return absl::OkStatus();
  }
  absl::Status Tokenize(const ExtendedPreprocOptions&,
                        const std::vector<TokenizableSegment*>& segments) const override {
    for (TokenizableSegment* segment : segments) {
      for (int i = 0; i < segment->tokens_size(); ++i) {
        // Builds on the current surface, not the raw text, so the tags of successive components
        // add up.
        segment->SetTokenText(i, segment->surface(i) + tag_);
      }
    }
    return absl::OkStatus();
  }

 private:
  std::string tag_;
};

TEST(BrevaneLightUtilitiesTest, Labels) {
  EXPECT_EQ(U::MakeLabel("de:en"), "mttrain_srclang=de,mttrain_trglang=en");
  // The missing target is padded to an empty code and so becomes "und".
  EXPECT_EQ(U::MakeLabel("de"), "mttrain_srclang=de,mttrain_trglang=und");
  // Shows that key names are ignored, that "GA" is matched in any case, and that a language name
  // is turned into its code.
  EXPECT_EQ(U::GetNormalizedConfig("a=GA,b=German"), "mttrain_srclang=ga,mttrain_trglang=de");
  EXPECT_EQ(U::GetNormalizedConfig(""), kDefaultLabel);
  EXPECT_EQ(U::GetNormalizedConfig("mttrain_srclang=,mttrain_trglang="), kDefaultLabel);
  EXPECT_EQ(U::GetNormalizedConfig("", ""), kDefaultLabel);
  EXPECT_EQ(U::GetNormalizedConfig(std::make_pair(i18n::languages::GERMAN,
                                                  i18n::languages::ENGLISH)),
            "mttrain_srclang=de,mttrain_trglang=en");
  EXPECT_EQ(U::GetLanguageCodePair("mttrain_srclang=de,mttrain_trglang=en"),
            std::make_pair(std::string("de"), std::string("en")));
  // The text "de" has a single field. MakeLabel accepts the same text, since it splits at ":" and
  // pads.
  EXPECT_DEATH(U::GetNormalizedConfig("de"), "Could not parse label 'de'");
}

TEST(BrevaneLightUtilitiesTest, VariablesAreSubstitutedAndListed) {
  ostrel_nn::BrevanePB config;
  config.add_extended_preproc_components("PreprocTestTagger/t:tag=${lang}${other}");
  config.add_extended_preproc_components_src("PreprocTestTagger/s:tag=${lang}${src}");
  // The names come from a std::set and so in sorted order. "src" is absent because it occurs only
  // in the source list, which GetVariables does not read.
  EXPECT_THAT(U::GetVariables(config), ElementsAre("lang", "other"));
  EXPECT_TRUE(U::HasVariables(config));
  // Only "lang" has a value, so "${other}" and "${src}" must survive unchanged, while "${lang}" is
  // replaced in both lists.
  const ostrel_nn::BrevanePB rewritten = U::RewriteBrevaneProto(config, {{"lang", "de"}});
  EXPECT_EQ(rewritten.extended_preproc_components(0), "PreprocTestTagger/t:tag=de${other}");
  EXPECT_EQ(rewritten.extended_preproc_components_src(0), "PreprocTestTagger/s:tag=de${src}");
}

TEST(BrevaneLightUtilitiesTest, UnknownFieldsAndExtensionsSurviveARoundTrip) {
  ostrel_nn::BrevanePB config;
  config.set_version("1");
  // Field 200 (an extension number) as a varint, and field 50 as bytes.
  const std::string bytes = config.SerializeAsString() + std::string("\xc0\x0c\x05\x92\x03\x01x", 7);
  ostrel_nn::BrevanePB parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  // Compared byte for byte, so both extra fields must not only be kept but also be written after
  // the version in the order they were read.
  EXPECT_EQ(parsed.SerializeAsString(), bytes);
}

class BrevaneLightTest : public ::testing::Test {
 protected:
  // The specification reads as registered class, "/" and the short name used in lists, then the
  // options. Component a needs the variable x; b has a fixed tag.
  static ostrel_nn::BrevanePB Config() {
    ostrel_nn::BrevanePB config;
    config.add_extended_preproc_components("PreprocTestTagger/a:tag=${x}");
    config.add_extended_preproc_components("PreprocTestTagger/b:tag=B");
    ostrel_nn::BrevanePB_Config* de_en = config.add_configs();
    de_en->add_labels("mttrain_srclang=de,mttrain_trglang=en");
    de_en->add_preproc_source_todos("a");
    de_en->add_preproc_source_todos("b");
    de_en->add_preproc_target_todos("b");
    // Adds two multisource entries with the same input and output labels, so that the lookup test
    // can show that the first one, "a", is kept.
    for (const char* todo : {"a", "b"}) {
      ostrel_nn::BrevanePB_Config_Multisource* multi = de_en->add_multisource();
      multi->set_input_label("in");
      multi->set_output_label("out");
      multi->add_preproc_source_todos(todo);
    }
    ostrel_nn::BrevanePB_Config* fallback = config.add_configs();
    // Empty values normalise to "und" on both sides, which makes this the default entry despite
    // its odd key names.
    fallback->add_labels("x=,y=");
    fallback->add_preproc_source_todos("b");
    return config;
  }
};

TEST_F(BrevaneLightTest, LooksUpAndRunsThePairsLists) {
  ostrel_nn::BrevanePB rewritten;
  // The last argument is an empty weak pointer, so no component factory is handed in.
  const BrevaneLight light(Config(), {{"x", "A"}}, false, &rewritten, {});
  EXPECT_EQ(rewritten.extended_preproc_components(0), "PreprocTestTagger/a:tag=A");
  const BrevaneLight::ToDo& todo = light.GetToDo("de", "en");
  EXPECT_EQ(todo.preproc_source_todo, "a:b");
  EXPECT_EQ(todo.preproc_target_todo, "b");
  EXPECT_THAT(todo.multisource_source_todos, ElementsAre(::testing::Pair("in:out", "a")));
  // Compares addresses: codes and language enums must lead to the same stored entry, not merely to
  // equal lists.
  EXPECT_EQ(&light.GetToDo(i18n::languages::GERMAN, i18n::languages::ENGLISH), &todo);
  EXPECT_EQ(light.GetToDo("fr", "en").preproc_source_todo, "b");  // the default entry
  EXPECT_EQ(light.GetVersion(), "0.0");

  const ExtendedPreprocOptions options(i18n::languages::GERMAN, "de");
  // The list "a:b" runs a with tag "A" and then b with tag "B", so "x" becomes "xA" and then
  // "xAB". The reverse order would give "xBA".
  EXPECT_THAT(light.Preprocess(options, todo.preproc_source_todo, "x y"),
              lexora::testing::IsOkAndHolds("xAB yAB"));
  // One segment is enough to break the rule that the output vector starts empty.
  std::vector<Segment> segments(1);
  EXPECT_THAT(light.Preprocess(options, "a", "x", &segments),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "segments cannot be null and must be empty"));
  // A null pointer converts directly to the vector pointer, while a string view would need a
  // user-defined conversion, so this picks the overload that works on segments in place.
  EXPECT_THAT(light.Preprocess(options, "a", nullptr),
              StatusIs(absl::StatusCode::kInvalidArgument, "segments cannot be null"));
}

TEST_F(BrevaneLightTest, ConfigurationFaults) {
  ostrel_nn::BrevanePB one_field = Config();
  // Added to an entry whose first label is valid, so the fault must be found while going through
  // the later labels.
  one_field.mutable_configs(0)->add_labels("de");
  EXPECT_THAT(BrevaneLight::Create(one_field, {}, false, nullptr, {}).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Two fields are required. For monolingual text set both languages to "
                       "the same."));
  ostrel_nn::BrevanePB twice = Config();
  // Normalises to the label the first entry already holds, though the two texts differ.
  twice.mutable_configs(1)->add_labels("a=de,b=English");
  EXPECT_THAT(BrevaneLight::Create(twice, {}, false, nullptr, {}).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       ::testing::HasSubstr("Failed to add todo for config: a=de,b=English")));
  // The constructor runs the same Init as Create, but its check turns the status into a stop of
  // the program.
  EXPECT_DEATH(BrevaneLight(twice, {}, false, nullptr, {}), "duplicate/conflicting");
  ostrel_nn::BrevanePB version;
  // An empty but set version must come back as it is, not as "0.0". The configuration has no
  // components or entries, which is accepted too.
  version.set_version("");
  EXPECT_EQ(BrevaneLight(version, {}, false, nullptr, {}).GetVersion(), "");
  EXPECT_DEATH(BrevaneLight("x.pb", {}, false, nullptr), "Reading from files is not supported");
}

}  // namespace
}  // namespace nlp

namespace nlp {
// Registration lets the chain find the class by the name written in the specifications above. It
// works on the unnamed namespace's class because it stands in the same source file.
REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocTestTagger);
}  // namespace nlp

/*
 * The tests build the component through the factory from a specification that carries a serialized
 * German test model, run it on in-memory segments and look at the outcome from two sides. Rendered
 * text shows the replacement in use, while the annotations show each value recorded for a token.
 * Creation and running are checked apart: bad specifications have to fail in the factory, and a
 * bad request option only when segments are run.
 */
#include "nlp/preproc/internal/preproc_decompounder.h"

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/morphology/compound_splitting/compound_test_model.h"
#include "nlp/preproc/internal/preproc_components_test_util.h"

namespace nlp {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Segments;

// The size in front of the colon marks where the raw model bytes end, since options may follow
// them directly and the bytes themselves may hold a colon. For the bytes "abc" this gives
// "model_spec=#BINDATA#3:abc".
std::string ModelSpec(const std::string& bytes) {
  return "model_spec=#BINDATA#" + std::to_string(bytes.size()) + ":" + bytes;
}

// The extra text is appended straight after the model bytes, so it must bring its own leading
// colon, as in ":speed=1".
std::string Spec(const std::string& extra = "") {
  return "PreprocDecompounder/decomp_src:" + ModelSpec(testing::GermanModel().SerializeAsString()) +
         extra;
}

// Built on the first call and never freed, so the tests can share one constant object without
// caring about destruction order at exit.
const ExtendedPreprocOptions& German() {
  static const auto* options = new ExtendedPreprocOptions(i18n::languages::GERMAN, "de");
  return *options;
}

// The replacement values recorded for token j, in order.
std::vector<std::string> Replacements(Segment& segment, int j) {
  // A token without a surface replacement gives an empty vector. One annotation may add several
  // values, one for each label.
  std::vector<std::string> out;
  for (const TokenAnnotation& annotation : segment.tokens(j).annotations()) {
    if (annotation.type() != TokenAnnotation::SURFACE_REPLACEMENT) continue;
    for (const auto& label : annotation.labels()) out.push_back(label.string_value());
  }
  return out;
}

TEST(PreprocDecompounderTest, SplitsCompoundTokensIntoTheirSurface) {
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> component = factory.CreateComponent(Spec());
  ASSERT_TRUE(component.ok()) << component.status();
  EXPECT_EQ((*component)->GetMode(), PREPROC_ANNOTATE);
  Segments segments({"Das Arbeitszimmer Haust\xC3\xBCr"});
  ASSERT_TRUE(testing::Run(**component, German(), &segments).ok());
  // The token keeps its own surface and only the rendering shows the split. Without suffix
  // annotations the linking "s" is gone from the first part: "Arbeit Zimmer".
  EXPECT_THAT(segments.Surfaces(), ElementsAre("Das", "Arbeitszimmer", "Haust\xC3\xBCr"));
  EXPECT_THAT(segments.Rendered(), ElementsAre("Das", "Arbeit Zimmer", "Haus T\xC3\xBCr"));
  EXPECT_THAT(Replacements(segments.segment(0), 0), ::testing::IsEmpty());
}

TEST(PreprocDecompounderTest, SuffixAnnotationsTagTheParts) {
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> component =
      factory.CreateComponent(Spec(":use_suffix_annotations"));
  ASSERT_TRUE(component.ok()) << component.status();
  Segments segments({"Arbeitszimmer vorqqqq Zimmer"});
  ASSERT_TRUE(testing::Run(**component, German(), &segments).ok());
  // The plain parts come first and the tagged ones second, and ElementsAre fixes that order. Here
  // the first part keeps its linking "s", unlike in the rendering test above.
  EXPECT_THAT(Replacements(segments.segment(0), 0),
              ElementsAre("Arbeits Zimmer", "Arbeits~~POS=TRUNC Zimmer~~POS=HEADCOMP"));
  EXPECT_THAT(Replacements(segments.segment(0), 1),
              ElementsAre("vor qqqq", "vor~~POS=TRUNC qqqq~~POS=HEADCOMP"));
  // A word that is not split gets no replacement at all, rather than one equal to itself.
  EXPECT_THAT(Replacements(segments.segment(0), 2), ::testing::IsEmpty());
}

TEST(PreprocDecompounderTest, LanguagesAndTheRequestOptionGateTheSplitting) {
  // A row splits only if the language is activated, the model covers it and the request does not
  // turn morphology off. "aLl" shows that case is ignored.
  const struct {
    std::string extra;
    std::string request;
    i18n::languages::Language language;
    std::string expected;
  } cases[] = {
      {"", "", i18n::languages::GERMAN, "Haus T\xC3\xBCr"},
      {":activate_languages=aLl", "", i18n::languages::GERMAN, "Haus T\xC3\xBCr"},
      {":activate_languages=en", "", i18n::languages::GERMAN, "Haust\xC3\xBCr"},
      {":activate_languages=en,de", "", i18n::languages::GERMAN, "Haus T\xC3\xBCr"},
      {":activate_languages=de:activate_languages=ALL", "", i18n::languages::ENGLISH,
       "Haust\xC3\xBCr"},  // activated, but the model has no English
      {"", "use_morphology=false", i18n::languages::GERMAN, "Haust\xC3\xBCr"},
      {"", "use_morphology=yes", i18n::languages::GERMAN, "Haus T\xC3\xBCr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra + " " + c.request);
    PreprocComponentFactory factory;
    absl::StatusOr<PreprocComponent*> component = factory.CreateComponent(Spec(c.extra));
    ASSERT_TRUE(component.ok()) << component.status();
    ExtendedPreprocOptions options(c.language, "x");
    options.AddOptions(c.request);
    Segments segments({"Haust\xC3\xBCr"});
    ASSERT_TRUE(testing::Run(**component, options, &segments).ok());
    EXPECT_THAT(segments.Rendered(), ElementsAre(c.expected));
  }
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> component = factory.CreateComponent(Spec());
  ASSERT_TRUE(component.ok());
  ExtendedPreprocOptions options(i18n::languages::GERMAN, "de");
  // The component was created without error, so the bad value has to come back from the run
  // itself.
  options.AddOptions("use_morphology=maybe");
  Segments segments({"Haust\xC3\xBCr"});
  EXPECT_THAT(testing::Run(**component, options, &segments),
              StatusIs(absl::StatusCode::kInvalidArgument, "Could not parse 'maybe'"));
}

TEST(PreprocDecompounderTest, RefusesBadSpecifications) {
  // Adding the German vocabulary to a model that already has it makes the duplicate that must be
  // refused.
  CompoundVocabularies twice = testing::GermanModel();
  *twice.add_vocabularies() = testing::GermanVocabulary();
  const struct {
    std::string spec;
    std::string message;
  } cases[] = {
      {"PreprocDecompounder:" + ModelSpec("\xFF\xFF garbage"),
       "Could not parse compound vocabulary protobuf"},
      {"PreprocDecompounder:" + ModelSpec(twice.SerializeAsString()), "given twice"},
      {"PreprocDecompounder:use_suffix_annotations=1", "model_spec"},
      {Spec(":speed=1"), "Unknown option \"speed\""},
      {Spec(":activate_languages=xx1"), "Unknown language 'xx1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    PreprocComponentFactory factory;
    EXPECT_THAT(factory.CreateComponent(c.spec),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
  }
}

}  // namespace
}  // namespace nlp

/*
 * Exercises the SentencePiece component end to end, with small unigram and BPE models that are
 * trained once and shared between tests. Components are built through the factory from option
 * strings and run over Segments, and the tests compare surfaces, byte ranges, logs and status
 * messages. Where the output must be repeatable, calls pass Inference(), since a default call may
 * sample. When the SentencePiece library is not available, the tests are skipped.
 */
#include "nlp/preproc/internal/preproc_spm.h"

#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/strings.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/package_model_path.h"
#include "nlp/preproc/internal/preproc_components_test_util.h"
#include "nlp/spm/spm_testing.h"

namespace nlp {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Segments;

// UTF-8 for U+2581, which SentencePiece puts in place of a space and which so marks the start of a
// word.
constexpr char kBow[] = "\xE2\x96\x81";

class PreprocSentencePieceModelTest : public ::testing::Test {
 protected:
  // Without the library the pointers stay null, and SetUp skips before it would dereference them.
  // The error text of the training is not looked at here; SetUp checks for an empty model instead.
  static void SetUpTestSuite() {
    std::string error;
    if (!lexora::spm::Available(&error)) return;
    unigram_ = new std::string(
        lexora::spm::testing::TrainModel("unigram", 60, lexora::spm::testing::TestCorpus(), &error));
    bpe_ = new std::string(
        lexora::spm::testing::TrainModel("bpe", 60, lexora::spm::testing::TestCorpus(), &error));
  }
  static void TearDownTestSuite() {
    delete unigram_;
    delete bpe_;
    unigram_ = bpe_ = nullptr;
  }
  void SetUp() override {
    std::string error;
    if (!lexora::spm::Available(&error)) GTEST_SKIP() << error;
    ASSERT_FALSE(unigram_->empty());
    ASSERT_FALSE(bpe_->empty());
  }

  // The number after #BINDATA# is the length of the base32 text, not of the model bytes.
  static std::string Serialized(const std::string& model) {
    const std::string base32 = lexora::Base32Encode(model);
    return "serialized_model=#BINDATA#" + std::to_string(base32.size()) + ":" + base32;
  }
  // The counter gives each component of a test its own instance name: spm1, spm2 and so on. The
  // tests do not delete the pointer they get back, and they use it while factory_ is alive.
  absl::StatusOr<PreprocComponent*> Make(const std::string& options) {
    return factory_.CreateComponent("PreprocSentencePieceModel/spm" +
                                    std::to_string(++count_) + ":" + options);
  }

  static ExtendedPreprocOptions Inference() {
    ExtendedPreprocOptions options;
    options.inference_mode = true;
    return options;
  }

  static std::string* unigram_;
  static std::string* bpe_;
  PreprocComponentFactory factory_;
  int count_ = 0;
};

std::string* PreprocSentencePieceModelTest::unigram_ = nullptr;
std::string* PreprocSentencePieceModelTest::bpe_ = nullptr;

TEST_F(PreprocSentencePieceModelTest, TokenizeAlignsPiecesToTheirTokens) {
  absl::StatusOr<PreprocComponent*> spm = Make("mode=tokenize:" + Serialized(*unigram_));
  ASSERT_TRUE(spm.ok()) << spm.status();
  // Joined, the two tokens take 11 bytes: "hello" ends at 5, the space at 6 and "world" at 11.
  Segments segments({"hello world"});
  ASSERT_TRUE((*spm)->Tokenize(Inference(), segments.tokenizable()).ok());
  const std::vector<std::string> pieces = segments.Surfaces();
  ASSERT_GE(pieces.size(), 2u);
  // Pieces ending at or before offset 5 belong to "hello"; the next begins with U+2581.
  std::string first, second;
  bool in_second = false;
  for (int j = 0; j < segments.segment(0).tokens_size(); ++j) {
    const auto [begin, end] = PreprocUtilities::GetByteOffsets(segments.segment(0).tokens(j));
    // Once set, in_second stays set. A piece ending at 5 counts for "hello" and one ending at 6 or
    // later for "world", the same boundary that GenerateAlignedSPM uses.
    if (end > 5) in_second = true;
    (in_second ? second : first) += pieces[j];
    if (j > 0) {
      EXPECT_EQ(begin, PreprocUtilities::GetByteOffsets(segments.segment(0).tokens(j - 1)).second);
    }
  }
  EXPECT_EQ(first, std::string(kBow) + "hello");
  EXPECT_EQ(second, std::string(kBow) + "world");
  EXPECT_EQ(PreprocUtilities::GetByteOffsets(segments.segment(0).tokens(pieces.size() - 1)).second,
            11);

  // A token that yields no piece of its own disappears.
  Segments blank({"hello x world"});
  // The middle token becomes a lone space, so the joined text has three spaces between the words
  // and the ends are 5, 7 and 13. The extra spaces must add nothing: put together, the pieces
  // equal those of "hello world".
  blank.tokenizable()[0]->SetTokenText(1, " ");
  ASSERT_TRUE((*spm)->Tokenize(Inference(), blank.tokenizable()).ok());
  EXPECT_THAT(blank.Surfaces(), Not(Contains(" ")));
  EXPECT_EQ(absl::StrJoin(blank.Surfaces(), ""), first + second);
}

TEST_F(PreprocSentencePieceModelTest, AnnotateEncodesRunsBetweenMetaTokens) {
  absl::StatusOr<PreprocComponent*> spm = Make(Serialized(*bpe_));
  ASSERT_TRUE(spm.ok()) << spm.status();
  Segments segments({"hello world"});
  // The meta token lands between the words and splits the segment into two runs, token 0 and token
  // 2.
  segments.tokenizable()[0]->InsertMetaToken(1, "<2fr>");
  ASSERT_TRUE((*spm)->Annotate(Inference(), segments.annotatable()).ok());
  const std::vector<std::string> rendered = segments.Rendered();
  ASSERT_EQ(rendered.size(), 3u);
  EXPECT_EQ(rendered[1], "<2fr>");
  // Each side is encoded alone, so both start a word.
  EXPECT_TRUE(rendered[0].starts_with(kBow)) << rendered[0];
  EXPECT_TRUE(rendered[2].starts_with(kBow)) << rendered[2];
  // Surfaces() still gives the original words, while Rendered() gave the pieces: Annotate does not
  // replace the tokens as Tokenize does.
  EXPECT_THAT(segments.Surfaces(), ElementsAre("hello", "<2fr>", "world"));
}

// Pairs both model types with both kinds of setting. A setting that fits the model makes training
// calls vary; one that does not is dropped with a warning and leaves alpha at 0. A null warning
// means that the regularization warning must be absent.
TEST_F(PreprocSentencePieceModelTest, SamplesOnlyOutsideInference) {
  struct Case {
    const char* name;
    const std::string* model;
    std::string options;
    bool samples;
    float alpha;
    const char* warning;
  } cases[] = {
      {"unigram regularization", unigram_, "regularization_alpha=0.1:regularization_l=-1", true,
       0.1f, nullptr},
      {"bpe dropout", bpe_, "bpe_dropout=0.1", true, 0.1f, nullptr},
      {"unigram with bpe dropout", unigram_, "bpe_dropout=0.1", false, 0.0f,
       "BPE Dropout rate was specified for a non-BPE model. This parameter is being ignored."},
      {"bpe with regularization", bpe_, "regularization_alpha=0.5", false, 0.0f,
       "Regularization was configured for a non-unigram model which does not support "
       "regularization. These parameters are being ignored."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture must exist before Make, because Initialize logs the warnings.
    lexora::testing::ScopedLogCapture logs;
    absl::StatusOr<PreprocComponent*> made = Make(c.options + ":" + Serialized(*c.model));
    ASSERT_TRUE(made.ok()) << made.status();
    const auto* spm = static_cast<const PreprocSentencePieceModel*>(*made);
    // In the BPE dropout case the expected 0.1 comes from bpe_dropout, which Initialize stores as
    // alpha.
    EXPECT_FLOAT_EQ(spm->regularization_alpha(), c.alpha);
    if (c.warning != nullptr) {
      EXPECT_THAT(logs.messages(), Contains(c.warning));
    } else {
      EXPECT_THAT(logs.messages(), Not(Contains(HasSubstr("Regularization was configured"))));
    }
    std::set<std::string> training, inference;
    // Separate sampled calls can give the same segmentation by chance, so 40 rounds are gathered
    // in sets. Inference must leave exactly one distinct result; training must leave more than one
    // just where sampling applies.
    for (int i = 0; i < 40; ++i) {
      for (bool infer : {false, true}) {
        Segments segments({"the colour of the deep blue sea"});
        ASSERT_TRUE(spm->Annotate(infer ? Inference() : ExtendedPreprocOptions(),
                                  segments.annotatable())
                        .ok());
        (infer ? inference : training).insert(absl::StrJoin(segments.Rendered(), "|"));
      }
    }
    EXPECT_EQ(inference.size(), 1u);
    EXPECT_EQ(training.size() > 1, c.samples);
  }
}

TEST_F(PreprocSentencePieceModelTest, ModelPathsStayInsideThePackage) {
  lexora::testing::TempDir dir;
  dir.WriteFile("pkg/spm/src.model", *unigram_);
  {
    // Model paths are resolved against the directory of this scope, so it must be open when Make
    // runs.
    ScopedPackageDirectory package(dir.Path("pkg"));
    absl::StatusOr<PreprocComponent*> spm = Make("strict=true:model=spm/src.model");
    ASSERT_TRUE(spm.ok()) << spm.status();
    EXPECT_TRUE(static_cast<const PreprocSentencePieceModel*>(*spm)->has_processor());
    // This path and the next lead to the very file that loaded above; it is their form that is
    // refused. Neither call sets strict, so a bad path is an error in lenient mode too.
    EXPECT_THAT(Make("model=" + dir.Path("pkg/spm/src.model")),
                StatusIs(absl::StatusCode::kInvalidArgument,
                         HasSubstr("Model path must be relative to the package directory")));
    EXPECT_THAT(Make("model=spm/../../pkg/spm/src.model"),
                StatusIs(absl::StatusCode::kInvalidArgument,
                         HasSubstr("Model path must not leave the package directory")));
  }
  // An unloadable model: an error only with `strict`.
  ScopedPackageDirectory package(dir.Path("pkg"));
  absl::StatusOr<PreprocComponent*> lenient = Make("model=missing.model");
  ASSERT_TRUE(lenient.ok());
  EXPECT_FALSE(static_cast<const PreprocSentencePieceModel*>(*lenient)->has_processor());
  // The message quotes the path as the option gave it, not the resolved one.
  EXPECT_THAT(Make("strict=1:model=missing.model"),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("Could not load `missing.model', status: ")));
}

TEST_F(PreprocSentencePieceModelTest, PassThroughAndConfigurationErrors) {
  // Without a model the component passes through, unless a call is strict.
  absl::StatusOr<PreprocComponent*> none = Make("mode=tokenize");
  ASSERT_TRUE(none.ok());
  Segments segments({"hello"});
  EXPECT_TRUE((*none)->Tokenize(Inference(), segments.tokenizable()).ok());
  EXPECT_THAT(segments.Surfaces(), ElementsAre("hello"));
  // The component was created without error, yet it refuses this call, since Ready looks at the
  // options of the call.
  ExtendedPreprocOptions strict_call = Inference();
  strict_call.strict_mode = true;
  EXPECT_THAT((*none)->Tokenize(strict_call, segments.tokenizable()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("This component operates in strict mode but has no model.")));
  {
    lexora::testing::ScopedLogCapture logs;
    EXPECT_TRUE(Make("model=${SPM_SRC}").ok());
    EXPECT_THAT(logs.messages(),
                Contains("Unsatisfied variable in SPM file: '${SPM_SRC}'. This component has no "
                         "SPM. Making this a pass-through component."));
  }

  // The range cases carry a real model because Initialize checks ranges after loading. Malformed
  // values and unknown keys fail while the options are read, before a model is looked for, so
  // those cases need none.
  struct Case {
    std::string options;
    std::string message;
  } cases[] = {
      {"model=a.model:" + Serialized(*unigram_),
       "Model path and serialized model need to be defined exclusively."},
      {"strict=true", "This component requires a loadable sentence piecemodel."},
      {"strict=true:model=${SPM_SRC}",
       "This component requires a loadable SPM but SPM file has an unsatisfied variable: "
       "'${SPM_SRC}'. "},
      {"regularization_l=0:" + Serialized(*unigram_),
       "regularization_alpha must be in range [0, 1]. regularization_l must be >= 1, or "
       "negative to indicate infinity."},
      {"bpe_dropout=1.5:" + Serialized(*bpe_), "BPE Dropout rate must be in range [0, 1]."},
      {"mode=split", "Unsupported mode: split"},
      {"serialized_model=AB1C", "Could not decode serialized_model from base32: AB1C"},
      {"regularization_alpha=x", "Could not parse float value 'x'"},
      {"regularization_l=1.5", "Could not parse int value '1.5'"},
      {"strict=sure", "Could not parse boolean 'sure'"},
      {"vocab=1", "Unknown option 'vocab'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(Make(c.options), StatusIs(absl::StatusCode::kInvalidArgument, c.message));
  }
  // A corrupt serialized model: a pass-through without `strict`, an error with it.
  EXPECT_TRUE(Make(Serialized("corrupt")).ok());
  // These bytes survive the base32 round trip but are no model, so the error comes from loading,
  // not from decoding as with AB1C above.
  EXPECT_THAT(Make("strict=true:" + Serialized("corrupt")),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("Could not load `")));
}

}  // namespace
}  // namespace nlp

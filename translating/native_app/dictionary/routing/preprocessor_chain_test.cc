// A package's pre-processing chain, built from the registered components of the fixed
// component list as the loader makes it, and run as the decoders run it.
#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/strings.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/components/component_utilities.h"
#include "nlp/glossight/decoder/offline_decoder_base.h"
#include "nlp/preproc/internal/preproc_component.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "nlp/preproc/wpm/wpm_test_model.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"
#include "translating/native_app/dictionary/routing/dictionary_manager.h"
#include "translating/native_app/dictionary/routing/merged_dictionary.h"
#include "translating/native_app/dictionary/routing/sentence_routing.h"
#include "translating/native_app/dictionary/state/merged_dict_fakes_test_util.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
namespace service = ::translating::offline::service;
using ::testing::AllOf;
using ::testing::HasSubstr;

// The mark that opens a word in word-piece text; a piece without it continues the word before.
constexpr char kBow[] = "\xE2\x96\x81";
// The "ä" takes two bytes in UTF-8, so byte offsets after it run one ahead of character counts,
// which the offset checks make visible.
constexpr char kClockSentence[] = "Der Zug fährt um 10:30 Uhr ab.";

// "▁" and "▅" and the letters of "hello", with merges that make "▁hello" one piece.
std::string HelloWordPieceModel() {
  // Each merge names a left piece, a right piece and the result. For "▁hello": 1 and 3 give 20
  // "▁h", 4 and 5 give 21 "el", 20 and 21 give 22 "▁hel", 5 and 6 give 23 "lo", and 22 and 23 give
  // 24 "▁hello".
  return nlp::testing::MakeModel(
             {{kBow, 1}, {"\xE2\x96\x85", 2}, {"h", 3}, {"e", 4}, {"l", 5}, {"o", 6}},
             {{std::string(kBow) + "h", 20}, {"el", 21}, {std::string(kBow) + "hel", 22},
              {"lo", 23}, {std::string(kBow) + "hello", 24}},
             {{1, 3, 20}, {4, 5, 21}, {20, 21, 22}, {5, 6, 23}, {22, 23, 24}})
      .SerializeAsString();
}

// Looks at the chain from inside the load: the routes factory receives the finished state, runs
// the chain there and stores what it gave in the fixture's fields, which the tests read after
// LoadDictionary returns.
class PreprocessorChainTest : public ::testing::Test {
 protected:
  // Installs the recording factory before any test body runs, so every load in these tests takes
  // its engines from it.
  PreprocessorChainTest() : scoped_(&factory_) {}

  // A de -> en package; with a word-piece model, also the blobs of the older neural model.
  service::DictSpec WritePackage(const std::string& wpm_model = "") {
    const std::string stem = "de_en/merged_dict_de_en_25";
    // All three files are required, as the spec has no package 5, and each is given the same
    // encoding and one word per language.
    for (const char* suffix : {"_both.bin", "_from_de.bin", "_update.bin"}) {
      dw::DictFileBuilder builder("de", "en");
      builder.AddEncoding(testing::ToyLatinEncoding());
      builder.AddWords(kSegSharedWordsLangA, 2, {"ja"});
      builder.AddWords(kSegSharedWordsLangB, 2, {"yes"});
      // The model blobs go into one file only. The graph and vocabularies can be plain words
      // because the recording factory stands in for the decoder that would read them; the
      // word-piece model is the one blob the chain really parses.
      if (!wpm_model.empty() && std::string(suffix) == "_both.bin") {
        nlp::NMTDecoderOptions options;
        options.set_num_lstms(1);
        builder.AddBlob(kSegNMTDecOptionsLangA, options.SerializeAsString());
        builder.AddBlob(kSegNMTGraphLangA, "graph");
        builder.AddBlob(kSegSrcWPMModelLangA, wpm_model);
        builder.AddBlob(kSegSrcWPMVocabLangA, "src vocab");
        builder.AddBlob(kSegTrgWPMVocabLangA, "trg vocab");
      }
      builder.AddEnd();
      tmp_.WriteFile(stem + suffix, builder.Finish());
    }
    service::DictSpec spec;
    spec.set_source_language("de");
    spec.set_target_language("en");
    spec.set_dictionary_dir(tmp_.Path("de_en"));
    return spec;
  }

  // Runs the to-do list of each (todo, text) on the freshly loaded chain, in English.
  RoutesFactory Factory(std::vector<std::pair<std::string, std::string>> runs) {
    // Captures the fixture by pointer and the runs by value. The manager must therefore not
    // outlive the fixture, which holds as each test keeps its manager as a local. Results are
    // appended, so a second load would add them again.
    return [this, runs](const MergedDictState& state) {
      has_preprocessor_ = state.preprocessor != nullptr;
      if (has_preprocessor_) {
        nlp::ExtendedPreprocOptions options(i18n::languages::GERMAN);
        std::vector<nlp::Segment> segments;
        // Runs the chain directly here, because OfflineDecoderBase::Preprocess below returns only
        // joined text and would lose the tokens' byte offsets.
        chain_status_ = state.preprocessor->PreprocessUsingText(options, "upp_noseg",
                                                                kClockSentence, &segments);
        for (const nlp::Segment& segment : segments) {
          for (const nlp::Token& token : segment.tokens()) {
            const auto [begin, end] = nlp::PreprocUtilities::GetByteOffsets(token);
            chain_tokens_.push_back(absl::StrCat(token.raw(), "[", begin, ",", end, ")"));
          }
        }
        for (const auto& [todo, text] : runs) {
          preprocessed_.push_back(OfflineDecoderBase::Preprocess(
              state.preprocessor.get(), i18n::languages::ENGLISH, todo, text));
        }
      }
      // Still hands back the ordinary routes, so the package loads just as it would without a
      // custom factory.
      return MakeStateRoutes(state);
    };
  }

  // Keeps lines of severity error and above, so that warnings and information lines do not disturb
  // the expectations.
  static std::vector<std::string> ErrorLines(const lexora::testing::ScopedLogCapture& logs) {
    std::vector<std::string> errors;
    for (const auto& line : logs.lines()) {
      if (line.severity >= lexora::LogSeverity::kError) errors.push_back(line.message);
    }
    return errors;
  }

  // Declared before scoped_, which holds its address: members are destroyed in reverse order, so
  // the factory is uninstalled before it goes away.
  testing::RecordingComponentFactory factory_;
  ScopedComponentFactory scoped_;
  lexora::testing::TempDir tmp_;
  bool has_preprocessor_ = false;
  std::vector<std::string> preprocessed_;
  absl::Status chain_status_;
  std::vector<std::string> chain_tokens_;
};

// Runs several to-do lists on one loaded chain; the results come back in the order of the runs,
// which is the order the expectation lists them in.
TEST_F(PreprocessorChainTest, TheLoadedChainRunsTheFixedComponents) {
  const service::DictSpec spec = WritePackage();
  DictionaryManager manager(Factory({{"b2a:lc:add_period30", "The colour."},
                                     {"b2a:lc:add_period30", "The COLOUR"},
                                     {"upp:lc", "Hallo Welt"},
                                     {"upp_noseg", kClockSentence},
                                     {"upp_charseg", "Wie geht's?"}}));
  // Started before the load because the chain is both built and run inside LoadDictionary, and so
  // are its error lines.
  lexora::testing::ScopedLogCapture logs;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  ASSERT_TRUE(has_preprocessor_);
  // The spelling list has bare words only, so "colour." stays, and it ends in punctuation;
  // a short sentence without it gets the word-piece period.
  EXPECT_THAT(preprocessed_,
              ::testing::ElementsAre("the colour.", "the color \xE2\x96\x81.", "hallo welt",
                                     "Der Zug fährt um 10:30 Uhr ab .", "Wie geht 's ?"));
  // The universal preprocessor's entries are real: the time stays whole, the full stop is
  // cut off, and every token keeps its bytes in the sentence.
  ASSERT_TRUE(chain_status_.ok()) << chain_status_;
  // "fährt" starts at byte 8 and has five letters but six bytes, so it ends at 14, and "um"
  // follows the space at 15. The full stop starts at 30, exactly where "ab" ends, because the
  // sentence has no space there.
  EXPECT_THAT(chain_tokens_, ::testing::ElementsAre("Der[0,3)", "Zug[4,7)", "fährt[8,14)",
                                                    "um[15,17)", "10:30[18,23)", "Uhr[24,27)",
                                                    "ab[28,30)", ".[30,31)"));
  // The charseg list names a step this build does not have: skipped with one error line.
  EXPECT_THAT(ErrorLines(logs), ::testing::Each(HasSubstr("for spec: 'char_segment'")));
}

// The five merges of the test model must reduce "hello" to the single piece "▁hello", which shows
// that the chain uses the model from the package.
TEST_F(PreprocessorChainTest, TheWordPieceEntryBuildsFromThePackagesModel) {
  const service::DictSpec spec = WritePackage(HelloWordPieceModel());
  DictionaryManager manager(Factory({{"wpm", "hello"}}));
  lexora::testing::ScopedLogCapture logs;
  ASSERT_EQ(manager.LoadDictionary(spec), kDictOk);
  ASSERT_TRUE(has_preprocessor_);
  EXPECT_THAT(preprocessed_, ::testing::ElementsAre(std::string(kBow) + "hello"));
  // The recorded call shows that the older model's blobs also led the load to create its decoder.
  EXPECT_THAT(factory_.calls, ::testing::Contains("CreateLegacyNmtDecoder"));
  EXPECT_THAT(ErrorLines(logs), ::testing::IsEmpty());
}

// An unreadable word-piece model must fail the whole load, not leave a package without its chain.
// The cross-check fails before the routes factory would be called, so the factory gets no runs.
TEST_F(PreprocessorChainTest, ACorruptWordPieceModelFailsTheLoad) {
  const service::DictSpec spec = WritePackage("not a model");
  DictionaryManager manager(Factory({}));
  lexora::testing::ScopedLogCapture logs;
  EXPECT_EQ(manager.LoadDictionary(spec), kDictErrBadData);
  // The load logs further error lines on the way out, so the test looks for one line that names
  // both the component and the step that failed.
  EXPECT_THAT(ErrorLines(logs),
              ::testing::Contains(AllOf(HasSubstr("FAIL LoadedDict pre-processor: "),
                                        HasSubstr("PreprocWordPieceModelMobile/wpm"),
                                        HasSubstr("wpm_->LoadFromPbStr(model_pb_str)"))));
}

// Pieces are glued together until one with the mark opens a new word: "▁he" and "llo" become
// "hello", then "▁world" starts the next word.
TEST(UndoWPMSegmentTest, JoinsWordPiecesIntoWords) {
  EXPECT_EQ(OfflineDecoderBase::UndoWPMSegment("\xE2\x96\x81he llo \xE2\x96\x81world"),
            "hello world");
  // The list form, with a first piece that lacks the mark: it still opens the text, and only the
  // mark on "▁x" brings a space.
  const std::vector<std::string> pieces = {"llo", "\xE2\x96\x81x"};
  EXPECT_EQ(OfflineDecoderBase::UndoWPMSegment(pieces), "llo x");
}

}  // namespace
}  // namespace translating::native_app::mergeddict

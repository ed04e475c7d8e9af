/*
 * Checks the word-piece processor against the hand-made fixture model, whose ids are known
 * constants. The fixture tests load it from memory and cover both conversions, including empty
 * words, unknown pieces and stray end-of-sentence ids. The load tests build their own processors
 * and break one input at a time, to pin down which status each failure gives and that a failed
 * load leaves the processor unusable.
 */
#include "translating/offline/prepostprocessor/wpm_processor.h"

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/offline/prepostprocessor/testing.h"

namespace translating::offline::prepostprocessor {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace testing;  // NOLINT: the fixture's ids

class WpmProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(wpm_.Load(WordPieceParams(), WordPieceFiles()), IsOk()); }

  struct Encoded {
    std::vector<int32_t> ids;
    std::vector<int32_t> word_starts;
  };
  // Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value; after a
  // failure the test goes on with whatever was filled in.
  Encoded Encode(const std::vector<std::string>& tokens) {
    Encoded out;
    EXPECT_THAT(wpm_.ConvertTokensToSequence(tokens, &out.ids, &out.word_starts), IsOk());
    return out;
  }

  WpmProcessor wpm_;
};

// "hello" takes indexes 0 and 1 and "world" takes 2 to 4, so the starts are 0 and 2; the end of
// sentence at index 5 gets no start of its own.
TEST_F(WpmProcessorTest, WordsBecomePieceIdsWithWordStartsAndTheEndOfSentence) {
  const Encoded e = Encode({"hello", "world"});
  EXPECT_THAT(e.ids, ElementsAre(kHelId, kLoId, kWoId, kRId, kLdId, kEosId));
  EXPECT_THAT(e.word_starts, ElementsAre(0, 2));
  std::vector<int32_t> ids;
  ASSERT_THAT(wpm_.ConvertTokensToSequence({"haus"}, &ids, nullptr), IsOk());
  EXPECT_THAT(ids, ElementsAre(kHausId, kEosId));
  // No tokens still give a complete sequence, the end of sentence alone.
  EXPECT_THAT(Encode({}).ids, ElementsAre(kEosId));
}

// In the case with a marker between words, "haus" fills index 0, the marker records start 1
// without adding an id, and "hello" then starts at 1 as well. Two equal starts in a row mean that
// the earlier word is empty.
TEST_F(WpmProcessorTest, SentenceMarkersAndWhiteSpaceAreRemovedAndEmptyWordsTakeNoIds) {
  struct Case {
    const char* name;
    std::vector<std::string> tokens;
    std::vector<int32_t> ids;
    std::vector<int32_t> word_starts;
  } cases[] = {
      {"markers around a word", {"<s>haus</s>"}, {kHausId, kEosId}, {0}},
      {"blanks around a word", {" \thaus "}, {kHausId, kEosId}, {0}},
      // A marker alone leaves an empty word: no ids, but a start, so that the starts stay
      // parallel to the tokens (the word covers no columns of the attention).
      {"markers alone", {"<s>", "haus", "</s>"}, {kHausId, kEosId}, {0, 0, 1}},
      {"a marker between words",
       {"haus", "</s>", "hello"},
       {kHausId, kHelId, kLoId, kEosId},
       {0, 1, 1}},
      {"an empty token", {""}, {kEosId}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = Encode(c.tokens);
    EXPECT_THAT(e.ids, ElementsAreArray(c.ids));
    EXPECT_THAT(e.word_starts, ElementsAreArray(c.word_starts));
  }
}

TEST_F(WpmProcessorTest, LowercasingIsANormalisationStep) {
  // Capitals are not in the model: they reach it as unknown characters ("▁" and the
  // joined run, neither in the vocabulary).
  EXPECT_THAT(Encode({"HAUS"}).ids, ElementsAre(kUnkId, kUnkId, kEosId));
  // A second processor is needed because the normalisation steps are taken from the parameters at
  // load time.
  WpmProcessor lower;
  quorrel::device::ops::WpmProcessorParams params = WordPieceParams();
  // NONE comes first to show that the whole list is searched and that a later LOWERCASE still
  // counts.
  params.add_normalization_steps(quorrel::device::ops::WpmProcessorParams::NONE);
  params.add_normalization_steps(quorrel::device::ops::WpmProcessorParams::LOWERCASE);
  ASSERT_THAT(lower.Load(params, WordPieceFiles()), IsOk());
  std::vector<int32_t> ids;
  // "HAUS" now reaches its single piece, and "Hello" gives the same ids as "hello".
  ASSERT_THAT(lower.ConvertTokensToSequence({"HAUS", "Hello"}, &ids, nullptr), IsOk());
  EXPECT_THAT(ids, ElementsAre(kHausId, kHelId, kLoId, kEosId));
}

// Starts are positions in the id list, skipped ids included. In the case with two end-of-sentence
// ids, "haus" sits at index 1, and "ld" at index 3 joins it across the skipped id because it
// carries no word-start mark.
TEST_F(WpmProcessorTest, IdsBecomeWordsAtWordStartMarks) {
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    std::vector<std::string> words;
    std::vector<int32_t> word_starts;
  } cases[] = {
      {"marked, bare, marked, end", {kHelId, kLoId, kWoId, kEosId}, {"hello", "wo"}, {0, 2}},
      {"a bare first piece starts a word", {kLoId, kLoId, kHausId}, {"lolo", "haus"}, {0, 2}},
      {"the end of sentence anywhere is skipped",
       {kEosId, kHausId, kEosId, kLdId},
       {"hausld"},
       {1}},
      {"an id outside the vocabulary is an empty piece", {kHausId, 99, kRId}, {"hausr"}, {0}},
      {"only the end of sentence", {kEosId}, {}, {}},
      {"the unknown piece", {kHausId, kUnkId}, {"haus<unk>"}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs begin with leftover values, so a conversion that appended without clearing
    // would fail in every case.
    std::vector<std::string> words = {"stale"};
    std::vector<int32_t> word_starts = {7};
    ASSERT_THAT(wpm_.ConvertSequenceToTokens(c.ids, &words, &word_starts), IsOk());
    EXPECT_THAT(words, ElementsAreArray(c.words));
    EXPECT_THAT(word_starts, ElementsAreArray(c.word_starts));
  }
}

TEST(WpmProcessorLoadTest, MissingOrBrokenFilesAreStatuses) {
  using quorrel::device::mt::embedded::InMemoryFileHandle;
  WpmProcessor wpm;
  std::vector<int32_t> ids;
  // Converting before any load is refused.
  EXPECT_THAT(wpm.ConvertTokensToSequence({"haus"}, &ids, nullptr),
              StatusIs(absl::StatusCode::kFailedPrecondition));

  auto files = WordPieceFiles();
  // One file is removed at a time, and the expected message names the one that is missing.
  files.erase("wpm.model");
  EXPECT_THAT(
      wpm.Load(WordPieceParams(), files),
      StatusIs(absl::StatusCode::kNotFound, "Failed to find file handle for the file: wpm.model"));
  files = WordPieceFiles();
  files.erase("wpm.vocab");
  EXPECT_THAT(
      wpm.Load(WordPieceParams(), files),
      StatusIs(absl::StatusCode::kNotFound, "Failed to find file handle for the file: wpm.vocab"));
  files = WordPieceFiles();
  // The handle is present but its bytes do not parse, which gives a different status from a
  // missing file.
  files["wpm.model"] = InMemoryFileHandle::Create("\xff\xff not a model");
  EXPECT_THAT(
      wpm.Load(WordPieceParams(), files),
      StatusIs(absl::StatusCode::kInvalidArgument, "Failed to initialize WPM from memory region."));
  files = WordPieceFiles();
  // Here the model parses and the vocabulary does not, so the load fails at its last step. The
  // vocabulary's own status code comes through unchanged, and the check below shows that the
  // parsed model was not kept.
  files["wpm.vocab"] = InMemoryFileHandle::Create("<s>\n</s>\n");
  EXPECT_THAT(wpm.Load(WordPieceParams(), files), StatusIs(absl::StatusCode::kDataLoss));
  // A failed load leaves nothing usable behind.
  EXPECT_THAT(wpm.ConvertTokensToSequence({"haus"}, &ids, nullptr),
              StatusIs(absl::StatusCode::kFailedPrecondition));
}

// The good files are loaded first, which shows that the later failures come from the changed names
// and not from the directory.
TEST(WpmProcessorLoadTest, TheDirectoryFormReadsFilesInsideTheDirectoryOnly) {
  lexora::testing::TempDir dir;
  dir.WriteFile("wpm.model", WordPieceModelBytes());
  dir.WriteFile("wpm.vocab", VocabText());
  dir.WriteFile("bad.model", "\xff\xff not a model");
  WpmProcessor wpm;
  ASSERT_THAT(wpm.Load(WordPieceParams(), dir.path()), IsOk());
  std::vector<int32_t> ids;
  ASSERT_THAT(wpm.ConvertTokensToSequence({"haus"}, &ids, nullptr), IsOk());
  EXPECT_THAT(ids, ElementsAre(kHausId, kEosId));

  quorrel::device::ops::WpmProcessorParams params = WordPieceParams();
  params.set_model_file("bad.model");
  // Unlike the in-memory form, this message carries the full path of the file.
  EXPECT_THAT(wpm.Load(params, dir.path()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Failed to initialize WPM from file: " + dir.Path("bad.model")));
  params.set_model_file("missing.model");
  // No particular code is expected, since the status comes from the file read.
  EXPECT_FALSE(wpm.Load(params, dir.path()).ok());
  // The last name goes down one level and then up two, so it ends outside the directory although
  // it does not begin with a parent step.
  for (const char* name : {"../wpm.model", "/etc/passwd", "a/../../wpm.model"}) {
    SCOPED_TRACE(name);
    params.set_model_file(name);
    EXPECT_THAT(wpm.Load(params, dir.path()), StatusIs(absl::StatusCode::kInvalidArgument));
  }
  // The parameters are reset so that the model name is valid again and the refusal can only come
  // from the vocabulary name.
  params = WordPieceParams();
  params.set_vocab_file("../wpm.vocab");
  EXPECT_THAT(wpm.Load(params, dir.path()), StatusIs(absl::StatusCode::kInvalidArgument));
}

}  // namespace
}  // namespace translating::offline::prepostprocessor

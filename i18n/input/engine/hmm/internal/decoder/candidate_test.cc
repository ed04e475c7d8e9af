/*
 * Checks how a candidate derives its score, type, flags and priority from the decoding states
 * behind it. State candidates read one state, while Viterbi candidates summarise a path vector,
 * either one filled beforehand or one that grows path by path. Many tests add paths one at a time
 * and look again after each, because a new path can raise, lower or clear what the earlier ones
 * established. The states are named locals or arguments of the test, since paths and candidates
 * hold only pointers to them.
 */
#include "i18n/input/engine/hmm/internal/decoder/candidate.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/testing/field_state_decoder.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using proto::CandidateStatus;

// Shared by all states of the tests; it has static storage duration, so it outlives every state
// that points to it.
const FieldStateDecoder kDecoder;

// The decoder data fields carry what the candidate reads back: the type in the first, the primary
// data source in the second and the mask of data sources in the third.
DecodingState MakeState(uint16_t flags, int type = CandidateStatus::STATE, int source = 0,
                        int32_t mask = 0) {
  DecodingState state;
  state.state_decoder = &kDecoder;
  state.flags = flags;
  state.decoder_data1 = static_cast<uint32_t>(type);
  state.decoder_data2 = static_cast<uint32_t>(source);
  state.decoder_data3 = mask;
  return state;
}

lib::viterbi::Path<DecodingState> PathOf(std::vector<const DecodingState*> states) {
  lib::viterbi::Path<DecodingState> path;
  path.states = std::move(states);
  return path;
}

// The lowest float and the largest integer are neutral starting values: whatever real score or
// path length comes first replaces them. A candidate without a path counts as out of vocabulary,
// as no known word backs it.
TEST(CandidateTest, DefaultAndEmptyViterbiCandidatesWaitForAPath) {
  const Candidate empty;
  EXPECT_EQ(empty.type(), CandidateStatus::VITERBI);
  EXPECT_EQ(empty.ranking_score(), std::numeric_limits<float>::lowest());
  EXPECT_EQ(empty.min_path_length(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(empty.GetFingerprint(), 0u);
  EXPECT_EQ(empty.GetStartVertexIndex(), 0);
  EXPECT_TRUE(empty.IsOOVCandidate());

  ScoredStatePathVector paths;
  Candidate on_vector(&paths);
  EXPECT_EQ(on_vector.ranking_score(), std::numeric_limits<float>::lowest());
  EXPECT_EQ(on_vector.min_path_length(), std::numeric_limits<int32_t>::max());
  const DecodingState state = MakeState(Candidate::kKnownWordState, CandidateStatus::STATE, 0, 0x4);
  // One state added directly counts as a path of length 1, so it supplies the data sources and,
  // being a known word, ends the out-of-vocabulary status.
  on_vector.AddDecodingState(state);
  EXPECT_EQ(on_vector.min_path_length(), 1);
  EXPECT_EQ(on_vector.data_sources(), 0x4u);
  EXPECT_TRUE(on_vector.single_known_word());
  EXPECT_FALSE(on_vector.IsOOVCandidate());
}

TEST(CandidateTest, StateCandidateTakesScoresAndFlagsFromItsState) {
  DecodingState state = MakeState(Candidate::kCorrectedState | Candidate::kEmojiState |
                                      Candidate::kEmojiAnnotatableState,
                                  CandidateStatus::AUTO_COMPLETION, 3, 0x12);
  state.ranking_score = -4;
  state.extra_score = 1.5;
  state.start_vertex = 2;
  state.end_vertex = 5;
  state.state_id = 0x1234567800000009ULL;
  const Candidate c(CandidateStatus::AUTO_COMPLETION, &state);
  // The extra score is added to the ranking score: -4 + 1.5 = -2.5.
  EXPECT_FLOAT_EQ(c.ranking_score(), -2.5);
  EXPECT_EQ(c.data_sources(), 0x12u);
  EXPECT_EQ(c.min_path_length(), 1);
  EXPECT_TRUE(c.corrected());
  EXPECT_FALSE(c.single_known_word());
  EXPECT_TRUE(c.emoji_annotatable());
  // The emoji flag changes only the type reported here; the stored type below remains the
  // completion it was built with.
  EXPECT_EQ(c.GetCandidateType(), CandidateStatus::EMODJI_CANDIDATE);
  EXPECT_EQ(c.type(), CandidateStatus::AUTO_COMPLETION);
  EXPECT_EQ(c.GetDecodingState(), &state);
  EXPECT_EQ(c.GetStatePaths(), nullptr);
  EXPECT_EQ(c.GetStartVertexIndex(), 2);
  EXPECT_EQ(c.GetActualEndVertexIndex(false), 5);
  // A completion's actual end lies one vertex after its stored end when the caller asks for it, so
  // 5 becomes 6.
  EXPECT_EQ(c.GetActualEndVertexIndex(true), 6);
  // Only the low 32 bits of the state id are kept, so the upper half, 0x12345678, disappears.
  EXPECT_EQ(c.GetFingerprint(), 9u);
  EXPECT_EQ(c.GetPrimaryDataSource(), 3);
  // The state lacks the known-word flag, so having a single state is not enough to be in the
  // vocabulary.
  EXPECT_TRUE(c.IsOOVCandidate());
}

TEST(CandidateTest, ViterbiCandidateOnFilledVector) {
  DecodingState a = MakeState(Candidate::kKnownWordState, CandidateStatus::STATE, 0, 0x1);
  DecodingState b = MakeState(0, CandidateStatus::STATE, 0, 0x2);
  DecodingState c = MakeState(0, CandidateStatus::STATE, 0, 0x8);
  a.extra_score = 1;
  b.extra_score = 3;
  a.start_vertex = 0;
  a.end_vertex = 1;
  b.end_vertex = 3;
  ScoredStatePathVector paths;
  // The paths are in the vector before the candidate exists, so its constructor has to summarise
  // them itself instead of relying on later additions.
  paths.AddStatePath({&a, &b}, -6);
  paths.AddStatePath({&c}, -7);
  const Candidate candidate(&paths);
  EXPECT_FLOAT_EQ(candidate.ranking_score(), -4);  // -6 plus the first path's mean extra 2
  // The shortest path decides, which is the second one with its single state, although the score
  // and the vertices come from the first.
  EXPECT_EQ(candidate.min_path_length(), 1);
  EXPECT_EQ(candidate.data_sources(), 0x8u);  // single-state paths only
  // The known word is part of a two-state path and the only single-state path holds an unknown
  // one, so there is no single known word.
  EXPECT_FALSE(candidate.single_known_word());
  EXPECT_EQ(candidate.GetStartVertexIndex(), 0);
  EXPECT_EQ(candidate.GetEndVertexIndex(), 3);
  EXPECT_EQ(candidate.GetStatePaths(), &paths);
  EXPECT_EQ(candidate.GetDecodingState(), nullptr);
}

TEST(CandidateTest, PathsRecomputeTheType) {
  const DecodingState confident = MakeState(Candidate::kConfidentState);
  const DecodingState plain = MakeState(0);
  const DecodingState completion = MakeState(Candidate::kConfidentState, CandidateStatus::AUTO_COMPLETION);

  ScoredStatePathVector paths;
  Candidate c(&paths);
  c.AddViterbiStatePath(PathOf({&confident}), -1, /*confident=*/true);
  EXPECT_EQ(c.type(), CandidateStatus::CONFIDENT_TOKEN_PATH_VITERBI_CANDIDATE);
  EXPECT_TRUE(c.confident_path());
  // The confident type brings 4096, and 256 is added because the path has no correction,
  // completion or initial expansion.
  EXPECT_EQ(c.GetPriority(), 4096 + 256);
  // A later non-confident path loses the confident type.
  c.AddViterbiStatePath(PathOf({&plain, &plain}), -2, /*confident=*/false);
  // The type follows the newest path, but confident_path remembers that some path was confident,
  // and the score remains the best so far, -1 rather than -2.
  EXPECT_EQ(c.type(), CandidateStatus::VITERBI);
  EXPECT_TRUE(c.confident_path());
  EXPECT_FLOAT_EQ(c.ranking_score(), -1);

  ScoredStatePathVector completion_paths;
  Candidate d(&completion_paths);
  // A completion in the path outweighs the confident argument when the type is chosen. In both
  // calls on this candidate confident_path comes out opposite to the argument, so the argument
  // alone does not decide it.
  d.AddViterbiStatePath(PathOf({&plain, &completion}), -3, /*confident=*/true);
  EXPECT_EQ(d.type(), CandidateStatus::VITERBI_AUTO_COMPLETION);
  EXPECT_FALSE(d.confident_path());
  d.AddViterbiStatePath(PathOf({&confident}), -5, /*confident=*/false);
  EXPECT_EQ(d.type(), CandidateStatus::VITERBI);
  EXPECT_TRUE(d.confident_path());
  // The length falls from 2 to 1 with the shorter path, even though that path scores worse.
  EXPECT_EQ(d.min_path_length(), 1);
}

TEST(CandidateTest, CorrectedOnlyWhileEveryPathHoldsACorrection) {
  const DecodingState corrected = MakeState(Candidate::kCorrectedState);
  const DecodingState plain = MakeState(0);
  ScoredStatePathVector paths;
  Candidate c(&paths);
  // One corrected state is enough to make its path corrected. The candidate then loses the 256
  // points, and gets them back once a path without a correction offers a clean reading.
  c.AddViterbiStatePath(PathOf({&plain, &corrected}), -1, false);
  EXPECT_TRUE(c.corrected());
  EXPECT_EQ(c.GetPriority(), 0);
  c.AddViterbiStatePath(PathOf({&plain}), -1, false);
  EXPECT_FALSE(c.corrected());
  EXPECT_EQ(c.GetPriority(), 256);
}

TEST(CandidateTest, Priority) {
  const DecodingState initial = MakeState(Candidate::kInitialExpansionState);
  struct Case {
    CandidateType type;
    uint16_t flags;
    int priority;
  };
  // The two parts are independent: 4096 for the confident type, and 256 unless the candidate is a
  // completion, is corrected or comes from an initial expansion. A confident candidate with a
  // correction therefore keeps 4096 and still ranks above a plain state with 256.
  const Case cases[] = {
      {CandidateStatus::CONFIDENT_TOKEN_PATH, 0, 4352},
      {CandidateStatus::CONFIDENT_TOKEN_PATH, Candidate::kInitialExpansionState, 4096},
      {CandidateStatus::CONFIDENT_TOKEN_PATH, Candidate::kCorrectedState, 4096},
      {CandidateStatus::STATE, 0, 256},
      {CandidateStatus::AUTO_COMPLETION, 0, 0},
      {CandidateStatus::UNKNOWN_STATE_CANDIDATE, Candidate::kInitialExpansionState, 0},
  };
  for (const Case& test : cases) {
    const DecodingState state = MakeState(test.flags, test.type);
    EXPECT_EQ(Candidate(test.type, &state).GetPriority(), test.priority) << test.type << " " << test.flags;
  }
  // A Viterbi path through an initial expansion.
  const DecodingState plain = MakeState(0);
  ScoredStatePathVector paths;
  Candidate viterbi(&paths);
  // One initial expansion anywhere in the path is enough, here in its second state, to take away
  // the 256.
  viterbi.AddViterbiStatePath(PathOf({&plain, &initial}), -1, false);
  EXPECT_TRUE(viterbi.ContainsInitialToken());
  EXPECT_EQ(viterbi.GetPriority(), 0);
}

TEST(CandidateTest, PrimaryDataSourceNeedsASingleStatePath) {
  const DecodingState a = MakeState(0, CandidateStatus::STATE, 4);
  const DecodingState b = MakeState(0, CandidateStatus::STATE, 6);
  ScoredStatePathVector paths;
  Candidate c(&paths);
  c.AddViterbiStatePath(PathOf({&a, &b}), -1, false);
  // Two paths of two states each still name no primary source, even though both contain b. Only
  // the one-state path added next supplies its source, 6.
  c.AddViterbiStatePath(PathOf({&b, &a}), -1, false);
  EXPECT_EQ(c.GetPrimaryDataSource(), -1);
  c.AddViterbiStatePath(PathOf({&b}), -1, false);
  EXPECT_EQ(c.GetPrimaryDataSource(), 6);
  // The cast selects the constructor for states, since a bare nullptr would fit the path vector
  // pointer as well. A null state gives -1, the same answer as having no single-state path.
  EXPECT_EQ(Candidate(static_cast<const DecodingState*>(nullptr)).GetPrimaryDataSource(), -1);
}

TEST(CandidateTest, OutOfVocabulary) {
  const DecodingState known = MakeState(Candidate::kKnownWordState);
  const DecodingState unknown = MakeState(0);
  struct Case {
    std::vector<std::vector<const DecodingState*>> paths;
    bool oov;
  };
  // A candidate is out of vocabulary only while each path contains an unknown word. In the second
  // case the fully known path ends that, and in the third the empty path does, because it contains
  // no unknown word.
  const Case cases[] = {
      {{{&known, &unknown}}, true},
      {{{&known, &unknown}, {&known, &known}}, false},
      {{{&unknown}, {}}, false},
      {{{&unknown, &unknown}, {&known}}, false},  // a single known word
  };
  for (const Case& test : cases) {
    ScoredStatePathVector paths;
    Candidate c(&paths);
    // The paths are added one by one to a new candidate per case, so nothing carries over from the
    // case before.
    for (const auto& path : test.paths) c.AddViterbiStatePath(PathOf(path), -1, false);
    EXPECT_EQ(c.IsOOVCandidate(), test.oov) << test.paths.size();
  }
}

TEST(CandidateTest, UserDictionaryAndSingleSource) {
  const DecodingState user = MakeState(Candidate::kUserDictionaryState | Candidate::kPrimarySourceState);
  const DecodingState other = MakeState(Candidate::kPrimarySourceState, CandidateStatus::STATE, 1);
  ScoredStatePathVector paths;
  Candidate c(&paths);
  c.AddViterbiStatePath(PathOf({&other, &user}), -1, false);
  // A user dictionary word inside a longer path does not count; the result changes once that word
  // forms a path of its own.
  EXPECT_FALSE(c.IsFromUserDictionary());
  EXPECT_TRUE(c.IsFromSingleDataSource(true));
  // The path mixes sources 1 and 0, and both states carry the primary-source flag. The same
  // candidate passes with true and fails with false, so the argument matters here.
  EXPECT_FALSE(c.IsFromSingleDataSource(false));
  c.AddViterbiStatePath(PathOf({&user}), -1, false);
  EXPECT_TRUE(c.IsFromUserDictionary());
  c.AddViterbiStatePath(PathOf({&other}), -1, false);
  EXPECT_FALSE(c.IsFromSingleDataSource(true));
  // A state candidate has just one state to ask, so its own flag and source answer both questions.
  EXPECT_TRUE(Candidate(&user).IsFromUserDictionary());
  EXPECT_TRUE(Candidate(&user).IsFromSingleDataSource(false));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm

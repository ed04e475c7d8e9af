// The pre-processing chain's specification text, as the package state writes it, read back
// by the component framework's specification-string reader.
#include <set>
#include <string>

#include "base/strings.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/components/component_spec.h"
#include "nlp/components/component_utilities.h"
#include "translating/native_app/dictionary/state/merged_dict_state.h"

namespace translating::native_app::mergeddict {
namespace {

using ::lexora::testing::StatusIs;

// The pointer borrows the string's storage, so the string must outlive each state it is placed in
// and must not be changed meanwhile.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The seven entries the tests expect whatever models the state holds. A set is used because the
// read-back result is compared as a set, so the order within the text is not checked.
const std::set<std::string>& FixedSpecs() {
  static const auto* specs = new std::set<std::string>{
      "PreprocUniversalPreprocessing/upp:use_offline_settings=true",
      "PreprocUniversalPreprocessing/upp_noseg:upp_todo=\"left:finalpunct:emoticons:right:"
      "punctseq:symboldquot:symbolbrack:units:num:symbolsep:symbolmisc:symbolcons:"
      "contractions_light:dates\"",
      "PreprocUniversalPreprocessing/upp_charseg:upp_todo=\"char_segment:left:finalpunct:"
      "emoticons:right:punctseq:symboldquot:symbolbrack:units:num:symbolsep:symbolmisc:"
      "symbolcons:contractions_light:dates\"",
      "PreprocB2A/b2a",
      "PreprocLowercaser/lc:activate_languages=",
      "PreprocAddPeriod/add_period30:max_sent_len=30:use_wpm_tokens=true:mode=annotate",
      "PreprocAddPeriod/add_period150:max_sent_len=150:use_wpm_tokens=true:mode=annotate",
  };
  return *specs;
}

TEST(PreprocessorSpecTextTest, ReadsBackExactlyTheSpecificationsItJoined) {
  // Separators, quotes, a NUL and a would-be block header inside the blob.
  const std::string splitter("a,b:c\"d\0e\"\",#BINDATA#9:", 23);
  // The explicit length of 8 keeps the NUL in fourth place; without it the string would end after
  // three bytes.
  const std::string wpm("\x08\x01\x32\x00word", 8);
  MergedDictState state;
  state.compound_splitter_data = U8(splitter);
  state.compound_splitter_size = static_cast<uint32_t>(splitter.size());
  // The graph pointer borrows the same eight bytes and gets no size; the expected set has no
  // further entry for it.
  state.nmt_graph_data = U8(wpm);
  state.src_wpm_model_data = U8(wpm);
  state.src_wpm_model_size = static_cast<uint32_t>(wpm.size());
  absl::StatusOr<std::string> text = MakePreprocessorSpec(state);
  ASSERT_TRUE(text.ok()) << text.status();

  // The blob stands raw after its header, and 23 is its length in bytes.
  const std::string decompounder =
      "PreprocDecompounder/decomp_src:model_spec=#BINDATA#23:" + splitter;
  // This model travels as base32 text, so the length in its header counts encoded characters, not
  // the 8 model bytes.
  const std::string base32 = lexora::Base32Encode(wpm);
  const std::string word_piece = "PreprocWordPieceModelMobile/wpm:model_pb_base32_str=#BINDATA#" +
                                 std::to_string(base32.size()) + ":" + base32;
  // Works on a copy, so the inserts leave the shared static set as it was.
  std::set<std::string> expected = FixedSpecs();
  expected.insert(decompounder);
  expected.insert(word_piece);
  // Seven fixed and two model entries must match exactly; a blob split at one of its own commas
  // would add stray entries.
  EXPECT_THAT(ComponentUtilities::GetComponentSpecs(*text), lexora::testing::IsOkAndHolds(expected));

  // The options of each give back the model bytes, byte for byte.
  absl::StatusOr<nlp::ComponentWorkerSpec> spec = nlp::ComponentWorkerSpec::Parse(decompounder);
  ASSERT_TRUE(spec.ok()) << spec.status();
  EXPECT_EQ(spec->GetName(), "PreprocDecompounder");
  EXPECT_EQ(spec->GetShortName(), "decomp_src");
  EXPECT_EQ(spec->GetValue("model_spec"), splitter);
  spec = nlp::ComponentWorkerSpec::Parse(word_piece);
  ASSERT_TRUE(spec.ok()) << spec.status();
  EXPECT_EQ(lexora::Base32Decode(spec->GetValue("model_pb_base32_str")), wpm);
}

TEST(PreprocessorSpecTextTest, BlockLengthPastTheEndIsAnError) {
  const std::string splitter("x,y:\"z", 6);
  MergedDictState state;
  state.compound_splitter_data = U8(splitter);
  state.compound_splitter_size = static_cast<uint32_t>(splitter.size());
  absl::StatusOr<std::string> text = MakePreprocessorSpec(state);
  ASSERT_TRUE(text.ok()) << text.status();
  // The undamaged text must read back first, so that the failure below can only come from the
  // changed length.
  ASSERT_TRUE(ComponentUtilities::GetComponentSpecs(*text).ok());

  // The block and the final "," are the last 7 bytes; a length of 8 runs one past the end.
  std::string damaged = *text;
  // Searching from the end finds the header of the last block. The header is 11 characters long,
  // so header + 11 is the first byte of the block.
  const size_t header = damaged.rfind("#BINDATA#6:");
  ASSERT_NE(header, std::string::npos);
  ASSERT_EQ(damaged.size() - (header + 11), 7u);
  // The new header is also 11 characters long, so the same offset serves the second replacement.
  damaged.replace(header, 11, "#BINDATA#8:");
  EXPECT_THAT(ComponentUtilities::GetComponentSpecs(damaged),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       ::testing::StartsWith("Length encoding exceeds actual string")));
  // A length of 7 takes in the final comma and ends exactly at the end of the text, which is still
  // accepted.
  damaged.replace(header, 11, "#BINDATA#7:");
  EXPECT_TRUE(ComponentUtilities::GetComponentSpecs(damaged).ok());
}

}  // namespace
}  // namespace translating::native_app::mergeddict

/*
 * Checks FstDecoder against small hand-built transducers whose outputs and costs can be worked out
 * by hand. The fixture writes a machine to a temporary file in split compact form and loads it
 * back, so those tests cover the reader as well as the transduction. Inversion of a cascade,
 * stream input and broken input call Load directly, because there the load itself is under test.
 * Outputs are compared exactly, which also pins down where text is cut into runs and pieces.
 */
#include "nlp/ambry/translit/api/fst_decoder.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fst/fstlib.h>

#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/api/internal/fst_decoder_internal.h"
#include "nlp/ambry/translit/api/internal/fst_testing.h"

namespace translit::api {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using testing::LoopMachine;
using testing::Mapping;
using testing::WriteCompact;

// Each test gets its own fixture object, so its temporary directory is not shared with another
// test.
class FstDecoderTest : public ::testing::Test {
 protected:
  // A decoder over the machine, written in split compact form and read back.
  std::unique_ptr<FstDecoder> Decoder(const fst::StdVectorFst& machine, bool invert,
                                      const std::string& name = "m.fst") {
    // Two machines needed in one test must be given different names, or the second overwrites the
    // file of the first.
    const std::string path = tmp_.Path(name);
    // EXPECT is used because gtest's ASSERT macros return void and so cannot stand in a function
    // that returns a value; after a failure here the test goes on.
    EXPECT_TRUE(WriteCompact(machine, path));
    auto decoder = std::make_unique<FstDecoder>();
    EXPECT_THAT(decoder->Load(path, invert), ::lexora::testing::IsOk());
    return decoder;
  }

  lexora::testing::TempDir tmp_;
};

// a..f to A..F; "x" to "ks"; "p" to "." (punctuation).
fst::StdVectorFst Letters() {
  // Lower case lies 32 above upper case in ASCII, so 'a' (97) gives 'A' (65). The "x" entry has an
  // output longer than its input, and "p" is a letter whose output is punctuation, which the digit
  // spacing test relies on.
  std::vector<Mapping> m;
  for (char c = 'a'; c <= 'f'; ++c) m.push_back({std::string(1, c), std::string(1, c - 32), 0});
  m.push_back({"x", "ks", 0});
  m.push_back({"p", ".", 0});
  return LoopMachine(m);
}

TEST_F(FstDecoderTest, TransducesReadableRunsAndCopiesTheRest) {
  auto decoder = Decoder(Letters(), /*invert=*/false);
  // In "xyz" just the x is on an input arc, so "ks" is followed by a copied "yz"; capitals are
  // outputs here, never inputs, so "GHI" is copied. The byte literals are written in two parts
  // because a hex escape would otherwise take the following 'a' as another digit. The text with a
  // NUL needs an explicit length, since a plain literal would end at the NUL.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"abc def", "ABC DEF"},
      {"ax", "Aks"},
      {"xyz", "ksyz"},
      {"  \t", "  \t"},
      {"12 GHI", "12 GHI"},
      {"\xff" "a\xc3", "\xff" "A\xc3"},  // bytes that are not UTF-8 pass unchanged
      {std::string("a\0b", 3), std::string("A\0B", 3)},
      {"été", "été"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decoder->Transduce(c.text), c.expected);
  }
}

TEST_F(FstDecoderTest, SpaceAfterDigit) {
  auto decoder = Decoder(Letters(), /*invert=*/false);
  // Checked before the setter is called, so it also fixes the default: no space is added.
  EXPECT_EQ(decoder->Transduce("2024abc"), "2024ABC");
  decoder->set_space_after_digit(true);
  // In "1a2b" a space goes in after 1 and after 2, but not between A and 2, where the left side is
  // no digit. "2024 abc" gains nothing because the copied run already ends in a space. For "12p"
  // it is the output "." that counts as punctuation, as the input p is a letter.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"2024abc", "2024 ABC"},
      {"2024 abc", "2024 ABC"},
      {"12p", "12."},        // the piece starts with punctuation
      {"abc12", "ABC12"},    // only a piece after a digit moves
      {"1a2b", "1 A2 B"},
      {"12", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decoder->Transduce(c.text), c.expected);
  }
}

TEST_F(FstDecoderTest, TokenWithoutAPathComesBackUnchanged) {
  // Accepts only "ab" repeated.
  auto decoder = Decoder(LoopMachine({{"ab", "XY", 0}}), /*invert=*/false);
  // "abab" goes round the loop twice. In "aba" the last a has no b to finish it, so the whole run
  // comes back, not "XYa", while the separate run "ab" is still transduced.
  EXPECT_EQ(decoder->Transduce("abab"), "XYXY");
  EXPECT_EQ(decoder->Transduce("aba ab"), "aba XY");
  // The fallback counts as a single alternative at cost 0, even though two were asked for.
  EXPECT_THAT(decoder->TransduceTopK("aba", 2), ElementsAre(Pair("aba", 0.0f)));
}

TEST_F(FstDecoderTest, LongRunsAreCutIntoNearlyEqualPieces) {
  // Writes "B" for the first "a" of a token and "b" for the others, so that every piece
  // shows where it starts.
  fst::StdVectorFst machine;
  // State 0 is left by the first "a" and never entered again, so "B" appears once per token; state
  // 1 is final and loops for the remaining characters.
  machine.AddState();
  machine.AddState();
  machine.SetStart(0);
  machine.AddArc(0, fst::StdArc('a', 'B', 0, 1));
  machine.AddArc(1, fst::StdArc('a', 'b', 0, 1));
  machine.SetFinal(1, 0);
  auto decoder = Decoder(machine, /*invert=*/false);
  // Builds the expected output from piece lengths: {3, 2} gives "BbbBb". A length must be at least
  // 1.
  auto pieces = [](std::vector<int> lengths) {
    std::string out;
    for (int n : lengths) out += "B" + std::string(n - 1, 'b');
    return out;
  };
  // 1000 characters are still one piece. 1001 need two, the first of 1001 / 2 rounded up, 501.
  // 2500 need three: 2500 / 3 rounded up is 834, twice, which leaves 832.
  EXPECT_EQ(decoder->Transduce(std::string(1000, 'a')), pieces({1000}));
  EXPECT_EQ(decoder->Transduce(std::string(1001, 'a')), pieces({501, 500}));
  EXPECT_EQ(decoder->Transduce(std::string(2500, 'a')), pieces({834, 834, 832}));
  const auto top = decoder->TransduceTopK(std::string(1001, 'a'), 1);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].first, pieces({501, 500}));
}

TEST_F(FstDecoderTest, InvertedCascadeRunsBackwards) {
  // Stored as the forward direction: Latin "ka" -> "K" -> "k"; inverted, "k" reads back.
  const std::string first = tmp_.Path("first.fst");
  const std::string second = tmp_.Path("second.fst");
  // The second machine is written in an unweighted type, which loses nothing as its costs are 0,
  // and the cascade thereby mixes two stored types.
  ASSERT_TRUE(WriteCompact(LoopMachine({{"ka", "K", 0}, {"ga", "G", 0}}), first));
  ASSERT_TRUE(WriteCompact(LoopMachine({{"K", "k", 0}, {"G", "g", 0}}), second,
                           testing::kUnweightedCompactType));
  FstDecoder decoder;
  LX_ASSERT_OK(decoder.Load(std::vector<std::string>{first, second}, /*invert=*/true));
  EXPECT_EQ(decoder.cascade_size(), 2u);
  // After the reversal the first stage is the inverse of the second file, so "k" is readable,
  // while "K" exists just between the stages.
  EXPECT_TRUE(decoder.IsReadable("k"));
  EXPECT_FALSE(decoder.IsReadable("K"));
  EXPECT_EQ(decoder.Transduce("kg gk"), "kaga gaka");
}

TEST_F(FstDecoderTest, TopKGivesDistinctStringsBestFirst) {
  // "a" -> "b" (0.5) or "c" (1), and "b" also through an epsilon detour (2).
  fst::StdVectorFst machine = LoopMachine({{"a", "b", 0.5f}, {"a", "c", 1.0f}});
  // The detour costs 2 + 0 and spells "b" again. Without the merging of equal strings it would
  // turn up as a second "b" in the list for k = 3.
  const int mid = machine.AddState();
  machine.AddArc(0, fst::StdArc('a', 0, 2.0f, mid));
  machine.AddArc(mid, fst::StdArc(0, 'b', 0, 0));
  auto decoder = Decoder(machine, /*invert=*/false);

  EXPECT_THAT(decoder->TransduceTopK("a", 1), ElementsAre(Pair("b", 0.5f)));
  // Only two distinct strings: the second extraction runs on the epsilon-free lattice.
  EXPECT_THAT(decoder->TransduceTopK("a", 3), ElementsAre(Pair("b", 0.5f), Pair("c", 1.0f)));
  // Costs add up across runs: "b b" is 0.5 + 0.5, the mixed pairs are 1.5 and "c c" is 2. The two
  // mixed results tie, so they are compared as a set, without relying on their order.
  const auto two = decoder->TransduceTopK("a a", 4);
  ASSERT_EQ(two.size(), 4u);
  EXPECT_THAT(two[0], Pair("b b", 1.0f));
  EXPECT_THAT(std::set<std::string>({two[1].first, two[2].first}),
              ::testing::UnorderedElementsAre("b c", "c b"));
  EXPECT_THAT(two[3], Pair("c c", 2.0f));
  EXPECT_EQ(decoder->Transduce("aa"), "bb");
}

TEST_F(FstDecoderTest, EmptyTextAndUnreadableText) {
  auto decoder = Decoder(Letters(), /*invert=*/false);
  // Empty text yields one empty result, not an empty list.
  EXPECT_THAT(decoder->TransduceTopK("", 1), ElementsAre(Pair("", 0.0f)));
  EXPECT_THAT(decoder->TransduceTopK("xyz 12", 3), ElementsAre(Pair("ksyz 12", 0.0f)));
  EXPECT_EQ(decoder->TransduceToken(""), "");
}

TEST_F(FstDecoderTest, StreamLoading) {
  std::stringstream bytes;
  // Convert hands back a newly allocated transducer that the caller owns, hence the unique_ptr.
  std::unique_ptr<fst::Fst<fst::StdArc>> compact(
      fst::Convert(Letters(), testing::kFloat16CompactType));
  ASSERT_TRUE(compact->Write(bytes, fst::FstWriteOptions("letters")));
  std::istringstream in(bytes.str());
  FstDecoder decoder;
  LX_ASSERT_OK(decoder.Load(in, /*invert=*/true));
  EXPECT_EQ(decoder.Transduce("ABC"), "abc");

  std::istringstream garbage("not a transducer");
  FstDecoder broken;
  EXPECT_THAT(broken.Load(garbage, true),
              StatusIs(absl::StatusCode::kInternal,
                       ::testing::AllOf(HasSubstr("fst != nullptr"),
                                        HasSubstr("Could not read FST input stream."))));
}

TEST_F(FstDecoderTest, LoadFailures) {
  FstDecoder decoder;
  const std::string missing = tmp_.Path("missing.fst");
  EXPECT_THAT(decoder.Load(missing, true),
              StatusIs(absl::StatusCode::kInternal,
                       ::testing::AllOf(HasSubstr("fst != nullptr"),
                                        HasSubstr("Could not read FST file: " + missing))));
  // An empty list has its own status code, unlike the files that cannot be read.
  EXPECT_THAT(decoder.Load(std::vector<std::string>{}, true),
              StatusIs(absl::StatusCode::kInvalidArgument));

  // An empty transducer: refused when it is to be inverted.
  const std::string empty = tmp_.Path("empty.fst");
  // A default-constructed transducer has no states but writes a valid header, so reading succeeds
  // and the state count is what refuses it.
  ASSERT_TRUE(fst::StdVectorFst().Write(empty));
  EXPECT_THAT(decoder.Load(empty, true),
              StatusIs(absl::StatusCode::kInternal,
                       ::testing::AllOf(HasSubstr("mutable_fst->NumStates() >= 1"),
                                        HasSubstr("Could not load empty FST."))));

  // A type nobody registered: the header's type name changed in place.
  std::stringstream bytes;
  ASSERT_TRUE(Letters().Write(bytes, fst::FstWriteOptions("letters")));
  std::string data = bytes.str();
  const size_t at = data.find("vector");
  ASSERT_NE(at, std::string::npos);
  // The replacement has the same six letters' length, so the length stored before the name stays
  // right.
  data.replace(at, 6, "vectox");
  const std::string unknown = tmp_.Path("unknown.fst");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Load opens it.
  std::ofstream(unknown, std::ios::binary) << data;
  // OpenFst alone would look the type up as "vectox-fst.so".
  EXPECT_THAT(decoder.Load(unknown, true),
              StatusIs(absl::StatusCode::kInternal,
                       ::testing::AllOf(HasSubstr("Could not read FST file: "),
                                        HasSubstr("type \"vectox\" is not one read here"))));
  // A type name that claims 2 GB: OpenFst alone would allocate and read it byte by byte.
  data = bytes.str();
  // 0x7FFFFFF0 is 2147483632, the count in the expected message; it is still positive as an int32.
  // It overwrites bytes 4 to 7, the length of the type name, which follows the four-byte magic
  // number.
  const int32_t huge = 0x7FFFFFF0;
  data.replace(4, 4, reinterpret_cast<const char*>(&huge), 4);
  std::istringstream huge_name(data);
  EXPECT_THAT(decoder.Load(huge_name, true),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("a string of 2147483632 bytes")));
  // The same decoder went through all the failed loads above, so this shows that none of them left
  // a transducer behind.
  EXPECT_EQ(decoder.cascade_size(), 0u);
}

}  // namespace
}  // namespace translit::api

/*
 * Pins down how a sentence's phrase options are ordered, stored, printed, written to a message and
 * recycled. The tablet maps a source phrase to an inner map from target phrase to score, so the
 * comparison operators decide which options count as duplicates and in which order they are
 * printed and serialized. The tablet tests share a fixture with two sources and three candidates.
 * The last test empties a tablet with Restart, refills it through node handles and compares the
 * result with a newly built one.
 */
#include "nlp/ostrel/mt/phrase_tablet.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ostrel_mt {
namespace {

using i18n::languages::ENGLISH;
using i18n::languages::GERMAN;
using ::testing::ElementsAre;

// Fills only the target words and the dense feature values; the other fields keep their defaults,
// so a test sets just the field it is about.
TrgPhrase Candidate(std::vector<std::string> tokens, std::vector<double> dense = {}) {
  TrgPhrase trg;
  trg.tokens = std::move(tokens);
  trg.ffs.dense() = std::move(dense);
  return trg;
}

// One weight for the first feature and two for the second make three dense values per candidate,
// in the order CDEFAULT, PHRASE, PHRASE.
std::vector<FF> TwoFeatures() {
  std::vector<FF> ffs(2);
  ffs[0].set_name("CDEFAULT");
  ffs[0].add_weights(-100);
  ffs[1].set_name("PHRASE");
  ffs[1].add_weights(1);
  ffs[1].add_weights(2);
  return ffs;
}

nlp::Segment OneToken(const std::string& text) {
  nlp::Segment segment;
  nlp::Token* token = segment.add_tokens();
  token->set_raw(text);
  token->set_surface(text);
  return segment;
}

TEST(PhraseOrderTest, SourcePhrasesCompareWordsBytewise) {
  EXPECT_LT(SrcPhrase({"a"}), SrcPhrase({"a", "b"}));
  // Byte order, not alphabetical order: 'B' is 0x42 and 'a' is 0x61.
  EXPECT_LT(SrcPhrase({"B"}), SrcPhrase({"a"}));
  // The first words decide, "a" being a prefix of "ab"; the second word "b" is not reached.
  EXPECT_LT(SrcPhrase({"a", "b"}), SrcPhrase({"ab"}));
  EXPECT_FALSE(SrcPhrase({"a"}) < SrcPhrase({"a"}));
}

TEST(PhraseOrderTest, CandidatesIgnoreFeatureValues) {
  TrgPhrase x = Candidate({"x"}, {1});
  TrgPhrase same = Candidate({"x"}, {2});
  // Neither is smaller, so a map takes the two for one key although their dense values differ.
  EXPECT_FALSE(x < same);
  EXPECT_FALSE(same < x);
  // Then the source words, the two alignments and the filter reason, in that order.
  TrgPhrase src = x, s2t = x, t2s = x, reason = x;
  src.src_tokens = {"a"};
  s2t.alignment_s2t = 1;
  t2s.alignment_t2s = 1;
  reason.filter_reason = TrgPhrasePB::DOMINATED;
  // Each entry after the first differs from x in one field, and later entries differ in a field
  // that is compared earlier. For example, t2s beats reason because its alignment of 1 against 0
  // decides before the filter reason is looked at.
  const std::vector<TrgPhrase> ascending = {x, reason, t2s, s2t, src};
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(ascending[i], ascending[i + 1]);
  }
  TrgPhrase shorter = Candidate({"x"});
  // A source word that would sort last, to show that it cannot outweigh the shorter target side.
  shorter.src_tokens = {"z"};
  EXPECT_LT(shorter, Candidate({"x", "a"}));  // target words come first
}

TEST(PhraseOrderTest, FilterReasons) {
  // Covers the values 0 to 12; 0 and 9 are the two that leave a candidate in use.
  for (int r = 0; r <= 12; ++r) {
    SCOPED_TRACE(r);
    const auto reason = static_cast<TrgPhrasePB_FilterReason>(r);
    EXPECT_EQ(IsFiltered(reason), r != 0 && r != 9);
  }
  EXPECT_EQ(TrgPhrasePB_FilterReason_Name(TrgPhrasePB::REACTIVATED), "REACTIVATED");
  EXPECT_FALSE(TrgPhrasePB_FilterReason_IsValid(13));
}

TEST(TrgPhraseTest, AlwaysWritesFeaturesAlignmentsAndReason) {
  TrgPhrasePB pb;
  // A leftover value in the message: Serialize has to drop it, and it writes no score itself
  // because the score lives beside the candidate in the tablet's map.
  pb.set_score(3);
  Candidate({"x"}).Serialize(&pb);
  EXPECT_TRUE(pb.has_ffs());
  EXPECT_TRUE(pb.has_alignment_s2t());
  EXPECT_TRUE(pb.has_alignment_t2s());
  EXPECT_TRUE(pb.has_filter_reason());
  EXPECT_FALSE(pb.has_score());
  // tokens, then field 3 (empty), 4, 5 and 7 at zero.
  EXPECT_EQ(pb.SerializeAsString(), std::string("\x0a\x01x\x1a\x00\x20\x00\x28\x00\x38\x00", 11));

  TrgPhrase full = Candidate({"x", "y"}, {0.5, 2});
  full.src_tokens = {"a"};
  full.alignment_s2t = 3;
  // 257 does not fit in one byte, so a narrowed alignment would come back as 1.
  full.alignment_t2s = 257;
  full.filter_reason = TrgPhrasePB::SUBSUMED;
  // The message still holds the candidate written above; if Serialize appended, the tokens read
  // back would be x, x, y.
  full.Serialize(&pb);
  TrgPhrase back;
  back.Deserialize(pb);
  EXPECT_EQ(back.tokens, full.tokens);
  EXPECT_EQ(back.src_tokens, full.src_tokens);
  EXPECT_THAT(back.ffs.dense(), ElementsAre(0.5, 2));
  EXPECT_EQ(back.alignment_s2t, 3u);
  EXPECT_EQ(back.alignment_t2s, 257u);
  EXPECT_EQ(back.filter_reason, TrgPhrasePB::SUBSUMED);
  // Reading an empty message into a filled object must reset it, not merge into it.
  back.Deserialize(TrgPhrasePB());
  EXPECT_TRUE(back.tokens.empty());
  EXPECT_TRUE(back.ffs.dense().empty());
  EXPECT_EQ(back.filter_reason, TrgPhrasePB::NOT_FILTERED);
}

// Holds source "a" with candidates x and y, and source "a b" with candidate "x z". The constructor
// also checks that a repeated key is refused at both levels of the map.
class TabletTest : public ::testing::Test {
 protected:
  TabletTest() : tablet(ostrel_nlp::Config(ENGLISH, GERMAN), "a b", OneToken("a b"), TwoFeatures()) {
    auto a = tablet.emplace(SrcPhrase({"a"}), PhraseTablet::TrgMap()).first;
    // y goes in before x, so output that lists x first shows that the order comes from the keys
    // and not from insertion.
    a->second.emplace(Candidate({"y"}, {0, 0.1, 0}), 1.5f);
    a->second.emplace(Candidate({"x"}, {1, 0, 0}), -100.0f);
    // Same key as "x": the first candidate and its score stay.
    EXPECT_FALSE(a->second.emplace(Candidate({"x"}, {7, 7, 7}), 9.0f).second);
    auto ab = tablet.emplace(SrcPhrase({"a", "b"}), PhraseTablet::TrgMap()).first;
    ab->second.emplace(Candidate({"x", "z"}, {0, 1.0 / 3, 0}), 0.25f);
    // The refused emplace leaves the candidates already stored under "a" untouched.
    EXPECT_FALSE(tablet.emplace(SrcPhrase({"a"}), PhraseTablet::TrgMap()).second);
  }

  PhraseTablet tablet;
};

TEST_F(TabletTest, TextLinesLabelEveryWeight) {
  EXPECT_THAT(tablet.ToString(),
              ElementsAre("a\tx CDEFAULT=1 PHRASE=0 PHRASE=0", "a\ty CDEFAULT=0 PHRASE=0.1 PHRASE=0",
                          "a b\tx z CDEFAULT=0 PHRASE=0.33333333333333331 PHRASE=0"));
  // Counts the weights of the feature list, 1 + 2, not the nine values held by the three
  // candidates.
  EXPECT_EQ(tablet.NumFeatureValues(), 3);

  PhraseTablet plain(tablet.config(), "", nlp::Segment(), {});
  auto it = plain.emplace(SrcPhrase({"s"}), PhraseTablet::TrgMap()).first;
  it->second.emplace(Candidate({"t"}), 0.0f);
  it->second.emplace(Candidate({"u"}, {4}), 0.0f);
  // No dense values: the line ends after the target words; past the weights, positions.
  EXPECT_THAT(plain.ToString(), ElementsAre("s\tt", "s\tu 0=4"));
}

TEST_F(TabletTest, RoundTripThroughMessage) {
  PhraseTabletPB pb;
  tablet.Serialize(&pb);
  ASSERT_EQ(pb.item_size(), 2);
  EXPECT_THAT(pb.item(0).src_phrase().tokens(), ElementsAre("a"));
  ASSERT_EQ(pb.item(0).trg_phrases_size(), 2);
  EXPECT_THAT(pb.item(0).trg_phrases(0).tokens(), ElementsAre("x"));
  EXPECT_EQ(pb.item(0).trg_phrases(0).score(), -100.0);
  EXPECT_EQ(pb.item(0).trg_phrases(1).score(), 1.5);
  EXPECT_EQ(pb.config(), "mttrain_srclang=ENGLISH,mttrain_trglang=GERMAN");
  EXPECT_EQ(pb.text(), "a b");
  EXPECT_EQ(pb.preproc().tokens(0).surface(), "a b");
  ASSERT_EQ(pb.ffs_size(), 2);
  EXPECT_EQ(pb.ffs(1).weights_size(), 2);

  const PhraseTablet back(pb);
  EXPECT_EQ(back.config(), tablet.config());
  EXPECT_EQ(back.config().src_lang(), ENGLISH);
  EXPECT_EQ(back.text(), "a b");
  EXPECT_EQ(back.preproc().SerializeAsString(), tablet.preproc().SerializeAsString());
  EXPECT_EQ(back.ToString(), tablet.ToString());
  const auto a = back.find(SrcPhrase({"a"}));
  ASSERT_NE(a, back.end());
  // The lookup key carries no feature values and still finds y, since they take no part in the
  // comparison.
  EXPECT_EQ(a->second.at(Candidate({"y"})), 1.5f);
  PhraseTabletPB again;
  back.Serialize(&again);
  // Equal bytes show that nothing was lost or reordered on the way through the tablet.
  EXPECT_EQ(again.SerializeAsString(), pb.SerializeAsString());

  // Duplicates in a message keep their first score; a missing score reads as 0.
  PhraseTabletPB_Item* item = pb.add_item();
  item->mutable_src_phrase()->add_tokens("a");
  item->add_trg_phrases()->add_tokens("x");
  item->add_trg_phrases()->add_tokens("w");
  const PhraseTablet merged = PhraseTablet::Deserialize(pb);
  // The message now has three items, but the third repeats source "a", so its candidates join that
  // entry: x is already there and keeps -100, while w is new.
  EXPECT_EQ(merged.size(), 2u);
  const auto& candidates = merged.find(SrcPhrase({"a"}))->second;
  EXPECT_EQ(candidates.at(Candidate({"x"})), -100.0f);
  EXPECT_EQ(candidates.at(Candidate({"w"})), 0.0f);
}

TEST_F(TabletTest, EmptyTabletStillWritesItsContext) {
  // Text and segment are empty here, yet the fields must be marked present, so a reader can tell
  // an empty value from an absent one.
  const PhraseTablet empty(ostrel_nlp::Config(ENGLISH, GERMAN), "", nlp::Segment(), {});
  PhraseTabletPB pb;
  empty.Serialize(&pb);
  EXPECT_EQ(pb.item_size(), 0);
  EXPECT_TRUE(pb.has_config());
  EXPECT_TRUE(pb.has_text());
  EXPECT_TRUE(pb.has_preproc());
}

TEST_F(TabletTest, CopyAndMove) {
  PhraseTablet copy(tablet);
  EXPECT_EQ(copy.ToString(), tablet.ToString());
  // Saved before the move, as both the source and the destination are compared with it afterwards.
  const std::string segment = tablet.preproc().SerializeAsString();
  PhraseTablet moved(std::move(tablet));
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved.preproc().SerializeAsString(), segment);
  // Only the options move: the source keeps its context.
  EXPECT_TRUE(tablet.empty());  // NOLINT(bugprone-use-after-move): the contract
  EXPECT_EQ(tablet.text(), "a b");
  EXPECT_EQ(tablet.config(), moved.config());
  EXPECT_EQ(tablet.preproc().SerializeAsString(), segment);
  EXPECT_EQ(tablet.ffs().size(), 2u);
  EXPECT_EQ(moved.ffs().size(), 2u);
}

// Every field a front end may leave set on a candidate, for a recycled node to forget.
TrgPhrase Marked(std::vector<std::string> tokens) {
  TrgPhrase trg = Candidate(std::move(tokens), {3, 4, 5});
  trg.src_tokens = {"s"};
  // The entry with 9 goes in ahead of the one with 2, so the sorted() check on recycled nodes
  // follows a vector filled out of order.
  trg.ffs.PushBackSparse({9, 1.5});
  trg.ffs.PushBackSparse({2, 2.5});
  trg.alignment_s2t = 6;
  trg.alignment_t2s = 7;
  trg.filter_reason = TrgPhrasePB::DOMINATED;
  return trg;
}

TEST_F(TabletTest, ARestartedTabletServesTheNextSentenceFromItsNodes) {
  // Too long for a string's internal buffer, so the recycled nodes have owned heap memory.
  const std::string long_word = "a word longer than a string holds in place";
  // The fixture's three candidates plus w and v make five, and its two sources plus the new one
  // make three.
  tablet.find(SrcPhrase({"a"}))->second.emplace(Marked({"w", long_word}), 8.0f);
  tablet.emplace(SrcPhrase({"b", long_word}), PhraseTablet::TrgMap())
      .first->second.emplace(Marked({"v"}), 2.0f);
  tablet.Restart("c d");
  EXPECT_TRUE(tablet.empty());
  EXPECT_EQ(tablet.text(), "c d");
  EXPECT_EQ(tablet.config(), ostrel_nlp::Config(ENGLISH, GERMAN));
  EXPECT_EQ(tablet.ffs().size(), 2u);

  // The next sentence's options, the same through recycled nodes (five candidates and
  // three sources were kept) as through a tablet of its own, and past the kept ones.
  struct Option {
    std::vector<std::string> source;
    TrgPhrase candidate;
    float score;
  };
  const std::vector<Option> options = {
      {{"c"}, Candidate({"C"}, {1, 0, 0}), 1.0f},
      {{"c"}, Marked({"K"}), 2.0f},
      {{"d"}, Candidate({"D"}, {0, 1, 0}), 3.0f},
      {{"c", "d"}, Candidate({"C", "D"}, {0, 0, 1}), 4.0f},
      {{"c", "d"}, Candidate({"CD"}), 5.0f},
      {{"d", "c"}, Candidate({"E"}, {2, 2, 2}), 6.0f},
      {{"e"}, Candidate({"F"}), 7.0f},
  };
  // Restart replaced the text but not the segment, so the comparison tablet needs the fixture's "a
  // b" segment for the bytes to agree.
  PhraseTablet fresh(tablet.config(), "c d", OneToken("a b"), TwoFeatures());
  for (const Option& option : options) {
    PhraseTablet::Map::node_type source = tablet.TakeSource();
    EXPECT_TRUE(source.key().tokens.empty());
    EXPECT_TRUE(source.mapped().empty());
    // A key may be changed only while its node is outside the map, where no ordering depends on
    // it.
    source.key().tokens = option.source;
    auto src = tablet.insert(std::move(source));
    // When the source is already present, as for the second "c" option, insert hands the node back
    // here and it can serve a later option. After a successful insert the handle is empty.
    tablet.Recycle(std::move(src.node));
    PhraseTablet::TrgMap::node_type candidate = tablet.TakeCandidate();
    const TrgPhrase& taken = candidate.key();
    EXPECT_TRUE(taken.tokens.empty() && taken.src_tokens.empty());
    EXPECT_TRUE(taken.ffs.dense().empty() && taken.ffs.sparse().empty() && taken.ffs.sorted());
    EXPECT_EQ(taken.alignment_s2t, 0u);
    EXPECT_EQ(taken.alignment_t2s, 0u);
    EXPECT_EQ(taken.filter_reason, TrgPhrasePB::NOT_FILTERED);
    EXPECT_EQ(candidate.mapped(), 0.0f);
    // Copying the whole candidate replaces every field, so nothing of the node's earlier use can
    // show in the final comparison.
    candidate.key() = option.candidate;
    candidate.mapped() = option.score;
    EXPECT_TRUE(src.position->second.insert(std::move(candidate)).inserted);
    fresh.emplace(SrcPhrase(option.source), PhraseTablet::TrgMap())
        .first->second.emplace(option.candidate, option.score);
  }
  EXPECT_EQ(tablet.ToString(), fresh.ToString());
  // The printed lines carry no scores, so the messages are compared as well.
  PhraseTabletPB refilled, own;
  tablet.Serialize(&refilled);
  fresh.Serialize(&own);
  EXPECT_EQ(refilled.SerializeAsString(), own.SerializeAsString());
}

}  // namespace
}  // namespace ostrel_mt

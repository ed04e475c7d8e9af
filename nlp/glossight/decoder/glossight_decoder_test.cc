/*
 * Tests the parsing and printing of decoder options, then the decoder on small hand-made
 * sentences. Option tests feed length-prefixed text, written byte by byte or produced by Text; the
 * later decoder tests take their settings from Options, which sends them through the same text
 * format. Decodes run without a language model or with a fake one whose bigrams are added by hand,
 * and Render turns the entries into short strings to compare. The options only borrow a fake
 * model, so it must outlive the decoder that uses it.
 */
#include "nlp/glossight/decoder/glossight_decoder.h"

#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nlp/common/internal/word_id_simple_fingerprint_map.h"
#include "nlp/ostrel/mobile/testing/fake_ngram_model.h"

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Serialises once and takes both length and content from that string: a message of 4 bytes becomes
// "4:" followed by those bytes.
std::string Text(const glossight::DecoderOptions& message) {
  const std::string bytes = message.SerializeAsString();
  return std::to_string(bytes.size()) + ":" + bytes;
}

// Two stages can fail: the length, where the log quotes what stands before the colon (or the
// entire text when there is no colon), and then the message bytes behind a usable length.
TEST(DecoderOptionsTest, RefusesMalformedText) {
  struct Case {
    std::string text;
    const char* log;
  } cases[] = {
      {"12x:abc", "Could not parse number from '12x'"},
      {"", "Could not parse number from ''"},
      {"abc", "Could not parse number from 'abc'"},
      {"5:abc", "Could not parse number from '5'"},    // more bytes than follow
      {"-1:abc", "Could not parse number from '-1'"},  // negative
      {"2:\xff\xff", "Could not parse proto buffer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    lexora::testing::ScopedLogCapture logs;
    DecoderOptions options;
    // Starts as true, so the check below proves that the constructor wrote false.
    bool ok = true;
    DecoderOptions parsed(c.text, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(options.ParseFromString(c.text));
    EXPECT_TRUE(options.mode_options.empty());
    // One line from the constructor and one from ParseFromString; the capture is new for each row,
    // so the count is exact.
    ASSERT_EQ(logs.lines().size(), 2u);
    EXPECT_EQ(logs.lines()[0].severity, lexora::LogSeverity::kInfo);
    EXPECT_EQ(logs.lines()[0].message, c.log);
  }
  // Without an ok pointer a failed parse is fatal. The pattern is a regular expression, hence the
  // escaped parentheses.
  EXPECT_DEATH(DecoderOptions("x:"), "ParseFromString\\(s\\)");
}

// Zero bytes are a valid message with no field set, so "0:" succeeds where the empty text above
// fails for want of a number.
TEST(DecoderOptionsTest, EmptyMessageHasNoModes) {
  bool ok = false;
  DecoderOptions options("0:", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(options.src_lang, 0);
  EXPECT_EQ(options.trg_lang, 0);
  EXPECT_TRUE(options.mode_options.empty());
  EXPECT_EQ(options.lm, nullptr);
}

TEST(DecoderOptionsTest, ModeOnlyEntryTakesTheDefaults) {
  // Field 3 (length 2) holding field 1 = TEXT, written by hand; then bytes past the length.
  const std::string text = std::string("4:\x1a\x02\x08\x01", 6) + "trailing";
  bool ok = false;
  DecoderOptions options(text, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(options.mode_options.size(), 1u);
  const DecoderModeOptions& m = options.mode_options.at(glossight::TEXT);
  // These are the message's defaults, not the zeros of a bare DecoderModeOptions: pt_weight
  // becomes 1, ngram_order 3 and both beams 5.
  EXPECT_EQ(m.pt_weight, 1.0f);
  EXPECT_THAT(m.lm_weight, IsEmpty());
  EXPECT_EQ(m.monotone_weight, 0.0f);
  EXPECT_EQ(m.ngram_order, 3);
  EXPECT_EQ(m.jump_width, 0u);
  EXPECT_EQ(m.beamsize_cardinality, 5u);
  EXPECT_EQ(m.beamsize_coverage, 5u);
  EXPECT_EQ(m.preproc_todo, "");
  EXPECT_FALSE(m.flag_21);
}

// Whitespace around the number and a plus sign are accepted, whitespace inside it is not. The
// message needs its explicit length of 4 because its last byte is zero, where a plain C string
// would end.
TEST(DecoderOptionsTest, LengthMayCarryWhitespaceAndSign) {
  // Field 3 (length 2) holding field 1 = CAMERA.
  const std::string message("\x1a\x02\x08\x00", 4);
  for (const std::string head : {" 4", "+4", "4 ", " +4\t"}) {
    SCOPED_TRACE("'" + head + "'");
    bool ok = false;
    DecoderOptions options(head + ":" + message, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(options.mode_options.count(glossight::CAMERA), 1u);
  }
  bool ok = true;
  DecoderOptions options("4 4:" + message, &ok);
  EXPECT_FALSE(ok);
}

// Each unpacked weight takes a tag and 4 bytes. With 2 bytes for the mode that makes the entry's
// 12, and the outer tag and length bring the text's count to 14.
TEST(DecoderOptionsTest, RepeatedFloatsAreUnpacked) {
  // Field 3 of a mode entry, one tagged fixed32 (0x1d) per weight: 1.0f, then 2.0f.
  const std::string entry("\x08\x01\x1d\x00\x00\x80\x3f\x1d\x00\x00\x00\x40", 12);
  glossight::DecoderModeOptions mode;
  mode.set_mode(glossight::TEXT);
  mode.add_lm_weight(1);
  mode.add_lm_weight(2);
  EXPECT_EQ(mode.SerializeAsString(), entry);
  bool ok = false;
  DecoderOptions options("14:" + std::string("\x1a\x0c", 2) + entry, &ok);
  ASSERT_TRUE(ok);
  EXPECT_THAT(options.mode_options.at(glossight::TEXT).lm_weight, ElementsAre(1, 2));
}

// An entry with an unlisted mode number is neither dropped nor stored under 5: it lands under TEXT
// with its other fields intact.
TEST(DecoderOptionsTest, UnknownModeNumberFillsText) {
  // A mode entry with field 1 = 5 (no such mode) and jump_width (field 15) = 7.
  const std::string text = std::string("6:\x1a\x04\x08\x05\x78\x07", 8);
  bool ok = false;
  DecoderOptions options(text, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(options.mode_options.size(), 1u);
  EXPECT_EQ(options.mode_options.at(glossight::TEXT).jump_width, 7u);
}

// Entries are applied in message order. Weights are appended to what the mode holds, giving 1, 2,
// 3, while scalars are overwritten even where the later entry leaves them unset: jump_width goes
// from 4 back to 0. The CAMERA entry in between stays separate.
TEST(DecoderOptionsTest, RepeatedModeOverwritesScalarsAndConcatenatesWeights) {
  glossight::DecoderOptions message;
  message.set_src_lang(8);
  message.set_trg_lang(0);
  auto* first = message.add_mode_options();
  first->set_mode(glossight::TEXT);
  first->add_lm_weight(1);
  first->add_lm_weight(2);
  first->set_jump_width(4);
  first->set_preproc_todo("upp:lc");
  auto* camera = message.add_mode_options();
  camera->set_mode(glossight::CAMERA);
  camera->set_ngram_order(5);
  auto* second = message.add_mode_options();
  second->set_mode(glossight::TEXT);
  second->add_lm_weight(3);
  second->set_pt_weight(0.5);
  bool ok = false;
  DecoderOptions options(Text(message), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(options.src_lang, 8);
  const DecoderModeOptions& text = options.mode_options.at(glossight::TEXT);
  EXPECT_THAT(text.lm_weight, ElementsAre(1, 2, 3));
  EXPECT_EQ(text.pt_weight, 0.5f);
  EXPECT_EQ(text.jump_width, 0u);  // the later entry's default
  EXPECT_EQ(text.preproc_todo, "");
  EXPECT_EQ(options.mode_options.at(glossight::CAMERA).ngram_order, 5);
}

TEST(DecoderOptionsTest, PrintsModesByName) {
  DecoderOptions options;
  options.src_lang = i18n::languages::Language(8);
  options.mode_options[glossight::TEXT].lm_weight = {0.5, 2};
  options.mode_options[glossight::TEXT].preproc_todo = "upp";
  // operator[] creates the entry with the struct's zeros and no weights, so its output has no
  // lm_weight label at all; above, the label is repeated per weight.
  options.mode_options[static_cast<glossight::ProcessMode>(7)];
  std::ostringstream out;
  out << options;
  // Modes print in map order, by ascending enum value. ngram_order, word_count_weight and flag_21
  // are not part of the output.
  EXPECT_EQ(out.str(),
            "src_lang: 8\ntrg_lang: 0\n"
            "Mode: TEXT\npt_weight: 0\nlm_weight: 0.5 lm_weight: 2 monotone_weight: 0\n"
            "jump_width: 0\nbeamsize_cardinality: 0\nbeamsize_coverage: 0\npreproc_todo: upp\n"
            "Mode: SPEECH\npt_weight: 0\nmonotone_weight: 0\njump_width: 0\n"
            "beamsize_cardinality: 0\nbeamsize_coverage: 0\npreproc_todo: \n");
}

// The constructor dies without a TEXT entry; Create, tested below, returns an error for the same
// options.
TEST(GlossightDecoderTest, NeedsTheTextMode) {
  bool ok = false;
  DecoderOptions options("0:", &ok);
  ASSERT_TRUE(ok);
  EXPECT_DEATH(GlossightDecoder decoder(options), "Map key not found: ");
}

// Options of mode TEXT as a package carries them.
DecoderOptions Options(float monotone_weight = 0, uint32_t jump_width = 0,
                       const OfflineLMApproxMap* lm = nullptr, float word_count_weight = 0,
                       float pt_weight = -1.0f) {
  glossight::DecoderOptions message;
  message.set_src_lang(i18n::languages::GERMAN);
  message.set_trg_lang(i18n::languages::ENGLISH);
  glossight::DecoderModeOptions* mode = message.add_mode_options();
  mode->set_mode(glossight::TEXT);
  // The default of -1 turns a phrase cost into a penalty: a target of cost 2 scores -2 and loses
  // to one of cost 1.
  mode->set_pt_weight(pt_weight);
  for (const float w : {1.0f, -0.5f, -10.0f}) mode->add_lm_weight(w);
  mode->set_monotone_weight(monotone_weight);
  mode->set_jump_width(jump_width);
  mode->set_word_count_weight(word_count_weight);
  // Must not exceed the order of the model in use, or Create refuses the options; the usable fake
  // models here have order 2 or 3.
  mode->set_ngram_order(2);
  mode->set_beamsize_cardinality(100);
  mode->set_beamsize_coverage(10);
  DecoderOptions options(Text(message));
  options.lm = lm;
  return options;
}

using Words = std::vector<std::pair<int, std::string_view>>;

// Writes an entry as start+length:text, so "2+1:A" is the target A for one source word, starting
// at 2.
std::vector<std::string> Render(const std::vector<TranslationEntry>& entries) {
  std::vector<std::string> out;
  for (const TranslationEntry& e : entries) {
    out.push_back(std::to_string(e.src_start) + "+" + std::to_string(e.src_length) + ":" +
                  e.text);
  }
  return out;
}

// Features and weights run in the same order, but one feature may own several weights: OFFLINE_LM
// is one name with three slots, so the third row has 3 names and 5 weights, and num_features
// counts the weights. A monotone weight of 0 leaves OFFLINE_DISTORTION out. Without a model
// OFFLINE_LM is left out too, although Options still sets its weights. The leading -100 is not one
// of the options.
TEST(GlossightDecoderTest, FeatureLayout) {
  ostrel_mobile_testing::FakeNgramModel lm(3);
  struct Case {
    float monotone_weight;
    const OfflineLMApproxMap* lm;
    std::vector<std::string> names;
    std::vector<double> weights;
  };
  const Case cases[] = {
      {0, nullptr, {"OFFLINE_CDEFAULT", "OFFLINE_PHRASE"}, {-100, -1}},
      {0.5f, nullptr, {"OFFLINE_CDEFAULT", "OFFLINE_PHRASE", "OFFLINE_DISTORTION"}, {-100, -1, 0.5}},
      {0, &lm, {"OFFLINE_CDEFAULT", "OFFLINE_PHRASE", "OFFLINE_LM"}, {-100, -1, 1, -0.5, -10}},
      {-2, &lm,
       {"OFFLINE_CDEFAULT", "OFFLINE_PHRASE", "OFFLINE_LM", "OFFLINE_DISTORTION"},
       {-100, -1, 1, -0.5, -10, -2}},
  };
  for (const Case& c : cases) {
    const GlossightDecoder decoder(Options(c.monotone_weight, 0, c.lm));
    std::vector<std::string> names;
    for (const ostrel_mt::FF& ff : decoder.ffs()) names.push_back(ff.name());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(decoder.num_features(), static_cast<int>(c.weights.size()));
    // An exact comparison of doubles, which works because values such as 0.5 and -10 convert from
    // float without rounding; 0.1f would not equal 0.1.
    EXPECT_EQ(decoder.weights().dense(), c.weights);
  }
}

// Refused rows spoil one setting or the model, and the message must name it with its value. The
// order limit is tested from both sides: with a model of order 3, an ngram_order of 3 is accepted
// and 4 refused. For the model of order 0 the missing order is what gets reported, although the
// ngram_order of 2 from Options exceeds it as well.
TEST(GlossightDecoderTest, CreateRefusesSettingsTheSearchCannotRunWith) {
  ostrel_mobile_testing::FakeNgramModel order3(3), order0(0), no_vocab(3);
  no_vocab.set_no_vocab();
  struct Case {
    const char* name;
    const OfflineLMApproxMap* lm;
    std::function<void(DecoderModeOptions*)> change;
    std::string refusal;  // empty: created
  };
  const Case cases[] = {
      {"usable", &order3, [](DecoderModeOptions*) {}, ""},
      {"the model's own order", &order3, [](DecoderModeOptions* m) { m->ngram_order = 3; }, ""},
      {"weights without a model", nullptr, [](DecoderModeOptions* m) { m->lm_weight = {1}; }, ""},
      {"two model weights", &order3, [](DecoderModeOptions* m) { m->lm_weight = {1, -0.5}; },
       "lm_weight = [1, -0.5]: the language model takes 3 weights, not 2"},
      {"four model weights", &order3,
       [](DecoderModeOptions* m) { m->lm_weight = {1, 2, 3, 4}; },
       "lm_weight = [1, 2, 3, 4]: the language model takes 3 weights, not 4"},
      {"no order", &order0, [](DecoderModeOptions*) {},
       "language model maxorder = 0: no usable order"},
      {"no vocabulary", &no_vocab, [](DecoderModeOptions*) {},
       "language model fingerprint_vocabinfo = absent: no usable vocabulary information"},
      {"order above the model's", &order3, [](DecoderModeOptions* m) { m->ngram_order = 4; },
       "ngram_order = 4: above the language model's order 3"},
      {"cardinality beam 0", nullptr, [](DecoderModeOptions* m) { m->beamsize_cardinality = 0; },
       "beamsize_cardinality = 0: a beam holds at least one hypothesis"},
      {"coverage beam 0", nullptr, [](DecoderModeOptions* m) { m->beamsize_coverage = 0; },
       "beamsize_coverage = 0: a beam holds at least one hypothesis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderOptions options = Options(0, 0, c.lm);
    c.change(&options.mode_options.at(glossight::TEXT));
    const absl::StatusOr<std::unique_ptr<GlossightDecoder>> decoder =
        GlossightDecoder::Create(options);
    if (c.refusal.empty()) {
      ASSERT_TRUE(decoder.ok()) << decoder.status();
      EXPECT_TRUE((*decoder)->refusal().ok());
      continue;
    }
    EXPECT_EQ(decoder.status(), absl::InvalidArgumentError(c.refusal));
  }
  bool ok = false;
  EXPECT_EQ(GlossightDecoder::Create(DecoderOptions("0:", &ok)).status(),
            absl::InvalidArgumentError("decoder options without mode TEXT"));
}

TEST(GlossightDecoderTest, Decode2) {
  const GlossightDecoder monotone(Options());
  struct Case {
    const char* name;
    Words words;
    DecoderPhraseMap phrases;
    bool passthrough;
    std::vector<std::string> expected;
  };
  // With pt_weight -1 the lowest total cost wins: "hello" scores -1 against -4 for "good" and
  // "day". Where x is listed twice, it must keep its cost of 1 to beat y at 1.5; with 2 it would
  // lose. In the row after that, "a" is known only as part of "a b", which the sentence lacks, so
  // it is copied. The first row shows that words returned unchanged start at their given
  // positions, 4 and 7, not at a count.
  const Case cases[] = {
      {"no phrases: the words, with their positions", {{4, "a"}, {7, "b"}}, {}, false,
       {"4+1:a", "7+1:b"}},
      {"passthrough", {{0, "Guten"}, {1, "Tag"}}, {{"Guten Tag", {{"good day", 1}}}}, true,
       {"0+1:Guten", "1+1:Tag"}},
      {"no word known", {{0, "x"}, {1, "y"}, {2, "z"}}, {{"q", {{"Q", 1}}}}, false,
       {"0+1:x", "1+1:y", "2+1:z"}},
      {"whole input and its words",
       {{0, "Guten"}, {1, "Tag"}},
       {{"Guten", {{"good", 2}}}, {"Tag", {{"day", 2}}}, {"Guten Tag", {{"hello", 1}}}},
       false,
       {"0+2:hello"}},
      {"two words", {{0, "Guten"}, {1, "Tag"}}, {{"Guten", {{"good", 2}}}, {"Tag", {{"day", 2}}}},
       false, {"0+1:good", "1+1:day"}},
      {"an unknown word is copied", {{0, "Guten"}, {1, "Xyz"}, {2, "."}},
       {{"Guten", {{"good", 2}}}, {".", {{".", 0}}}}, false, {"0+1:good", "1+1:Xyz", "2+1:."}},
      {"equal targets keep the lower cost; the cheaper target wins",
       {{0, "a"}},
       {{"a", {{"x", 2}, {"x", 1}, {"y", 1.5f}}}},
       false,
       {"0+1:x"}},
      {"a word inside a known phrase still has its copy option",
       {{0, "a"}, {1, "c"}},
       {{"a b", {{"AB", 1}}}, {"c", {{"C", 1}}}},
       false,
       {"0+1:a", "1+1:C"}},
      {"multi-word target", {{0, "Haus"}}, {{"Haus", {{"the  house", 1}}}}, false,
       {"0+1:the house"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(monotone.Decode2(c.words, c.phrases, c.passthrough)), c.expected)
        << c.name;
  }
  // The same decoder serves sentence after sentence, each through the options the one
  // before left: in the other order every sentence follows another one.
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) {
    EXPECT_EQ(Render(monotone.Decode2(c->words, c->phrases, c->passthrough)), c->expected)
        << c->name << ", again";
  }
}

// Takes the id from the model's own vocabulary data, so hand-added n-grams address words as the
// model knows them.
uint32_t Id(const OfflineLMApproxMap& lm, const std::string& word) {
  return nlp::WordIdSimpleFingerprintMap(lm.metadata().fingerprint_vocabinfo())
      .WordToId(std::string_view(word));
}

TEST(GlossightDecoderTest, LanguageModelChoosesTheFluentTarget) {
  ostrel_mobile_testing::FakeNgramModel lm(2);
  const DecoderPhraseMap phrases = {{"Tag", {{"day", 2}, {"tag", 1}}}};
  // Without a model only the cost counts: -1 for "tag" beats -2 for "day".
  EXPECT_EQ(Render(GlossightDecoder(Options()).Decode2({{0, "Tag"}}, phrases, false)),
            (std::vector<std::string>{"0+1:tag"}));
  // These bigrams link "day" to id 0 before it and id 1 after it. "tag" has neither, and that
  // outweighs the one point of cost that decided the decode above.
  lm.Add({0, Id(lm, "day")}, -1);
  lm.Add({Id(lm, "day"), 1}, -1);
  EXPECT_EQ(Render(GlossightDecoder(Options(0, 0, &lm)).Decode2({{0, "Tag"}}, phrases, false)),
            (std::vector<std::string>{"0+1:day"}));
}

TEST(GlossightDecoderTest, ReorderingCountsSourceWordsOfEarlierEntries) {
  // The model prefers "BC A": the entries count the source words before them, so "A"
  // starts at 2 although "a" is the first source word.
  ostrel_mobile_testing::FakeNgramModel lm(2);
  // The chain 0, BC, A, 1 covers the reordered sentence from end to end, while the source order
  // uses none of these bigrams.
  lm.Add({0, Id(lm, "BC")}, -1);
  lm.Add({Id(lm, "BC"), Id(lm, "A")}, -1);
  lm.Add({Id(lm, "A"), 1}, -1);
  const DecoderPhraseMap phrases = {{"a", {{"A", 1}}}, {"b c", {{"BC", 1}}}};
  const Words words = {{0, "a"}, {1, "b"}, {2, "c"}};
  // Both orders use the same two phrases at a total cost of 2, so the choice is left to the model
  // and the small reordering weight of -0.1.
  EXPECT_EQ(Render(GlossightDecoder(Options(-0.1f, 4, &lm)).Decode2(words, phrases, false)),
            (std::vector<std::string>{"0+2:BC", "2+1:A"}));
  // Monotone search (jump width 0) keeps the source order.
  EXPECT_EQ(Render(GlossightDecoder(Options(-0.1f, 0, &lm)).Decode2(words, phrases, false)),
            (std::vector<std::string>{"0+1:A", "1+2:BC"}));
}

TEST(GlossightDecoderTest, EqualTargetsKeepTheBestScore) {
  // Packages weigh their phrase scores (negative, the whole-input entry's prohibitive)
  // by +1: the entry's score must not hide the phrase with the same words.
  const DecoderPhraseMap phrases = {{"a", {{"x", -999999}, {"x", -0.5f}, {"y", -1}}}};
  // With weight 1 a score equals its cost, so x at -0.5 beats y at -1. The set yields x at -999999
  // first; keeping that one would let y win. The rule is therefore the best weighted score, not
  // the lowest cost.
  EXPECT_EQ(Render(GlossightDecoder(Options(0, 0, nullptr, 0, 1.0f))
                       .Decode2({{0, "a"}, {1, "b"}}, phrases, false)),
            (std::vector<std::string>{"0+1:x", "1+1:b"}));
}

TEST(GlossightDecoderTest, WordCountWeightTradesLengthAgainstCost) {
  // "das Haus" costs 1 more than "Haus" (pt_weight -1): a bonus of more than 1 a word
  // tips the choice to the longer target, a penalty keeps the shorter one.
  const DecoderPhraseMap phrases = {{"house", {{"Haus", 1}, {"das Haus", 2}}}};
  const Words words = {{0, "house"}};
  struct Case {
    float weight;
    const char* expected;
  };
  // At 0.9 the scores are -1 + 0.9 = -0.1 for "Haus" and -2 + 1.8 = -0.2 for "das Haus"; at 1.1
  // they are 0.1 and 0.2, so the longer target wins. At -3 they are -4 and -8.
  for (const Case c : {Case{0, "0+1:Haus"}, Case{0.9f, "0+1:Haus"}, Case{1.1f, "0+1:das Haus"},
                       Case{-3, "0+1:Haus"}}) {
    EXPECT_EQ(Render(GlossightDecoder(Options(0, 0, nullptr, c.weight))
                         .Decode2(words, phrases, false)),
              (std::vector<std::string>{c.expected}))
        << c.weight;
  }
  // A non-zero word count weight adds its feature after the distortion, and its value takes the
  // last slot.
  const GlossightDecoder decoder(Options(0.5f, 0, nullptr, 2));
  std::vector<std::string> names;
  for (const ostrel_mt::FF& ff : decoder.ffs()) names.push_back(ff.name());
  EXPECT_EQ(names, (std::vector<std::string>{"OFFLINE_CDEFAULT", "OFFLINE_PHRASE",
                                             "OFFLINE_DISTORTION", "OFFLINE_WORDCOUNT"}));
  EXPECT_EQ(decoder.weights().dense(), (std::vector<double>{-100, -1, 0.5, 2}));
  // A copied word counts as one word too, so a penalty still cannot drop it.
  EXPECT_EQ(Render(GlossightDecoder(Options(0, 0, nullptr, -5))
                       .Decode2({{0, "xyz"}, {1, "house"}}, phrases, false)),
            (std::vector<std::string>{"0+1:xyz", "1+1:Haus"}));
}

TEST(GlossightDecoderTest, DecodeGivesFixedCosts) {
  const GlossightDecoder decoder(Options());
  // 65536 for one word against 32768 for two: with pt_weight -1, the two-word phrase wins.
  const DecoderPhraseSetMap phrases = {
      {"a", {"A"}}, {"b", {"B"}}, {"a b", {"AB"}}};
  // Word by word the sentence would cost 2 * 65536 = 131072, against 32768 for the joint phrase.
  EXPECT_EQ(Render(decoder.Decode({{0, "a"}, {1, "b"}}, phrases)),
            (std::vector<std::string>{"0+2:AB"}));
}

TEST(GlossightDecoderTest, OverlongSentenceIsCutWithoutWrapping) {
  const GlossightDecoder decoder(Options());
  // The words are views of these strings, so the vector must not change while they are in use.
  // Position 32768 is already too large for the 16-bit src_start and would turn negative.
  std::vector<std::string> storage(GlossightDecoder::kMaxSentenceWords + 3, "w");
  Words words;
  for (size_t i = 0; i < storage.size(); ++i) words.emplace_back(static_cast<int>(i), storage[i]);
  lexora::testing::ScopedLogCapture log;
  // Passthrough skips the search but not the cut, so the limit is tested without searching 32767
  // words.
  const std::vector<TranslationEntry> entries = decoder.Decode2(words, {}, true);
  ASSERT_EQ(entries.size(), GlossightDecoder::kMaxSentenceWords);
  EXPECT_EQ(entries.back().src_start, 32766);
  EXPECT_THAT(log.messages(), ::testing::Contains(::testing::HasSubstr("cut to 32767")));
}

}  // namespace

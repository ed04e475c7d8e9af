// The SentencePiece module, used from a process that also links the system protobuf.
#include "nlp/spm/spm_isolation.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/segment/segment.pb.h"
#include "nlp/spm/spm_testing.h"

namespace lexora::spm {
namespace {

using ::testing::HasSubstr;

TEST(ModelTypeTest, ReadsField3OfField2) {
  struct Case {
    const char* name;
    std::string bytes;
    ModelType type;
  } cases[] = {
      {"no trainer spec", std::string("\x0a\x00", 2), ModelType::kUnknown},
      {"trainer spec without type", std::string("\x12\x02\x08\x01", 4), ModelType::kUnigram},
      {"bpe", std::string("\x12\x02\x18\x02", 4), ModelType::kBpe},
      {"char after another field", std::string("\x12\x04\x08\x05\x18\x04", 6), ModelType::kChar},
      {"type out of range", std::string("\x12\x02\x18\x09", 4), ModelType::kUnknown},
      {"truncated", std::string("\x12\x05\x18\x02", 4), ModelType::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ModelTypeOfSerializedModel(c.bytes), c.type);
  }
}

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!Available(&error)) GTEST_SKIP() << error;
  }

  static std::string Train(std::string_view type) {
    std::string error;
    std::string model = testing::TrainModel(type, 60, testing::TestCorpus(), &error);
    EXPECT_FALSE(model.empty()) << error;
    return model;
  }
};

TEST_F(ProcessorTest, EncodesIntoPiecesWithByteRangesBesideTheSystemProtobuf) {
  // A message of the system protobuf lives in this process while the module works.
  nlp::Segment segment;
  segment.add_tokens()->set_surface("colour");

  for (const char* type : {"unigram", "bpe"}) {
    SCOPED_TRACE(type);
    std::string error;
    std::unique_ptr<Processor> processor = Processor::LoadFromSerialized(Train(type), &error);
    ASSERT_NE(processor, nullptr) << error;
    EXPECT_EQ(processor->model_type(),
              std::string_view(type) == "bpe" ? ModelType::kBpe : ModelType::kUnigram);
    const std::string text = "hello world";
    std::vector<Piece> pieces;
    ASSERT_TRUE(processor->Encode(text, &pieces, &error)) << error;
    ASSERT_FALSE(pieces.empty());
    // Ranges cover the text in order; the first piece of "world" starts with U+2581 and
    // its range begins at the space.
    EXPECT_EQ(pieces.front().begin, 0u);
    EXPECT_EQ(pieces.back().end, text.size());
    std::vector<std::string> texts;
    for (size_t i = 0; i < pieces.size(); ++i) {
      texts.push_back(pieces[i].piece);
      if (i > 0) {
        EXPECT_EQ(pieces[i].begin, pieces[i - 1].end);
      }
      EXPECT_EQ(processor->PieceToId(pieces[i].piece), static_cast<int>(pieces[i].id));
      EXPECT_EQ(processor->IdToPiece(pieces[i].id), pieces[i].piece);
    }
    std::string decoded;
    ASSERT_TRUE(processor->Decode(texts, &decoded, &error)) << error;
    EXPECT_EQ(decoded, text);
    EXPECT_GT(processor->GetPieceSize(), 20);
    EXPECT_EQ(processor->IdToPiece(-1), "");
  }
  EXPECT_EQ(segment.tokens(0).surface(), "colour");
}

TEST_F(ProcessorTest, SamplingVariesAndStaysFaithfulToTheText) {
  std::string error;
  std::unique_ptr<Processor> processor = Processor::LoadFromSerialized(Train("unigram"), &error);
  ASSERT_NE(processor, nullptr) << error;
  std::set<std::vector<std::string>> seen;
  for (int i = 0; i < 50; ++i) {
    std::vector<Piece> pieces;
    ASSERT_TRUE(processor->SampleEncode("the colour of the sea", -1, 0.1f, &pieces, &error));
    std::vector<std::string> texts;
    for (const Piece& p : pieces) texts.push_back(p.piece);
    std::string decoded;
    ASSERT_TRUE(processor->Decode(texts, &decoded, &error));
    EXPECT_EQ(decoded, "the colour of the sea");
    seen.insert(texts);
  }
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(ProcessorTest, EndOfSentenceOptionAndDecodingIdsIntoSurfaces) {
  std::string error;
  std::unique_ptr<Processor> processor = Processor::LoadFromSerialized(Train("unigram"), &error);
  ASSERT_NE(processor, nullptr) << error;
  // The trainer's defaults: <unk> 0, <s> 1, </s> 2.
  EXPECT_EQ(processor->UnkId(), 0);
  EXPECT_EQ(processor->EosId(), 2);

  std::vector<Piece> pieces;
  ASSERT_TRUE(processor->Encode("hello world", &pieces, &error));
  const size_t plain = pieces.size();
  EXPECT_FALSE(processor->SetEncodeExtraOptions("sideways", &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(processor->SetEncodeExtraOptions("eos", &error)) << error;
  ASSERT_TRUE(processor->Encode("hello world", &pieces, &error));
  ASSERT_EQ(pieces.size(), plain + 1);
  EXPECT_EQ(pieces.back().id, 2u);
  EXPECT_EQ(pieces.back().begin, pieces.back().end);
  ASSERT_TRUE(processor->Encode("", &pieces, &error));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].id, 2u);

  // Surfaces carry the spaces of the text; the unknown piece decodes to its own surface
  // and the end-of-sentence piece to nothing.
  std::vector<int> ids;
  ASSERT_TRUE(processor->Encode("hello world", &pieces, &error));
  for (const Piece& piece : pieces) ids.push_back(static_cast<int>(piece.id));
  ids.insert(ids.end() - 1, 0);
  std::vector<DecodedPiece> decoded;
  ASSERT_TRUE(processor->DecodeIds(ids, &decoded, &error)) << error;
  ASSERT_EQ(decoded.size(), ids.size());
  std::string text;
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].id, static_cast<uint32_t>(ids[i]));
    text += decoded[i].surface;
  }
  EXPECT_EQ(decoded.back().piece, "</s>");
  EXPECT_EQ(decoded.back().surface, "");
  EXPECT_EQ(text.substr(0, 11), "hello world");
  EXPECT_FALSE(processor->DecodeIds({1000000}, &decoded, &error));
  EXPECT_FALSE(processor->DecodeIds({-1}, &decoded, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(ProcessorTest, LoadsFromAFileAndRefusesBadModels) {
  lexora::testing::TempDir dir;
  dir.WriteFile("m.model", Train("bpe"));
  std::string error;
  EXPECT_NE(Processor::LoadFromFile(dir.Path("m.model"), &error), nullptr) << error;
  EXPECT_EQ(Processor::LoadFromFile(dir.Path("missing.model"), &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Processor::LoadFromSerialized("not a model", &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Processor::LoadFromSerialized("", &error), nullptr);
}

// A damaged model is refused with a reason, or it loads and encodes like any model:
// never a crash, never a model that fails later without saying why.
TEST_F(ProcessorTest, DamagedModelsAreRefusedWithAReasonOrStillEncode) {
  const std::string model = Train("unigram");
  ASSERT_GT(model.size(), 64u);
  ASSERT_EQ(model[0], '\x0a');  // the first piece, field 1, length-delimited
  struct Case {
    std::string name;
    std::string bytes;
    bool refused;  // what must happen; flipped bytes may go either way
  };
  std::vector<Case> cases = {
      {"empty", "", true},
      {"one byte", model.substr(0, 1), true},
      {"half", model.substr(0, model.size() / 2), true},
      {"all but the last byte", model.substr(0, model.size() - 1), true},
      // The first piece's length made 2^32 - 1, beyond the model.
      {"huge length", std::string("\x0a\xff\xff\xff\xff\x0f", 6) + model.substr(2), true},
      {"wrong wire type", "\x0b" + model.substr(1), true},
  };
  for (size_t at = 0; at < model.size(); at += std::max<size_t>(1, model.size() / 97)) {
    std::string flipped = model;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    cases.push_back({"flipped byte " + std::to_string(at), flipped, false});
  }
  size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::unique_ptr<Processor> processor = Processor::LoadFromSerialized(c.bytes, &error);
    if (processor == nullptr) {
      ++refused;
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_FALSE(c.refused) << "loaded";
    std::vector<Piece> pieces;
    // Either way the answer is well formed: pieces inside the text, or an error saying why.
    if (processor->Encode("the colour of the sea", &pieces, &error)) {
      for (const Piece& piece : pieces) EXPECT_LE(piece.end, 21u);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_GE(refused, 6u);
}

// The library walks a model's character maps without bounds checks: a map whose walks
// leave the trie, point past the replacement texts, go round in a loop or match more rules
// of one key than the library has room for is refused before the library sees it.
TEST_F(ProcessorTest, CharacterMapsAreCheckedBeforeTheLibraryWalksThem) {
  const std::string model = Train("unigram");
  using testing::ChainCharsMap;
  using testing::CharsMap;
  using testing::CharsMapUnit;
  const uint32_t edge = 256 + 'a';  // the edge of the rule "a"
  const auto changed = [](CharsMap map, auto change) {
    change(map);
    return map;
  };
  struct Case {
    std::string name;
    CharsMap map;
    bool denormalizer;
    std::string refusal;  // empty: the model loads
  };
  const Case cases[] = {
      {"one rule", ChainCharsMap(1), false, ""},
      {"32 rules on one key", ChainCharsMap(32), false, ""},
      // "a" and "c" share the state after them, as tries built from shared suffixes do.
      {"shared state",
       changed(
           ChainCharsMap(1),
           [](CharsMap& m) { m.units[256 + 'c'] = CharsMapUnit('c', (256 + 'c') ^ 512, true); }),
       false, ""},
      {"root outside",
       changed(ChainCharsMap(1),
               [](CharsMap& m) { m.units[0] = CharsMapUnit(1, 0x3FFFE1, false); }),
       false,
       "The model's normalizer character map: unit 0 leads to unit 4194273, outside the 768 "
       "units of the trie"},
      // Bit 9 shifts the offset by 8 bits (a model that crashed the library).
      {"root far outside",
       changed(ChainCharsMap(1),
               [](CharsMap& m) { m.units[0] = CharsMapUnit(1, 0x3FFFFF, false) | 1u << 9; }),
       false, "unit 0 leads to unit 1073741568, outside"},
      {"child outside",
       changed(ChainCharsMap(1),
               [&](CharsMap& m) { m.units[edge] = CharsMapUnit('a', edge ^ 5000, true); }),
       false, "unit 353 leads to unit 5000, outside the 768 units"},
      {"children past the last unit",
       changed(ChainCharsMap(1), [](CharsMap& m) { m.units.resize(600); }), false,
       "unit 353 leads to unit 767, outside the 600 units"},
      {"rule past the texts",
       changed(ChainCharsMap(1), [](CharsMap& m) { m.units[512] = 1u << 31 | 7; }), false,
       "the rule of unit 353 points to byte 7, past the 2 bytes of replacement texts"},
      {"unterminated text", changed(ChainCharsMap(1), [](CharsMap& m) { m.texts = "b"; }), false,
       "the rule of unit 353 points to a replacement text at byte 0 that does not end"},
      {"loop",
       changed(ChainCharsMap(1),
               [&](CharsMap& m) { m.units[edge] = CharsMapUnit('a', edge ^ 256, true); }),
       false, "unit 353 leads back to unit 256 on its own path (a loop)"},
      {"33 rules on one key", ChainCharsMap(33), false, "matches more than 32 rules"},
      {"trie longer than the map",
       changed(ChainCharsMap(1), [](CharsMap& m) { m.trie_size = 4096; }), false,
       "its trie of 4096 bytes is longer than the 3074 bytes that follow its size"},
      {"no units", changed(ChainCharsMap(1), [](CharsMap& m) { m.trie_size = 0; }), false,
       "its trie has no units"},
      {"denormalizer",
       changed(ChainCharsMap(1),
               [](CharsMap& m) { m.units[0] = CharsMapUnit(1, 0x3FFFE1, false); }),
       true, "The model's denormalizer character map: unit 0 leads to unit 4194273"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::unique_ptr<Processor> processor = Processor::LoadFromSerialized(
        testing::WithCharsMap(model, c.map.Bytes(), c.denormalizer), &error);
    if (!c.refusal.empty()) {
      EXPECT_EQ(processor, nullptr);
      EXPECT_THAT(error, HasSubstr(c.refusal));
      continue;
    }
    ASSERT_NE(processor, nullptr) << error;
    // The map is the one in use: "a" (and "c" where it is a key) normalize to "b".
    std::vector<Piece> expected, pieces;
    ASSERT_TRUE(processor->Encode("b", &expected, &error)) << error;
    for (const char* text : {"a", "c"}) {
      ASSERT_TRUE(processor->Encode(text, &pieces, &error)) << error;
      if (std::string_view(text) == "c" && c.name != "shared state") continue;
      ASSERT_EQ(pieces.size(), expected.size()) << text;
      for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].id, expected[i].id) << text;
    }
    ASSERT_TRUE(processor->Encode(std::string(40, 'a'), &pieces, &error)) << error;
  }
}

// A model read from a file goes through the same checks.
TEST_F(ProcessorTest, AModelFileWithADamagedMapIsRefused) {
  testing::CharsMap map = testing::ChainCharsMap(1);
  map.units[0] = testing::CharsMapUnit(1, 0x3FFFE1, false);
  lexora::testing::TempDir dir;
  dir.WriteFile("m.model", testing::WithCharsMap(Train("bpe"), map.Bytes()));
  std::string error;
  EXPECT_EQ(Processor::LoadFromFile(dir.Path("m.model"), &error), nullptr);
  EXPECT_THAT(error, HasSubstr("normalizer character map: unit 0 leads to unit 4194273"));
}

}  // namespace
}  // namespace lexora::spm

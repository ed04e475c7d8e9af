/*
 * Pins the exact bytes of both payload codings, the levels that counts turn into, and the wire
 * form of the metadata message. Read and Write wrap an encoder so that a case can compare whole
 * byte strings and then decode them again. Expected bytes are spelled out rather than produced by
 * the code under test, so a change of layout that still round-trips is caught.
 */
#include "i18n/input/engine/hmm/internal/storage/user_dictionary_payload.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/storage/user_dictionary_metadata.pb.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::z18a_vuvir::engine::testing::ChunkBytes;
using ::z18a_vuvir::engine::testing::ExactChunkOf;

// The count and key type start at -1, a value neither coding returns, so an output that was left
// unwritten shows up in a comparison.
struct Decoded {
  int count = -1;
  bool modified = false, unexpanded = false, target_key = false;
  uint16_t day = 0;
  int key_type = -1;
};

Decoded Read(const PayloadEncoderInterface& encoder, const std::string& bytes) {
  Decoded d;
  EXPECT_TRUE(encoder.FromPayload(ExactChunkOf(bytes), &d.count, &d.modified, &d.unexpanded,
                                  &d.target_key, &d.day, &d.key_type));
  return d;
}

// Starts from an empty chunk, so the returned length shows the resize done by the encoder.
std::string Write(const PayloadEncoderInterface& encoder, int count, bool modified,
                  bool unexpanded, bool target_key, uint16_t day, int key_type) {
  MemoryChunk chunk;
  EXPECT_TRUE(
      encoder.WriteToPayload(count, modified, unexpanded, target_key, day, key_type, &chunk));
  return ChunkBytes(chunk);
}

TEST(PayloadEncoderV21Test, WritesEveryFieldAtItsBits) {
  const PayloadEncoderV21 encoder;
  struct Case {
    int count;
    bool modified, unexpanded, target_key;
    uint16_t day;
    int key_type;
    // The explicit length 6 is needed because the literals contain zero bytes, which would
    // otherwise end the string early.
    std::string bytes;
  } cases[] = {
      {5, true, true, true, 0x1234, 1, std::string("\x05\x00\x00\xd8\x34\x12", 6)},
      {5, false, false, false, 0, 2, std::string("\x05\x00\x00\x20\x00\x00", 6)},
      {200000000, false, false, false, 1, 0, std::string("\xff\xff\xff\x07\x01\x00", 6)},
      {0x7fffffe, false, true, false, 0, 0, std::string("\xfe\xff\xff\x47\x00\x00", 6)},
      // Compared unsigned: a negative count is clipped like a large one.
      {-1, false, false, false, 0xffff, 3, std::string("\xff\xff\xff\x37\xff\xff", 6)},
  };
  // Each case is checked in both directions. In the last one, the clipped count 0x07ffffff and key
  // type 3 in bits 28-29 make 0x37ffffff, stored low byte first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(Write(encoder, c.count, c.modified, c.unexpanded, c.target_key, c.day, c.key_type),
              c.bytes);
    const Decoded d = Read(encoder, c.bytes);
    // Clipping loses the original count, so 200000000 and -1 both read back as 134217727.
    EXPECT_EQ(d.count, c.count < 0 || c.count > 0x7ffffff ? 0x7ffffff : c.count);
    EXPECT_EQ(d.modified, c.modified);
    EXPECT_EQ(d.unexpanded, c.unexpanded);
    EXPECT_EQ(d.target_key, c.target_key);
    EXPECT_EQ(d.day, c.day);
    EXPECT_EQ(d.key_type, c.key_type);
  }
}

TEST(PayloadEncoderV10Test, HasNoKeyTypeOrTargetKey) {
  // 200000000 is 0x0bebc200, which fits in 30 bits and is kept whole here, though V21 would clip
  // it; the modified bit makes it 0x8bebc200.
  const PayloadEncoderV10 encoder;
  // Key type and target key are not stored; 30 count bits.
  EXPECT_EQ(Write(encoder, 200000000, true, false, true, 7, 1),
            std::string("\x00\xc2\xeb\x8b\x07\x00", 6));
  // 0x40000000 is one above the maximum. Unclipped it would be bit 30 itself; clipped to
  // 0x3fffffff and joined with the unexpanded bit it gives 0x7fffffff.
  EXPECT_EQ(Write(encoder, 0x40000000, false, true, false, 0, 0),
            std::string("\xff\xff\xff\x7f\x00\x00", 6));

  Decoded d = Read(encoder, std::string("\x03\x00\x00\x40\x10\x00", 6));
  EXPECT_EQ(d.count, 3);
  EXPECT_TRUE(d.unexpanded);
  EXPECT_FALSE(d.modified);
  EXPECT_EQ(d.key_type, 0);
  EXPECT_EQ(d.day, 16);
  // Bit 30 clear: an expanded key; bits 27-29 belong to the count here.
  d = Read(encoder, std::string("\x03\x00\x00\xb8\x00\x00", 6));
  EXPECT_EQ(d.count, 0x38000003);
  EXPECT_TRUE(d.modified);
  EXPECT_FALSE(d.target_key);
  EXPECT_EQ(d.key_type, kExpandedKeyType);
}

TEST(PayloadEncoderTest, ShortPayloadAndNullOutputs) {
  const PayloadEncoderV21 encoder;
  int count = 0;
  // Five bytes hold the word but just half of the day, so the read is refused as a whole.
  EXPECT_FALSE(encoder.FromPayload(ExactChunkOf(std::string(5, '\x01')), &count, nullptr,
                                   nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(encoder.FromPayload(ExactChunkOf(std::string(8, '\x01')), &count, nullptr,
                                  nullptr, nullptr, nullptr, nullptr));
  // 0x01010101 lies below the mask, so the count is the full word and the two extra bytes have no
  // effect.
  EXPECT_EQ(count, 0x01010101 & 0x7ffffff);
  EXPECT_FALSE(encoder.WriteToPayload(1, false, false, false, 0, 0, nullptr));
  // A longer chunk is cut to the payload's size.
  MemoryChunk chunk = ExactChunkOf(std::string(10, '\x09'));
  ASSERT_TRUE(encoder.WriteToPayload(1, false, false, false, 0, 0, &chunk));
  EXPECT_EQ(ChunkBytes(chunk), std::string("\x01\x00\x00\x00\x00\x00", 6));
}

TEST(UserDictionaryScoresTest, CountsBecomeQuantizedCosts) {
  namespace s = user_dictionary_scores;
  // A default quantizer spans costs 0 to 20, so the last case, with -ln(1e-9) = 20.72, ends at
  // level 255.
  const Quantizer quantizer;
  // -ln(count / (dictionary + base)) over 20/255 per level.
  struct Case {
    int64_t count, dictionary;
    int32_t base;
    int level;
  } cases[] = {
      {1, 1, 0, 0},           // p = 1
      {1, 9, 1, 29},          // ln 10 = 2.3026: level 29.36
      {1, 1, 9, 29},          // the base count weighs the same
      {1, 1000000000, 0, 255},  // beyond the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dictionary);
    // Fresh chunks for each case keep a result from being carried over from the previous one.
    MemoryChunk kv, value;
    ASSERT_TRUE(s::ConvertKvCountToPayload(quantizer, c.count, c.dictionary, c.base, &kv));
    ASSERT_TRUE(s::ConvertValueCountToPayload(quantizer, c.count, c.dictionary, c.base, &value));
    EXPECT_EQ(ChunkBytes(kv), std::string(1, static_cast<char>(c.level)));
    EXPECT_EQ(ChunkBytes(value), std::string(1, static_cast<char>(c.level)) + std::string(3, '\0'));
  }
  // The two bytes differ from either score size, so both a resize and an overwrite would show
  // below.
  MemoryChunk untouched = ExactChunkOf("ab");
  EXPECT_FALSE(s::ConvertKvCountToPayload(quantizer, 0, 5, 0, &untouched));
  // The base count does not stand in for an empty dictionary.
  EXPECT_FALSE(s::ConvertValueCountToPayload(quantizer, 1, 0, 10, &untouched));
  EXPECT_EQ(ChunkBytes(untouched), "ab");
  EXPECT_FALSE(s::ConvertKvCountToPayload(quantizer, 1, 1, 0, nullptr));
  EXPECT_FALSE(s::ConvertValueCountToPayload(quantizer, 1, 1, 0, nullptr));
}

TEST(UserDictionaryMetaDataTest, FieldsAreSerializedInNumberOrder) {
  // The setters run in reverse field order to show that the output does not follow them. 300 takes
  // two varint bytes: its low seven bits, 0x2c, with the continuation bit set give 0xac, then
  // 0x02.
  proto::UserDictionaryMetaData meta;
  meta.set_use_payload_encoder(true);
  meta.set_property_payload("p");
  meta.set_last_sync_time(2);
  meta.set_dictionary_count(300);
  EXPECT_EQ(meta.SerializeAsString(),
            std::string("\x08\xac\x02\x10\x02\x1a\x01p\x20\x01", 10));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm

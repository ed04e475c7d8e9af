/*
 * Pins the exact bytes of the dictionary codecs, so that a change of layout shows up as a failure
 * and not as unreadable data. Most cases fill a Record, turn it into token infos through Infos,
 * encode, compare escaped bytes and decode again. The reverse codec comes first, with its records,
 * refusals, keys and readings. The system and internal codecs follow with the same three records
 * in two field orders, and the last test covers the process-wide codec held by the factory.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/cjk/ja/i18n_kestrun/base/util.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/codec.h"

namespace i18n_kestrun::tokenizer {
namespace {

using dictionary::InternalSystemDictionaryCodec;
using dictionary::SystemDictionaryCodec;
using dictionary::SystemDictionaryCodecFactory;
using dictionary::SystemDictionaryCodecInterface;
using dictionary::TokenInfo;
using ::testing::HasSubstr;

// Both sides of a byte comparison pass through this, so a mismatch is printed as escapes and not
// as raw bytes.
std::string Hex(const std::string& bytes) { return Util::Escape(bytes); }

// One token's record list, built from the fields a test sets.
struct Record {
  Token token;
  // Points at the sibling `token`. A copied Record still points at the token of its source, which
  // is why Infos sets the pointer again.
  TokenInfo info{nullptr};
  Record() { info.token = &token; }
};

// The infos returned point into `records`, so the vector must outlive them and must not be resized
// while they are in use.
std::vector<TokenInfo> Infos(std::vector<Record>& records) {
  std::vector<TokenInfo> infos;
  for (Record& r : records) {
    // Needed after copies: a Record returned by Frequent and assigned into a vector would
    // otherwise refer to the token of a temporary that is gone.
    r.info.token = &r.token;
    infos.push_back(r.info);
  }
  return infos;
}

// Leaves cost type and accent at their defaults, which encode as a two-byte cost and the no-accent
// flag.
Record Frequent(int pos, int cost, int value_id) {
  Record r;
  r.token.cost = cost;
  r.info.pos_type = TokenInfo::FREQUENT_POS;
  r.info.id_in_frequent_pos_map = pos;
  r.info.id_in_value_trie = value_id;
  return r;
}

// Each case is a list of one record, so every expected flag byte carries the last mark 0x80.
TEST(ReverseDictionaryCodecTest, RecordBytes) {
  const ReverseDictionaryCodec codec;
  struct Case {
    const char* name;
    Record record;
    std::string bytes;
  };
  std::vector<Case> cases;
  // 0xC8 is last 0x80, two-byte id 0x40 and no accent 0x08. Cost 100 follows high byte first, then
  // POS 5, then 300 = 0x012C low byte first. The explicit length 6 keeps the zero byte, at which a
  // plain literal would end.
  cases.push_back({"frequent POS", Frequent(5, 100, 300), std::string("\xC8\x00\x64\x05\x2C\x01", 6)});
  {
    // 1000 is 0x03E8; only the high byte 3 is kept, with 0x80 marking the short form, hence 0x83.
    Record r = Frequent(5, 1000, 300);
    r.info.cost_type = TokenInfo::CAN_USE_SMALL_ENCODING;
    cases.push_back({"one-byte cost", r, "\xC8\x83\x05\x2C\x01"});
  }
  {
    Record r = Frequent(5, 200, 300);
    r.info.cost_type = TokenInfo::CAN_USE_SMALL_ENCODING;  // not above 255: two bytes
    cases.push_back({"small cost kept", r, std::string("\xC8\x00\xC8\x05\x2C\x01", 6)});
  }
  {
    Record r;
    // Two 12-bit ids share three bytes: 0x23 is the low byte of lid, 0x61 holds the low digit 6 of
    // rid above the high digit 1 of lid, and 0x45 is the rest of rid.
    r.token.lid = 0x123;
    r.token.rid = 0x456;
    r.token.cost = 0x1234;
    r.info.id_in_value_trie = 300;
    cases.push_back({"explicit POS", r, std::string("\xD8\x12\x34\x23\x61\x45\x2C\x01", 8)});
  }
  {
    Record r;
    // Equal ids are stored once, in two bytes with the low one first, and the POS bits become
    // 0x20.
    r.token.lid = r.token.rid = 0x321;
    r.info.id_in_value_trie = 1;
    cases.push_back({"equal POS", r, std::string("\xE8\x00\x00\x21\x03\x01\x00", 7)});
  }
  // 70000 is above 0xFFFF, so 0x40 disappears from the flag byte and a third id byte follows.
  cases.push_back({"three-byte value id", Frequent(5, 100, 70000),
                    std::string("\x88\x00\x64\x05\x70\x11\x01", 7)});
  {
    Record r = Frequent(5, 100, 300);
    // An embedded accent replaces the no-accent bit: 0x80, 0x40 and 6 make 0xC6.
    r.info.accent_encoding_type = TokenInfo::EMBEDDED_IN_TOKEN;
    r.info.accent_type = 6;
    cases.push_back({"accent", r, std::string("\xC6\x00\x64\x05\x2C\x01", 6)});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Record> records = {c.record};
    std::string out;
    ASSERT_TRUE(codec.EncodeTokens(Infos(records), &out).ok());
    EXPECT_EQ(Hex(out), Hex(c.bytes));

    // DecodeToken writes into a token that the caller supplies, unlike DecodeTokens, which
    // allocates.
    Token token;
    TokenInfo info(&token);
    int read = 0;
    EXPECT_FALSE(codec.DecodeToken(reinterpret_cast<const uint8_t*>(out.data()), &info, &read));
    // Equality with the whole output also shows that nothing is written after the last record.
    EXPECT_EQ(read, static_cast<int>(out.size()));
    EXPECT_EQ(info.id_in_value_trie, c.record.info.id_in_value_trie);
    const int cost = c.record.token.cost;
    // The short form loses the low byte: 0x83 comes back as 3 * 256 = 768, not 1000.
    EXPECT_EQ(token.cost, std::string(c.name) == "one-byte cost" ? 768 : cost);
    EXPECT_EQ(info.accent_encoding_type, c.record.info.accent_encoding_type);
    if (c.record.info.pos_type == TokenInfo::FREQUENT_POS) {
      EXPECT_EQ(info.id_in_frequent_pos_map, 5);
    } else {
      EXPECT_EQ(token.lid, c.record.token.lid);
      EXPECT_EQ(token.rid, c.record.token.rid);
    }
  }
}

TEST(ReverseDictionaryCodecTest, ListsAndTheirLastMark) {
  const ReverseDictionaryCodec codec;
  std::vector<Record> records = {Frequent(1, 10, 2), Frequent(1, 20, 3)};
  // Reuses the POS of record 0, which is possible only from the second record on.
  records[1].info.pos_type = TokenInfo::SAME_AS_PREV_POS;
  std::string out;
  ASSERT_TRUE(codec.EncodeTokens(Infos(records), &out).ok());
  // The second record needs no POS byte.
  EXPECT_EQ(Hex(out), Hex(std::string("\x48\x00\x0A\x01\x02\x00\xF8\x00\x14\x03\x00", 11)));
  std::vector<TokenInfo> decoded;
  codec.DecodeTokens(reinterpret_cast<const uint8_t*>(out.data()), &decoded);
  // ASSERT, because the lines below index into the vector.
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[1].pos_type, TokenInfo::SAME_AS_PREV_POS);
  EXPECT_EQ(decoded[1].token->cost, 20);
  // DecodeTokens leaves the tokens to its caller, so they are deleted here.
  for (TokenInfo& info : decoded) delete info.token;
}

TEST(ReverseDictionaryCodecTest, EncodingErrorsStopTheBuild) {
  const ReverseDictionaryCodec codec;
  struct Case {
    const char* message;
    Record record;
  };
  std::vector<Case> cases;
  // 0x8000 would set the top bit of the first cost byte, which marks the one-byte form.
  cases.push_back({"token->cost <= kCostMax", Frequent(1, 0x8000, 1)});
  cases.push_back({"token->cost >= 0", Frequent(1, -1, 1)});
  {
    Record r = Frequent(1, 1, 1);
    r.info.pos_type = TokenInfo::DEFAULT_POS;
    // 4096 is 0x1000 and needs 13 bits, one more than the packed layout has for an id.
    r.token.lid = 4096;
    cases.push_back({"Too large pos id: lid 4096, rid 0", r});
  }
  // 1 << 24 is the first id that no longer fits in three bytes.
  cases.push_back({"Too large word trie: ID = 16777216, limit = 16777215", Frequent(1, 1, 1 << 24)});
  cases.push_back({"id >= 0", Frequent(-1, 1, 1)});
  {
    Record r = Frequent(1, 1, 1);
    r.info.accent_encoding_type = TokenInfo::EMBEDDED_IN_TOKEN;
    // 8 needs a fourth bit, and that bit of the flag byte means no accent.
    r.info.accent_type = 8;
    cases.push_back({"token_info.accent_type <= kCrammedAccentMax", r});
  }
  {
    Record r = Frequent(1, 1, 1);
    r.info.pos_type = TokenInfo::SAME_AS_PREV_POS;
    cases.push_back({"First token cannot become the SameAsPrevPos.", r});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<Record> records = {c.record};
    std::string out;
    // Compares only a part of the message, so text around the quoted condition may change freely.
    EXPECT_THAT(std::string(codec.EncodeTokens(Infos(records), &out).message()),
                HasSubstr(c.message));
  }
  // Starts at 0 so that the -1 expected below can only come from the call.
  int value_id = 0, read = 1;
  const uint8_t record[9] = {0xC8};
  EXPECT_FALSE(codec.ReadTokenForReverseLookup(record, &value_id, &read));
  EXPECT_EQ(value_id, -1);
}

TEST(ReverseDictionaryCodecTest, SchemeAKeys) {
  const ReverseDictionaryCodec codec;
  // The lead byte selects the form. 0xFC precedes a single low byte, 0xFD a high byte whose low
  // byte is zero, 0xFE both bytes, and 0xFF a character above U+FFFF. After 0xFF, bit 0x80 stands
  // for a zero middle byte and 0x40 for a zero low byte: U+10000 gives C1, U+10100 gives 41 01,
  // U+10001 gives 81 01. No encoding here contains a zero byte.
  const std::pair<std::u32string, std::string> cases[] = {
      {U"\u6F22", "\xD2\x22"},
      {U"\u3042", "\x02"},
      {U"\u30A2", "\x56"},
      {U"\u30FC", "\xB0"},
      {U"A", "\xFC\x41"},
      {U"\u0100", "\xFD\x01"},
      {U"\u4E00", "\xFD\x4E"},  // a zero low byte wins over the CJK row
      {U"\uAC00", "\xFD\xAC"},
      {U"\uAC01", "\xFE\xAC\x01"},
      {U"\U00020B9F", "\xFF\x02\x0B\x9F"},
      {U"\U00010000", "\xFF\xC1"},
      {U"\U00010100", "\xFF\x41\x01"},
      {U"\U00010001", "\xFF\x81\x01"},
  };
  for (const auto& [text32, bytes] : cases) {
    std::string text;
    for (char32_t c : text32) Util::UCS4ToUTF8Append(c, &text);
    SCOPED_TRACE(text);
    std::string encoded;
    codec.EncodeKey(text, &encoded);
    EXPECT_EQ(Hex(encoded), Hex(bytes));
    // The length functions must agree with the real conversions in both directions.
    EXPECT_EQ(codec.GetEncodedKeyLength(text), bytes.size());
    std::string decoded;
    codec.DecodeKey(encoded, &decoded);
    EXPECT_EQ(decoded, text);
    EXPECT_EQ(codec.GetDecodedKeyLength(encoded), text.size());
  }
  // A lead byte 0 is never written: decoding stops there.
  std::string decoded;
  // The length argument carries the zero into the string; the 0x02 behind it must not appear in
  // the result.
  codec.DecodeKey(std::string("\x02\x00\x02", 3), &decoded);
  EXPECT_EQ(decoded, "あ");
}

TEST(ReverseDictionaryCodecTest, SwapVReadings) {
  const ReverseDictionaryCodec codec;
  std::string encoded;
  codec.EncodeValue("かんじ", &encoded);
  // Three bytes of UTF-8 become one: か is U+304B and gives 0x0B, the low byte less 0x40.
  EXPECT_EQ(Hex(encoded), Hex("\x0B\x53\x18"));
  std::string decoded;
  codec.DecodeValue(encoded, &decoded);
  EXPECT_EQ(decoded, "かんじ");
  encoded.clear();
  codec.EncodeValue("ば・ー～", &encoded);
  // ば is U+3070 and would give 0x30 by that subtraction, but it is stored as 0x60; the three marks
  // take the bytes of #, $ and %.
  EXPECT_EQ(Hex(encoded), Hex("\x60#$%"));
  decoded.clear();
  codec.DecodeValue(encoded, &decoded);
  EXPECT_EQ(decoded, "ば・ー～");
  EXPECT_EQ(codec.GetSectionNameForKey(), "key");
  EXPECT_EQ(codec.GetSectionNameForPos(), "freq_pos");
}

TEST(SystemDictionaryCodecTest, SchemesAndKeys) {
  const SystemDictionaryCodec system;
  const InternalSystemDictionaryCodec internal;
  std::string out;
  system.EncodeValue("あア漢", &out);
  // The same text is encoded by both codecs: the system codec has a value scheme of its own, while
  // the internal one yields the scheme A bytes checked in SchemeAKeys.
  EXPECT_EQ(Hex(out), Hex("\x4C\xA0\x22\x22"));
  std::string decoded;
  system.DecodeValue(out, &decoded);
  EXPECT_EQ(decoded, "あア漢");
  out.clear();
  internal.EncodeValue("あア漢", &out);
  EXPECT_EQ(Hex(out), Hex("\x02\x56\xD2\x22"));

  out.clear();
  system.EncodeKey("あゕー漢", &out);
  // Kana shrink to one byte each, but 漢 stays in UTF-8, so the key takes 6 bytes.
  EXPECT_EQ(Hex(out), Hex("\x02\x75\x77漢"));
  EXPECT_EQ(system.GetEncodedKeyLength("あゕー漢"), out.size());
  decoded.clear();
  system.DecodeKey(out, &decoded);
  EXPECT_EQ(decoded, "あゕー漢");
  EXPECT_EQ(system.GetDecodedKeyLength(out), decoded.size());
  EXPECT_EQ(system.GetSectionNameForTokens(), "t");
  EXPECT_EQ(internal.GetSectionNameForTokens(), "tokens");
}

TEST(SystemDictionaryCodecTest, RecordLayouts) {
  const SystemDictionaryCodec system;
  const InternalSystemDictionaryCodec internal;
  std::vector<Record> records(3);
  // Explicit POS, two-byte cost, value id 0x012345.
  records[0].token.lid = 0x123;
  records[0].token.rid = 0x456;
  records[0].token.cost = 0x0102;
  records[0].info.id_in_value_trie = 0x012345;
  // Same POS, the key as value, spelling-correction attribute, one-byte cost.
  records[1].token.cost = 0x0300;
  records[1].token.attributes = Token::SPELLING_CORRECTION;
  records[1].info.pos_type = TokenInfo::SAME_AS_PREV_POS;
  records[1].info.value_type = TokenInfo::AS_IS_HIRAGANA;
  records[1].info.cost_type = TokenInfo::CAN_USE_SMALL_ENCODING;
  // Frequent POS, value id crammed into the flag byte.
  records[2] = Frequent(7, 5, 0x0A0001);
  std::string out;
  ASSERT_TRUE(system.EncodeTokens(Infos(records), &out).ok());
  // The system codec writes the POS before the cost: 23 61 45, then 01 02. The second record is
  // only a flag and a short cost, as its POS and value need no bytes. In the third, 0xCA is 0x80
  // and 0x40 plus the id bits 16-21, here 0x0A, and only 01 00 remains for the rest of the id.
  EXPECT_EQ(Hex(out), Hex(std::string("\x04\x23\x61\x45\x01\x02\x45\x23\x01"
                                      "\x1D\x83"
                                      "\xCA\x07\x00\x05\x01\x00",
                                      17)));
  std::string internal_out;
  ASSERT_TRUE(internal.EncodeTokens(Infos(records), &internal_out).ok());
  // Same flags and same length, but the cost stands before the POS, so bytes of one codec cannot
  // be read by the other.
  EXPECT_EQ(Hex(internal_out), Hex(std::string("\x04\x01\x02\x23\x61\x45\x45\x23\x01"
                                               "\x1D\x83"
                                               "\xCA\x00\x05\x07\x01\x00",
                                               17)));
  // The casts give both pointers one type, without which the braced list could not be deduced.
  for (const SystemDictionaryCodecInterface* codec :
       {static_cast<const SystemDictionaryCodecInterface*>(&system),
        static_cast<const SystemDictionaryCodecInterface*>(&internal)}) {
    const std::string& bytes = codec == &system ? out : internal_out;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    std::vector<TokenInfo> decoded;
    codec->DecodeTokens(p, &decoded);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].token->lid, 0x123);
    EXPECT_EQ(decoded[0].token->rid, 0x456);
    EXPECT_EQ(decoded[0].token->cost, 0x0102);
    EXPECT_EQ(decoded[0].id_in_value_trie, 0x012345);
    EXPECT_EQ(decoded[1].value_type, TokenInfo::AS_IS_HIRAGANA);
    EXPECT_EQ(decoded[1].pos_type, TokenInfo::SAME_AS_PREV_POS);
    EXPECT_EQ(decoded[1].token->attributes, Token::SPELLING_CORRECTION);
    // Exact despite the one-byte form, because the low byte of 0x0300 is zero.
    EXPECT_EQ(decoded[1].token->cost, 0x0300);
    EXPECT_EQ(decoded[2].id_in_value_trie, 0x0A0001);
    EXPECT_EQ(decoded[2].id_in_frequent_pos_map, 7);
    for (TokenInfo& info : decoded) delete info.token;

    // Value ids without decoding the rest.
    const int expected_ids[] = {0x012345, -1, 0x0A0001};
    int offset = 0;
    for (int i = 0; i < 3; ++i) {
      int value_id = 0, read = 0;
      // True means that another record follows, so only the last call returns false.
      EXPECT_EQ(codec->ReadTokenForReverseLookup(p + offset, &value_id, &read), i < 2);
      EXPECT_EQ(value_id, expected_ids[i]);
      offset += read;
    }
    // The steps 9, 2 and 6 add up to the full list, so each record was skipped by its exact size.
    EXPECT_EQ(offset, 17);
  }
}

// A first byte of 0xFF could not be told from the terminator, so encoding fails instead of writing
// it.
TEST(SystemDictionaryCodecTest, CrammedFlagByteEqualToTheTerminatorIsRefused) {
  const SystemDictionaryCodec codec;
  // Bits 16-21 all set, frequent POS, last: flag byte 0xFF.
  std::vector<Record> records = {Frequent(1, 1, 0x3F0000)};
  std::string out;
  EXPECT_THAT(std::string(codec.EncodeTokens(Infos(records), &out).message()),
              HasSubstr("(*output)[0] != GetTokensTerminationFlag()"));
  // An id has 22 bits, 6 in the flag byte and 16 behind it; 1 << 22 = 4194304 is the first beyond
  // them.
  records = {Frequent(1, 1, 1 << 22)};
  EXPECT_THAT(std::string(codec.EncodeTokens(Infos(records), &out).message()),
              HasSubstr("Too large word trie (should be less than 2^22)\t4194304"));
  records = {Frequent(1, 1, 1)};
  // As with the POS, a first record has no earlier value to refer to.
  records[0].info.value_type = TokenInfo::SAME_AS_PREV_VALUE;
  EXPECT_THAT(std::string(codec.EncodeTokens(Infos(records), &out).message()),
              HasSubstr("First token cannot become the SameAsPrevValue."));
}

TEST(SystemDictionaryCodecFactoryTest, DefaultsToTheInternalCodec) {
  SystemDictionaryCodecInterface* codec = SystemDictionaryCodecFactory::GetCodec();
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->GetSectionNameForKey(), "key");
  // Repeated calls must return the same instance, not a new one.
  EXPECT_EQ(SystemDictionaryCodecFactory::GetCodec(), codec);
  SystemDictionaryCodec system;
  SystemDictionaryCodecFactory::SetCodec(&system);
  EXPECT_EQ(SystemDictionaryCodecFactory::GetCodec(), &system);
  // Puts the former codec back before `system` leaves scope; the factory would otherwise keep a
  // pointer to a destroyed object for later tests.
  SystemDictionaryCodecFactory::SetCodec(codec);
}

}  // namespace
}  // namespace i18n_kestrun::tokenizer

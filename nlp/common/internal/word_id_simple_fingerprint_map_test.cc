/*
 * Pins the word ids derived from the hash and the rules around them: digit masking, the id range
 * and which specs are accepted. Specs are built as serialised messages, the form the map takes.
 * Fixed numbers are used where a changed hash would silently renumber words.
 */
#include "nlp/common/internal/word_id_simple_fingerprint_map.h"

#include <string>

#include "gtest/gtest.h"
#include "nlp/ostrel/base/hash.h"
#include "nlp/prodlm/fingerprint_vocab_info.pb.h"

namespace nlp {
namespace {

std::string Spec(int bits, bool map_digits = true, const std::string& function = "Thumbprint") {
  FingerprintVocabInfoProtocol info;
  info.set_fingerprint_bits(bits);
  info.set_map_digits(map_digits);
  info.set_fingerprinting_function(function);
  return info.SerializeAsString();
}

TEST(ThumbprintTest, KnownValues) {
  // Ids are computed afresh rather than stored, so a different hash would no longer fit models
  // built with the old ids.
  EXPECT_EQ(ostrel_base::Thumbprint("abc"), 0xa60d425111fd6928ULL);
  EXPECT_EQ(ostrel_base::Thumbprint(""), 0u);
  // Every tail length and both lanes give distinct values.
  EXPECT_NE(ostrel_base::Thumbprint("abcd"), ostrel_base::Thumbprint("abcde"));
  // Swapping the two halves must change the result, so position counts as well as content.
  EXPECT_NE(ostrel_base::Thumbprint("abcdefgh"), ostrel_base::Thumbprint("efghabcd"));
}

TEST(WordIdSimpleFingerprintMapTest, WordIds) {
  WordIdSimpleFingerprintMap map(Spec(31));
  // The hash of "abc" modulo 2^31 - 5 is 243400851, and adding the first word id 5 gives this
  // number.
  EXPECT_EQ(map.WordToId(std::string("abc")), 243400856u);
  // Empty text hashes to 0 and so gets the lowest word id.
  EXPECT_EQ(map.WordToId(std::string("")), kFirstWordId);
  // Narrow widths stay inside 5 .. 2^bits - 1.
  WordIdSimpleFingerprintMap narrow(Spec(3));
  // Eight words share the three ids 5, 6 and 7, so collisions are certain and the range alone is
  // checked.
  for (const char* w : {"a", "b", "abc", "Haus", "Tag", "xyz", "0", "12"}) {
    const uint32_t id = narrow.WordToId(std::string(w));
    EXPECT_GE(id, kFirstWordId) << w;
    EXPECT_LE(id, 7u) << w;
  }
}

TEST(WordIdSimpleFingerprintMapTest, Digits) {
  WordIdSimpleFingerprintMap map(Spec(31));
  EXPECT_EQ(map.MapDigits("a1"), "a1");
  EXPECT_EQ(map.MapDigits("2026"), "####");
  EXPECT_EQ(map.MapDigits("v1.2"), "v#.#");
  // The masked form contains no digits and passes through unchanged, so both spellings hash the
  // same text.
  EXPECT_EQ(map.WordToId(std::string("2026")), map.WordToId(std::string("####")));
  EXPECT_EQ(map.WordToId(std::string("1999")), map.WordToId(std::string("2026")));
  // A single digit is kept, so these two words stay distinct.
  EXPECT_NE(map.WordToId(std::string("a1")), map.WordToId(std::string("a2")));
  WordIdSimpleFingerprintMap raw(Spec(31, /*map_digits=*/false));
  // Without masking, the two years are hashed as written.
  EXPECT_NE(raw.WordToId(std::string("1999")), raw.WordToId(std::string("2026")));
}

TEST(WordIdSimpleFingerprintMapTest, Specs) {
  struct Case {
    std::string spec;
    bool ok;
  };
  // Widths are tested on both sides of each limit. The three ff bytes can't be parsed, since each
  // one announces a further byte that never comes.
  const Case cases[] = {
      {Spec(3), true},          {Spec(32), true},  {Spec(2), false},
      {Spec(33), false},        {Spec(0), false},  {Spec(31, true, "Other"), false},
      {std::string("\xff\xff\xff", 3), false},
  };
  for (const Case& c : cases) {
    WordIdSimpleFingerprintMap map;
    EXPECT_EQ(map.Initialize(c.spec), c.ok) << c.spec.size();
  }
  WordIdSimpleFingerprintMap wide(Spec(32));
  EXPECT_EQ(wide.max_id(), 0xffffffffu);
  // The constructor has no way to return false, so a bad spec ends the process.
  EXPECT_DEATH(WordIdSimpleFingerprintMap(Spec(2)), "Initialization failed");
}

}  // namespace
}  // namespace nlp

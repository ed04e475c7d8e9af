/*
 * Checks two separate things: the overlap of half-open index ranges, and how the dictionary
 * property message treats its default and fields it does not know.
 */
#include "i18n/input/engine/hmm/internal/storage/lattice_range.h"

#include <string>

#include <gtest/gtest.h>

#include "base/testing/hex_bytes.h"

#include "i18n/input/engine/hmm/internal/storage/dictionary_property.pb.h"

namespace z18a_vuvir::engine {
namespace {

using lib::lattice::IntersectRange;
using lib::lattice::Range;

TEST(IntersectRangeTest, SharedIndicesOrNothing) {
  const struct {
    Range a, b;
    bool ok;
    Range want;
  } kCases[] = {
      {{2, 5}, {4, 9}, true, {4, 5}},
      {{4, 9}, {2, 5}, true, {4, 5}},
      {{2, 5}, {5, 9}, false, {}},
      {{0, 10}, {3, 4}, true, {3, 4}},
      {{3, 3}, {0, 9}, false, {}},
  };
  for (const auto& c : kCases) {
    // No case expects -7, so it reveals whether out was written. {2, 5} and {5, 9} give begin 5
    // and end 5, share no index and leave it alone.
    Range out{-7, -7};
    EXPECT_EQ(IntersectRange(c.a, c.b, &out), c.ok);
    EXPECT_EQ(out.begin, c.ok ? c.want.begin : -7);
    EXPECT_EQ(out.end, c.ok ? c.want.end : -7);
    EXPECT_EQ(IntersectRange(c.a, c.b, nullptr), c.ok);
  }
}

TEST(DictionaryPropertyProtoTest, DefaultsTrueAndKeepsUnknownFields) {
  hmm::internal::proto::DictionaryPropertyProto property;
  EXPECT_TRUE(property.keys_reversed());
  // An unset field reads as true but takes no bytes; an explicit false is written, so the two stay
  // distinguishable.
  EXPECT_EQ(property.SerializeAsString(), "");
  property.set_keys_reversed(false);
  EXPECT_EQ(lexora::testing::Hex(property.SerializeAsString()), "08 00");
  const std::string stored = lexora::testing::Bytes("08 01 10 05");  // field 2 is not ours
  hmm::internal::proto::DictionaryPropertyProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(stored));
  EXPECT_TRUE(parsed.has_keys_reversed());
  // The unknown field's bytes 10 05 must survive parsing and writing.
  EXPECT_EQ(parsed.SerializeAsString(), stored);
}

}  // namespace
}  // namespace z18a_vuvir::engine

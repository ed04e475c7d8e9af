/*
 * Checks the arithmetic, ordering flag, message form and text form of the hybrid vector. Most
 * vectors come from Make, which pushes sparse entries one by one, so the order in which a test
 * lists ids decides whether the vector starts out sorted. The expected numbers are exact in binary
 * floating point, which is why plain equality is enough.
 */
#include "nlp/ostrel/base/hybrid_vector.h"

#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ostrel_base {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Zero sparse values are dropped on the way in, while dense zeros are kept.
HybridVector Make(std::vector<double> dense, std::vector<std::pair<uint64_t, double>> sparse) {
  HybridVector v(dense.size(), sparse.size());
  v.dense() = dense;
  for (const auto& e : sparse) v.PushBackSparse(e);
  return v;
}

TEST(HybridVectorTest, DotProductAddsDenseAndSharedSparseProducts) {
  const HybridVector a = Make({1, 2}, {{7, 0.5}});
  const HybridVector b = Make({3, 4}, {{7, 2}, {9, 1}});
  EXPECT_EQ(a.DotProduct(b), 12);  // 3 + 8 + 1
  EXPECT_EQ(b.DotProduct(a), 12);
  // Unsorted sparse parts are sorted first; ids held by one side only add nothing.
  HybridVector c = Make({}, {{9, 3}, {2, 5}, {4, 1}});
  EXPECT_FALSE(c.sorted());
  const HybridVector d = Make({}, {{1, 7}, {2, 2}, {3, 11}, {9, 10}});
  // After sorting, c holds ids 2, 4 and 9 and is the shorter list. The search for 4 lands on d's 9
  // without a match and stays there, so 9 is still found next.
  EXPECT_EQ(c.DotProduct(d), 40);  // 5*2 + 3*10
  // The sort done inside DotProduct persists in the vector.
  EXPECT_TRUE(c.sorted());
  EXPECT_EQ(c.DotProduct(Make({}, {})), 0);
}

TEST(HybridVectorTest, DenseSizesMustAgree) {
  HybridVector two(2, 0), three(3, 0);
  // The pattern is a regular expression matched against the failed check's text, hence the escaped
  // parentheses.
  EXPECT_DEATH(two.DotProduct(three), "dense_.size\\(\\) == hybrid.dense_.size\\(\\)");
  EXPECT_DEATH(two.AssignOpT(three, &HybridVector::Plus),
               "dense_.size\\(\\) == hybrid.dense_.size\\(\\)");
}

TEST(HybridVectorTest, PushBackSparseSkipsZerosAndTracksOrder) {
  HybridVector v(1, 4);
  v.PushBackSparse({5, 0.0});
  EXPECT_TRUE(v.sparse().empty());
  EXPECT_TRUE(v.sorted());
  v.PushBackSparse({3, 1});
  v.PushBackSparse({2, 1});
  EXPECT_FALSE(v.sorted());
  // 8 is larger than the last id, 2, but the flag only recovers through Sort, a clear or a
  // rebuild.
  v.PushBackSparse({8, 1});  // stays unsorted once out of order
  EXPECT_FALSE(v.sorted());
  v.Sort();
  EXPECT_THAT(v.sparse(), ElementsAre(Pair(2, 1), Pair(3, 1), Pair(8, 1)));
  // The element view runs over the dense part, then the sparse values.
  v.dense()[0] = 4;
  EXPECT_EQ(v[0], 4);
  // The dense size is 1, so index 1 is the first sparse entry: id 2 after the sort.
  EXPECT_EQ(v[1], 1);
}

TEST(HybridVectorTest, AssignOpMergesByIdAndDropsZeros) {
  HybridVector a = Make({1, 2}, {{1, 1}});
  const HybridVector b = Make({10, -2}, {{2, 2}, {1, -1}});
  a.AssignOpT(b, &HybridVector::Plus);
  EXPECT_THAT(a.dense(), ElementsAre(11, 0));  // dense zeros stay
  // Id 1 sums to 1 - 1 = 0 and vanishes; id 2 exists only in b and gives 0 + 2.
  EXPECT_THAT(a.sparse(), ElementsAre(Pair(2, 2)));
  EXPECT_TRUE(a.sorted());
  HybridVector c = Make({}, {{5, 3}});
  // Subtraction shows the argument order: id 4 is missing in c, so it becomes 0 - 1 = -1.
  c.AssignOpT(Make({}, {{4, 1}, {6, 2}}), [](const double& x, const double& y) { return x - y; });
  EXPECT_THAT(c.sparse(), ElementsAre(Pair(4, -1), Pair(5, 3), Pair(6, -2)));
}

TEST(HybridVectorTest, SerializesInStoredOrder) {
  HybridVector v = Make({0.25, 0}, {{9, 1.5}, {3, -2}});
  HybridVectorPB pb;
  pb.add_dense(99);  // cleared first
  v.Serialize(&pb);
  ASSERT_EQ(pb.sparse_size(), 2);
  EXPECT_EQ(pb.sparse(0).id(), 9u);
  EXPECT_EQ(pb.sparse(1).value(), -2);
  EXPECT_THAT(pb.dense(), ElementsAre(0.25, 0));

  HybridVector back;
  back.Deserialize(pb);
  EXPECT_THAT(back.dense(), ElementsAre(0.25, 0));
  EXPECT_THAT(back.sparse(), ElementsAre(Pair(9, 1.5), Pair(3, -2)));
  EXPECT_FALSE(back.sorted());  // ids 9, 3 do not increase

  // Zero values and absent fields are kept as 0; increasing ids read as sorted.
  HybridVectorPB in;
  // No value is set here. Deserialize appends entries directly instead of through PushBackSparse,
  // so the zero survives.
  in.add_sparse()->set_id(1);
  auto* s = in.add_sparse();
  s->set_id(4);
  s->set_value(2);
  back.Deserialize(in);
  EXPECT_THAT(back.sparse(), ElementsAre(Pair(1, 0), Pair(4, 2)));
  EXPECT_TRUE(back.sorted());
  // The vector held two dense values before; reading replaces both parts.
  EXPECT_TRUE(back.dense().empty());
}

TEST(HybridVectorTest, WireFormWritesDenseValuesUnpacked) {
  HybridVectorPB pb;
  pb.add_dense(1.0);
  pb.add_dense(-2.0);
  auto* s = pb.add_sparse();
  s->set_id(3);
  s->set_value(0.5);
  // Field 1 (message: 0x08 0x03, 0x11 + 0.5 as a little-endian double), then field 2 as
  // one tagged fixed64 (0x11) per value.
  const std::string expected(
      "\x0a\x0b\x08\x03\x11\x00\x00\x00\x00\x00\x00\xe0\x3f"
      "\x11\x00\x00\x00\x00\x00\x00\xf0\x3f"
      "\x11\x00\x00\x00\x00\x00\x00\x00\xc0",
      31);
  // The length is explicit because the bytes contain zeros, at which a plain C string would end:
  // 13 for the sparse entry plus 9 for each dense value make 31.
  EXPECT_EQ(pb.SerializeAsString(), expected);
  // The packed sibling forms write one length-delimited run.
  FeatureVectorPB packed;
  packed.add_value(1.0);
  EXPECT_EQ(packed.SerializeAsString(), std::string("\x0a\x08\x00\x00\x00\x00\x00\x00\xf0\x3f", 10));
}

TEST(HybridVectorTest, ToStringListsDenseThenSparse) {
  EXPECT_EQ(Make({1.5}, {{4, 2}}).ToString(), " (0) : 1.5 (4) : 2");
  // An id of 2^40 shows that ids are printed with all 64 bits.
  EXPECT_EQ(Make({}, {{1ull << 40, 1}}).ToString(), " (1099511627776) : 1");
  EXPECT_EQ(HybridVector().ToString(), "");
}

TEST(HybridVectorTest, BuildsFromTheSparseForm) {
  // The flag is copied, not recomputed, so the caller must pass one that fits the entries.
  SparseFeatureVectorT<uint64_t, double> sparse{{{5, 1}, {2, 3}}, false};
  HybridVector v(sparse);
  EXPECT_TRUE(v.dense().empty());
  EXPECT_FALSE(v.sorted());
  EXPECT_THAT(v.sparse(), ElementsAre(Pair(5, 1), Pair(2, 3)));
}

}  // namespace
}  // namespace ostrel_base

#include "speech/portable/fst/compact/arc_stores.h"

#include <algorithm>

namespace speech {
namespace {

// Words are read in chunks so that a damaged count cannot make us allocate more than the
// stream holds.
constexpr uint64_t kReadChunkWords = uint64_t{1} << 17;

std::shared_ptr<const fst::BitmapIndex> RankIndex(const std::vector<uint64_t>& words,
                                                  uint64_t num_bits) {
  if (num_bits == 0) return nullptr;
  return std::make_shared<const fst::BitmapIndex>(words.data(), num_bits,
                                                  /*enable_select_0_index=*/false,
                                                  /*enable_select_1_index=*/false);
}

}  // namespace

BitVectorArcTypeStore::BitVectorArcTypeStore(const std::vector<bool>& tree_flags) {
  std::vector<uint64_t> words((tree_flags.size() + 63) / 64, 0);
  for (size_t i = 0; i < tree_flags.size(); ++i) {
    if (tree_flags[i]) words[i / 64] |= uint64_t{1} << (i % 64);
  }
  *this = BitVectorArcTypeStore(std::move(words), tree_flags.size());
}

BitVectorArcTypeStore::BitVectorArcTypeStore(std::vector<uint64_t> words, uint64_t num_bits)
    : num_bits_(num_bits) {
  auto shared = std::make_shared<const std::vector<uint64_t>>(std::move(words));
  rank_ = RankIndex(*shared, num_bits_);
  words_ = std::move(shared);
}

bool BitVectorArcTypeStore::Write(std::ostream& strm) const {
  store_internal::WriteMagicAndVersion(strm, kMagic);
  const uint64_t num_words = (num_bits_ + 63) / 64;
  coding_stream::WriteLittle<uint64_t>(strm, num_bits_);
  coding_stream::WriteLittle<uint64_t>(strm, num_words);
  for (uint64_t k = 0; k < num_words; ++k) coding_stream::WriteLittle<uint64_t>(strm, (*words_)[k]);
  return static_cast<bool>(strm);
}

std::optional<BitVectorArcTypeStore> BitVectorArcTypeStore::Read(std::istream& strm) {
  if (!store_internal::ReadMagicAndVersion(strm, kMagic)) return std::nullopt;
  uint64_t num_bits = 0;
  uint64_t num_words = 0;
  if (!coding_stream::ReadLittle(strm, &num_bits) || !coding_stream::ReadLittle(strm, &num_words)) {
    return std::nullopt;
  }
  if (num_bits > std::numeric_limits<uint64_t>::max() - 63 || num_words != (num_bits + 63) / 64) {
    return std::nullopt;
  }
  std::vector<uint64_t> words;
  while (words.size() < num_words) {
    const uint64_t chunk = std::min<uint64_t>(kReadChunkWords, num_words - words.size());
    const size_t old_size = words.size();
    words.resize(old_size + chunk);
    for (size_t k = old_size; k < words.size(); ++k) {
      if (!coding_stream::ReadLittle(strm, &words[k])) return std::nullopt;
    }
  }
  return BitVectorArcTypeStore(std::move(words), num_bits);
}

}  // namespace speech

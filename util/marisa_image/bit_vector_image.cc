/*
 * Reads, checks, writes and queries bit vectors with rank and select indexes. ReadBitVectorImage
 * only locates the arrays, CheckBitVectorImage then recomputes the indexes from the bits and
 * compares, and RankSelectView answers queries straight from the bytes without further checks, so
 * the check has to come first. Checker and writer share MarisaRankEntries and SelectInMarisaWord,
 * which keeps their idea of a correct index the same.
 */
#include "util/marisa_image/bit_vector_image.h"

#include <algorithm>
#include <bit>

#include "absl/strings/str_cat.h"

namespace lexora::marisa_image {
namespace {

constexpr size_t kMarisaBlockBits = 512;
constexpr size_t kMarisaSelectStride = 512;
constexpr size_t kMarisaRankEntrySize = 12;

// The position of the r-th (from 0) set bit of w, which has more than r.
// kSelectInByte[r][b]: the position of the (r + 1)-th one of byte b (8 when it has fewer).
struct SelectInByteTable {
  // For b = 0b00010100, at[0][b] is 2, at[1][b] is 4 and the other six rows hold 8.
  uint8_t at[8][256];
  constexpr SelectInByteTable() : at() {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int i = 0; i < 8; ++i) at[i][b] = 8;
      for (int i = 0; i < 8; ++i) {
        if ((b >> i) & 1) at[r++][b] = static_cast<uint8_t>(i);
      }
    }
  }
};
constexpr SelectInByteTable kSelectInByte;

// Finds the byte that holds the wanted one with word-wide arithmetic, then looks up the bit within
// that byte. For w = 0x0103 and r = 2 the running totals are 2, 3, 3 and so on; byte 1 is the
// first to exceed 2, two ones lie before it, and its own first one is bit 0, so the result is 8.
inline size_t SelectInMarisaWord(uint64_t w, size_t r) {
  // Ones per byte, then the running totals byte by byte (each at most 64, so no carries).
  uint64_t counts = w - ((w >> 1) & 0x5555555555555555ull);
  counts = (counts & 0x3333333333333333ull) + ((counts >> 2) & 0x3333333333333333ull);
  counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  const uint64_t totals = counts * 0x0101010101010101ull;
  // The first byte whose running total exceeds r: its high bit survives the subtraction.
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Each byte is at least 0x80 before the subtraction and r + 1 is at most 64, so no byte borrows
  // from its neighbour.
  const uint64_t exceeds = ((totals | kHigh) - (r + 1) * 0x0101010101010101ull) & kHigh;
  // No running total exceeds r, so w has too few ones; 64 is one past the last bit position.
  if (exceeds == 0) return 64;
  const int shift = std::countr_zero(exceeds) - 7;
  // The total of the byte just below is the number of ones to skip. Byte 0 has none below it, and
  // its shift count would be negative.
  const size_t before = shift == 0 ? 0 : static_cast<size_t>((totals >> (shift - 8)) & 0xFF);
  return static_cast<size_t>(shift) + kSelectInByte.at[r - before][(w >> shift) & 0xFF];
}

// The rank entries of the bits, as marisa's index builder computes them: three u32 per
// block, and one closing entry that holds the total.
std::vector<uint32_t> MarisaRankEntries(const uint64_t* units, size_t num_units, size_t size) {
  // Partial blocks round up, and the last 1 is the closing entry: 1000 bits give 3 entries, 512
  // bits give 2 and an empty vector gives 1.
  const size_t num_blocks = size / kMarisaBlockBits + (size % kMarisaBlockBits != 0 ? 1 : 0) + 1;
  std::vector<uint32_t> entries(3 * num_blocks, 0);
  uint32_t ones = 0;
  for (size_t b = 0; b < num_blocks; ++b) {
    uint32_t rel[8] = {};
    uint32_t in_block = 0;
    for (size_t j = 0; j < 8; ++j) {
      rel[j] = in_block;
      const size_t k = 8 * b + j;
      // Words past the end count as empty, so the closing entry and a short last block need no
      // special case.
      if (k < num_units) in_block += static_cast<uint32_t>(PopCount64(units[k]));
    }
    entries[3 * b] = ones;
    // The field widths follow from the largest possible counts: at most 64 ones precede word 1 (7
    // bits), 192 precede word 3 (8 bits) and 256 precede word 4 (9 bits).
    entries[3 * b + 1] = rel[1] | rel[2] << 7 | rel[3] << 15 | rel[4] << 23;
    entries[3 * b + 2] = rel[5] | rel[6] << 9 | rel[7] << 18;
    ones += in_block;
  }
  return entries;
}

void AppendMarisaArray(const void* data, size_t bytes, std::string* out) {
  const uint64_t length = bytes;
  out->append(reinterpret_cast<const char*>(&length), 8);
  if (bytes != 0) out->append(static_cast<const char*>(data), bytes);
  // The outer remainder turns a padding of 8 into 0: 12 bytes get 4 zeros, 16 bytes get none.
  out->append((8 - bytes % 8) % 8, '\0');
}

// A select index must hold the position of every 512th one (or zero) and then the bit
// count, exactly as marisa builds it.
absl::Status CheckMarisaSelect(const BitVectorImage& bits, const ImageArray& index, bool ones,
                               bool needed) {
  const char* kind = ones ? "select-1 index" : "select-0 index";
  if (index.count == 0) {
    return needed ? ImageDamaged(bits.name, absl::StrCat("the ", kind, " is missing"))
                  : absl::OkStatus();
  }
  // Valid only for m < index.count; both uses below test the count first.
  auto stored = [&](size_t m) { return bits.image->Load<uint32_t>(index.offset + 4 * m); };
  size_t m = 0;
  size_t seen = 0;
  for (size_t k = 0; k < bits.units.count; ++k) {
    const uint64_t w = bits.Word(k, ones);
    const size_t c = static_cast<size_t>(PopCount64(w));
    // Entry m belongs to this word when item 512 * m falls among its c items. Earlier words have
    // already moved m on until 512 * m >= seen, so the subtraction below cannot wrap.
    while (m * kMarisaSelectStride < seen + c) {
      const size_t expected = 64 * k + SelectInMarisaWord(w, m * kMarisaSelectStride - seen);
      // The last slot is reserved for the bit count, so a position may not use it. With 1000 ones
      // the entries are the positions of items 0 and 512 and then the bit count, three in all.
      if (m + 1 >= index.count || stored(m) != expected) {
        return ImageDamaged(bits.name, absl::StrCat("the ", kind, " is wrong at entry ", m));
      }
      ++m;
    }
    seen += c;
  }
  // By now m is the number of positions the bits call for, so exactly one more entry must follow.
  if (m + 1 != index.count || stored(m) != bits.size) {
    return ImageDamaged(bits.name, absl::StrCat("the ", kind, " has the wrong end"));
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status ImageDamaged(const std::string& part, const std::string& fault) {
  return absl::DataLossError(absl::StrCat(part, ": ", fault));
}

// Reads the byte count, records where the elements lie and moves the cursor past the padding. On
// failure the array is left unset, though the cursor may already have passed the length.
absl::Status ImageReader::ReadArray(const std::string& part, size_t element_size,
                                    ImageArray* array) {
  uint64_t bytes = 0;
  if (absl::Status s = Read(part, &bytes); !s.ok()) return s;
  if (bytes % element_size != 0) {
    return ImageDamaged(part,
                        absl::StrCat("length ", bytes, " is no multiple of ", element_size));
  }
  const uint64_t padded = bytes + (8 - bytes % 8) % 8;
  // Both tests are needed: a byte count close to 2^64 makes padded wrap round to 0, which would
  // pass the second test alone.
  if (bytes > remaining() || padded > remaining()) {
    return ImageDamaged(part, absl::StrCat("length ", bytes, " runs past the image"));
  }
  array->offset = pos_;
  array->count = static_cast<size_t>(bytes / element_size);
  pos_ += static_cast<size_t>(padded);
  return absl::OkStatus();
}

absl::Status ReadBitVectorImage(ImageReader& reader, std::string name, BitVectorImage* bits) {
  bits->name = std::move(name);
  // The vector keeps a pointer to the reader and loads its words through it, so the reader must
  // outlive it.
  bits->image = &reader;
  const std::string& n = bits->name;
  if (absl::Status s = reader.ReadArray(n, 8, &bits->units); !s.ok()) return s;
  if (absl::Status s = reader.Read(n, &bits->size); !s.ok()) return s;
  if (absl::Status s = reader.Read(n, &bits->num_1s); !s.ok()) return s;
  if (absl::Status s = reader.ReadArray(n, kMarisaRankEntrySize, &bits->ranks); !s.ok()) {
    return s;
  }
  if (absl::Status s = reader.ReadArray(n, 4, &bits->select0s); !s.ok()) return s;
  return reader.ReadArray(n, 4, &bits->select1s);
}

absl::Status CheckBitVectorImage(const BitVectorImage& bits, bool needs_rank,
                                 bool needs_select0, bool needs_select1) {
  const size_t size = bits.size;
  // This comes first because the later steps index words by size: 130 bits need exactly 3 words.
  if (bits.units.count != (size + 63) / 64) {
    return ImageDamaged(bits.name, absl::StrCat(bits.units.count, " words for ", size, " bits"));
  }
  // When size is a multiple of 64 there is no partial last word, and Unit(size / 64) would lie
  // past the array.
  if (size % 64 != 0 && (bits.Unit(size / 64) >> (size % 64)) != 0) {
    return ImageDamaged(bits.name, "bits are set past its end");
  }
  // Rank entries that are present get checked even when the caller does not need them.
  const bool indexed = needs_rank || bits.ranks.count != 0;
  if (!indexed) {
    size_t ones = 0;
    for (size_t k = 0; k < bits.units.count; ++k) {
      ones += static_cast<size_t>(PopCount64(bits.Unit(k)));
    }
    if (ones != bits.num_1s || bits.select0s.count != 0 || bits.select1s.count != 0) {
      return ImageDamaged(bits.name, "its counts do not match its bits");
    }
    return absl::OkStatus();
  }
  // The words are copied out through Load because the image bytes need not be aligned for
  // uint64_t.
  std::vector<uint64_t> units(bits.units.count);
  size_t ones = 0;
  for (size_t k = 0; k < units.size(); ++k) {
    units[k] = bits.Unit(k);
    ones += static_cast<size_t>(PopCount64(units[k]));
  }
  const std::vector<uint32_t> expected = MarisaRankEntries(units.data(), units.size(), size);
  // Equal counts keep the comparison below inside both the stored and the expected entries.
  if (bits.ranks.count != expected.size() / 3) {
    return ImageDamaged(bits.name,
                        absl::StrCat(bits.ranks.count, " rank entries for ", size, " bits"));
  }
  for (size_t b = 0; b < bits.ranks.count; ++b) {
    const size_t at = bits.ranks.offset + kMarisaRankEntrySize * b;
    for (size_t f = 0; f < 3; ++f) {
      if (bits.image->Load<uint32_t>(at + 4 * f) != expected[3 * b + f]) {
        return ImageDamaged(bits.name, absl::StrCat("rank entry ", b, " is wrong"));
      }
    }
  }
  if (ones != bits.num_1s) {
    return ImageDamaged(bits.name, absl::StrCat("holds ", ones, " ones, not ", bits.num_1s));
  }
  if (absl::Status s = CheckMarisaSelect(bits, bits.select0s, false, needs_select0); !s.ok()) {
    return s;
  }
  return CheckMarisaSelect(bits, bits.select1s, true, needs_select1);
}

std::string WriteBitVectorImage(const uint64_t* units, size_t size, bool enables_select0,
                                bool enables_select1) {
  // Positions, rank totals and the bit count are all stored as u32.
  if (size > UINT32_MAX) return std::string();
  const size_t num_units = (size + 63) / 64;
  std::vector<uint32_t> select[2];
  size_t seen[2] = {0, 0};
  for (size_t k = 0; k < num_units; ++k) {
    for (int kind = 0; kind < 2; ++kind) {
      if (kind == 0 ? !enables_select0 : !enables_select1) continue;
      uint64_t w = kind == 1 ? units[k] : ~units[k];
      const size_t end = size - 64 * k;
      // Inverting the last word turns the unused bits into ones, which would count as zeros of the
      // vector. For 70 bits, word 1 keeps only its low 6 bits.
      if (end < 64) w &= (uint64_t{1} << end) - 1;
      const size_t c = static_cast<size_t>(PopCount64(w));
      // The number of hints so far tells which item comes next: with two stored, the next is item
      // 1024.
      while (select[kind].size() * kMarisaSelectStride < seen[kind] + c) {
        select[kind].push_back(static_cast<uint32_t>(
            64 * k + SelectInMarisaWord(w, select[kind].size() * kMarisaSelectStride -
                                               seen[kind])));
      }
      seen[kind] += c;
    }
  }
  // The closing bit count is written even when there are no items of the kind, so an enabled index
  // is never empty and cannot be taken for a missing one.
  if (enables_select0) select[0].push_back(static_cast<uint32_t>(size));
  if (enables_select1) select[1].push_back(static_cast<uint32_t>(size));
  const std::vector<uint32_t> ranks = MarisaRankEntries(units, num_units, size);
  uint32_t num_1s = 0;
  for (size_t k = 0; k < num_units; ++k) num_1s += static_cast<uint32_t>(PopCount64(units[k]));
  const uint32_t size32 = static_cast<uint32_t>(size);

  std::string out;
  // The order of these appends must match the reads in ReadBitVectorImage. An index that was not
  // asked for becomes a zero length with no data.
  AppendMarisaArray(units, 8 * num_units, &out);
  out.append(reinterpret_cast<const char*>(&size32), 4);
  out.append(reinterpret_cast<const char*>(&num_1s), 4);
  AppendMarisaArray(ranks.data(), 4 * ranks.size(), &out);
  AppendMarisaArray(select[0].data(), 4 * select[0].size(), &out);
  AppendMarisaArray(select[1].data(), 4 * select[1].size(), &out);
  return out;
}

RankSelectView::RankSelectView(const uint8_t* base, const BitVectorImage& bits)
    : units_(base + bits.units.offset),
      ranks_(base + bits.ranks.offset),
      select0s_(base + bits.select0s.offset),
      select1s_(base + bits.select1s.offset),
      num_blocks_(bits.ranks.count),
      num_select0s_(bits.select0s.count),
      num_select1s_(bits.select1s.count),
      size_(bits.size),
      num_1s_(bits.num_1s) {}

uint32_t RankSelectView::RelativeOnes(size_t block, size_t j) const {
  const uint32_t lo = U32At(ranks_, 3 * block + 1);
  const uint32_t hi = U32At(ranks_, 3 * block + 2);
  switch (j) {
    case 0: return 0;
    case 1: return lo & 0x7F;
    case 2: return (lo >> 7) & 0xFF;
    case 3: return (lo >> 15) & 0xFF;
    case 4: return lo >> 23;
    case 5: return hi & 0x1FF;
    case 6: return (hi >> 9) & 0x1FF;
    default: return (hi >> 18) & 0x1FF;
  }
}

// Adds the ones before the block, before the word within it and before the bit within the word.
// For i = 700 these are the total of block 1, its count before word 2, and the low 60 bits of word
// 10.
size_t RankSelectView::Rank1(size_t i) const {
  const size_t block = i / kMarisaBlockBits;
  size_t ones = BlockOnes(block) + RelativeOnes(block, (i / 64) % 8);
  // Skipping this at a word boundary also keeps i == size() from reading a word past the end when
  // size is a multiple of 64.
  if (i % 64 != 0) {
    ones += static_cast<size_t>(
        PopCount64(UnitAt(i / 64) & ((uint64_t{1} << (i % 64)) - 1)));
  }
  return ones;
}

template <bool ones>
size_t RankSelectView::Select(size_t i) const {
  // Items of the kind before a block, and before a word of it.
  auto before_block = [&](size_t b) -> size_t {
    // Only ones are stored; the zeros before block b are its 512 * b bits less those ones.
    return ones ? BlockOnes(b) : kMarisaBlockBits * b - BlockOnes(b);
  };
  // The hints narrow the blocks to search: the block of the (512 k)-th item and the block
  // of the (512 (k + 1))-th.
  const uint8_t* hints = ones ? select1s_ : select0s_;
  const size_t num_hints = ones ? num_select1s_ : num_select0s_;
  // The last hint is the bit count rather than a position, hence k + 1 < num_hints.
  const size_t k = i / kMarisaSelectStride;
  // Every 512th item's position is a hint itself (the check compared each with the bits).
  if (i % kMarisaSelectStride == 0 && k + 1 < num_hints) return U32At(hints, k);
  size_t lo = 0;
  size_t hi = num_blocks_ - 1;  // the closing entry starts no block
  if (k < num_hints) lo = std::min<size_t>(U32At(hints, k) / kMarisaBlockBits, hi - 1);
  if (k + 1 < num_hints) {
    // The added 1 makes hi exclusive. If hint k + 1 is the closing bit count, this can land one
    // block too far, as with 1024 bits (3 against 2 real blocks), and the minimum corrects it.
    hi = std::min<size_t>(hi, U32At(hints, k + 1) / kMarisaBlockBits + 1);
  }
  // The last block in [lo, hi) with at most i items before it: a short scan when the
  // hints leave few blocks, else a binary search.
  if (hi - lo <= 8) {
    while (lo + 1 < hi && before_block(lo + 1) <= i) ++lo;
  } else {
    // Throughout, block lo has at most i items before it and the wanted block lies below hi.
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      if (before_block(mid) <= i) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
  }
  const size_t rest = i - before_block(lo);
  // The block's words: the last with at most `rest` items before it, by halves.
  const uint32_t low = U32At(ranks_, 3 * lo + 1);
  const uint32_t high = U32At(ranks_, 3 * lo + 2);
  // Unpacks the same fields as RelativeOnes, but from two values loaded once for all the probes
  // below.
  auto before_word = [&](size_t j) -> size_t {
    size_t r = 0;
    switch (j) {
      case 1: r = low & 0x7F; break;
      case 2: r = (low >> 7) & 0xFF; break;
      case 3: r = (low >> 15) & 0xFF; break;
      case 4: r = low >> 23; break;
      case 5: r = high & 0x1FF; break;
      case 6: r = (high >> 9) & 0x1FF; break;
      case 7: r = (high >> 18) & 0x1FF; break;
      default: break;
    }
    return ones ? r : 64 * j - r;
  };
  // Three probes settle j, since the counts never fall from word to word. With 40 items in each
  // word and rest = 100, word 4 has 160 before it (no), word 2 has 80 (yes) and word 3 has 120
  // (no), so j is 2 and item 20 of that word is wanted.
  size_t j = before_word(4) <= rest ? 4 : 0;
  if (before_word(j + 2) <= rest) j += 2;
  if (before_word(j + 1) <= rest) j += 1;
  const size_t word = 8 * lo + j;
  // Inverting sets the unused bits of the last word too, but they lie above every real zero, so an
  // i below num_0s() never reaches them.
  const uint64_t w = ones ? UnitAt(word) : ~UnitAt(word);
  return 64 * word + SelectInMarisaWord(w, rest - before_word(j));
}

size_t RankSelectView::Select1(size_t i) const { return Select<true>(i); }
size_t RankSelectView::Select0(size_t i) const { return Select<false>(i); }

}  // namespace lexora::marisa_image

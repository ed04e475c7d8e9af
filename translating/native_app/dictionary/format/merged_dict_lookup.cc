/*
 * Finds words in the bound segments of a package, follows their values to translations and checks
 * beforehand the tables that this relies on. UTF-8 text is turned into the encoding's internal
 * codes, a binary search gives the word's number, and that number indexes a Translates segment
 * whose value packs a target number with a cost. The target number leads to a word, a phrase
 * record or an n-gram node, and the walk through n-gram nodes appends flat records of uint32_t for
 * longer and longer spans of the input. Numbers 0 and 1 are special throughout: 0 stands for no
 * word and 1 for an identity value, so neither is looked up in a segment. The functions keep no
 * state of their own and read the bindings through a const reference, so the segments must be
 * bound first.
 */
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "absl/container/inlined_vector.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"

namespace translating::native_app::mergeddict {
namespace {

// The bit MatchCost sets when two letters differ by more than case and accent. A best candidate at
// or above it is no match at all.
constexpr uint32_t kNoMatchCost = 8;
constexpr uint32_t kMaxOptOptions = 4;  // the shape word describes four options
// The apostrophe is not among these, so a word written with one stays a single piece in
// GetTransliteration.
constexpr char kTransliterationSeparators[] = " \"!#$%&()*+,-./@:;<=>?[\\]^_{|}~";

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool IsNgramType(uint32_t t) { return t == kSegNgramsLangA || t == kSegNgramsLangB; }
bool IsPhraseType(uint32_t t) { return t == kSegPhrasesLangA || t == kSegPhrasesLangB; }
bool IsTargetWordType(uint32_t t) {
  return t == kSegSharedWordsLangA || t == kSegSharedWordsLangB || t == kSegTargetOnlyWordsLangA ||
         t == kSegTargetOnlyWordsLangB;
}
// UTF8ToInternal reports text it cannot convert through one of these two strings, so callers test
// for them before a lookup; otherwise the marker would be searched for as if it were a word.
bool IsSentinelText(std::string_view s) {
  return s == kBogusText || s == kBogusCharacterSizeText;
}

// Appends one record: the span, the cost, the number of words, then the words. Start 2, length 3,
// cost 8 and words 40 and 41 give 0x20003, 8, 2, 40, 41. A reader steps from record to record by
// the word count. Start and length share one value, so both must stay below 65536.
void Emit(uint32_t start, uint32_t length, uint32_t cost, std::span<const uint32_t> words,
          std::vector<uint32_t>* records) {
  records->push_back(start << 16 | length);
  records->push_back(cost);
  records->push_back(static_cast<uint32_t>(words.size()));
  records->insert(records->end(), words.begin(), words.end());
}

// The words of one option: few, so they stay off the heap.
using OptionWords = absl::InlinedVector<uint32_t, 8>;

// Reads the words of one option; a 0 after the first word ends the phrase early (the rest
// is read and dropped).
OptionWords ReadOptionWords(const BitArrayRef& bits, uint64_t* pos, uint32_t count,
                            uint32_t width) {
  OptionWords words;
  bool ended = false;
  // Words of width 0 are all 0, which ends the phrase after its first word; their count
  // takes no bits, so no data bounds it.
  if (width == 0) count = std::min(count, 1u);
  for (uint32_t j = 0; j < count; ++j) {
    // Reading goes on after the phrase has ended because the next option starts where pos then
    // stands. Three slots holding 7, 0, 9 give the single word 7, yet pos moves by three widths.
    const uint32_t w = GetFieldIncr(bits, pos, width);
    if (j > 0 && w == 0) ended = true;
    if (!ended) words.push_back(w);
  }
  return words;
}

// Costs are stored as steps from the option before, except that the whole-input mark replaces the
// sum instead of being added to it. From 16, a step of 8 gives 24.
uint32_t NextCost(uint32_t previous, uint32_t packed_delta) {
  const uint32_t delta = UnpackDeltaCost(static_cast<uint8_t>(packed_delta));
  return delta == kWholeInputCost ? kWholeInputCost : previous + delta;
}

// Appends a record for each option of phrase t. The run's ex selects the layout: 0 means each
// option carries its own word count, anything else is a shape shared by all phrases of the run.
// The result is false only when no run holds t; a phrase whose options are all held back still
// returns true.
bool AppendPhraseRecord(const GenericSegmentAnchor& anchor, uint32_t t, uint32_t start,
                        uint32_t length, uint32_t base, bool whole,
                        std::vector<uint32_t>* records) {
  const std::optional<SideTableEntry> run = SeekToNum(anchor, t);
  if (!run.has_value()) return false;
  const BitWidths w = UnpackBitWidths(anchor.bit_widths);
  const BitArrayRef bits = anchor.bit_array();
  // Records of a run have equal width, so the position is plain arithmetic in bits. With off 1000,
  // num 50 and wid 24, phrase 52 starts at bit 1048 and ends at 1072.
  uint64_t pos = run->off + static_cast<uint64_t>(t - run->num) * run->wid;
  const uint64_t end = pos + run->wid;
  auto emit = [&](uint32_t cost, const OptionWords& words) {
    // An option marked for the whole input is dropped when the span covers only a part of it. Its
    // words have been read by then, so pos is right for the next option.
    if (cost == kWholeInputCost && !whole) return;
    Emit(start, length, cost, words, records);
  };
  if (run->ex == 0) {
    // Non-opt: options until the record's end.
    uint32_t cost = base;
    for (bool first = true; pos < end; first = false) {
      const uint64_t before = pos;
      // The first option has no stored step, as its cost is the base that came with the value
      // leading here. Reading one for it would shift every later field.
      if (!first) cost = NextCost(cost, GetFieldIncr(bits, &pos, w.w[3]));
      const uint32_t count = GetFieldIncr(bits, &pos, w.w[4]);
      if (pos + static_cast<uint64_t>(count) * w.w[1] > end) break;  // a damaged record
      const OptionWords words = ReadOptionWords(bits, &pos, count, w.w[1]);
      emit(cost, words);
      if (pos == before) break;  // zero widths would never reach the end
    }
    return true;
  }
  // The bits of ex from 8 up count the options, and the low byte gives each option two bits, its
  // word slots less one. For 0x204 there are two options: the first has (4 & 3) + 1 = 1 slot, the
  // second ((4 >> 2) & 3) + 1 = 2.
  const uint32_t options = std::min(run->ex >> 8, kMaxOptOptions);
  uint32_t costs[kMaxOptOptions] = {base, 0, 0, 0};
  // In this layout the cost steps of all options stand together before the first word, so they
  // must all be read before any words are.
  for (uint32_t k = 1; k < options; ++k) {
    costs[k] = NextCost(costs[k - 1], GetFieldIncr(bits, &pos, w.w[3]));
  }
  for (uint32_t k = 0; k < options; ++k) {
    const uint32_t slots = ((run->ex >> (2 * k)) & 3) + 1;
    emit(costs[k], ReadOptionWords(bits, &pos, slots, w.w[1]));
  }
  return true;
}

constexpr uint32_t kMaxLists = 4;  // the extra word describes four lists

// One list: the words of a translation, a 0, then part-of-speech tag words.
void ApplyList(const MergedDictImage& state, const std::vector<uint32_t>& numbers,
               LexiconMultimap* lexicon) {
  std::string phrase;
  bool tags = false;
  for (size_t k = 0; k < numbers.size(); ++k) {
    const uint32_t v = numbers[k];
    if (k > 0 && v == 0) {
      tags = true;
    } else if (tags) {
      // Each tag adds one entry that maps the stripped tag to the whole phrase. The numbers 5, 6,
      // 0, 9 join the texts of 5 and 6 with a space and file them under the tag of 9. A list
      // without tags adds nothing.
      lexicon->emplace(StripPos(TargNumToUTF8(state, v)), phrase);
    } else {
      if (!phrase.empty()) phrase.push_back(' ');
      phrase += TargNumToUTF8(state, v);
    }
  }
}

// Keeps the zeros, unlike ReadOptionWords, since ApplyList needs the 0 that parts the words from
// the tags.
std::vector<uint32_t> ReadList(const BitArrayRef& bits, uint64_t* pos, uint32_t length,
                               uint32_t width) {
  std::vector<uint32_t> numbers;
  for (uint32_t i = 0; i < length; ++i) numbers.push_back(GetFieldIncr(bits, pos, width));
  return numbers;
}

}  // namespace

namespace {

// Compares n codes of a and b by class (class_of(code), codes of one class sort alike):
// -1, 0 or 1. Equal bytes are of one class, so runs of them are passed over sixteen or
// eight at a time while that many bytes from b + i stay below b + readable (and those of
// a: a lies below b, or readable is n).
template <typename ClassOf>
inline int CompareByClass(const ClassOf& class_of, const uint8_t* a, const uint8_t* b, size_t n,
                          size_t readable) {
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    if (i + 16 <= readable) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      // Bit k is set when byte k of the two blocks differs. The mask drops the upper sixteen bits,
      // which the inversion has turned to ones.
      const auto differ =
          static_cast<uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
      if (differ == 0) {
        i += 16;
        continue;
      }
      // Jumps to the first differing byte: a mask of 0x20 moves i on by 5. Only that byte is then
      // judged by class, and the loop loads a new block from the byte after it.
      i += static_cast<size_t>(std::countr_zero(differ));
      if (i >= n) return 0;  // the difference lies past the words
    } else
#endif
    if constexpr (std::endian::native == std::endian::little) {
      if (i + 8 <= readable) {
        const uint64_t differ = LoadU64(a + i) ^ LoadU64(b + i);
        if (differ == 0) {
          i += 8;
          continue;
        }
        // On a little-endian machine the lowest byte of the loaded value is the first in memory. A
        // lowest set bit of 16 therefore means that the difference is at byte 2.
        i += static_cast<size_t>(std::countr_zero(differ)) / 8;
        if (i >= n) return 0;  // the difference lies past the words
      }
    }
    if (a[i] != b[i]) {
      const int ca = class_of(a[i]);
      const int cb = class_of(b[i]);
      // The first pair of different classes decides the order. Different codes of one class, such
      // as case variants that share it, do not, and the scan goes on.
      if (ca != cb) return ca < cb ? -1 : 1;
    }
    ++i;
  }
  return 0;
}

}  // namespace

int MemCmpWithHashNearby(const EncodingSegmentAnchor& enc, const uint8_t* a, const uint8_t* b,
                         size_t n) {
  // Without an encoding every code hashes to 0.
  if (enc.segment == nullptr) return 0;
  // Negative classes count as 0, and CheckSegmentWordOrder clamps them in the same way; the two
  // must agree or the search would run over an order that was never checked. Passing n as the
  // readable size keeps the block reads inside the words, as the query has nothing to read beyond
  // its end.
  return CompareByClass([&](uint8_t c) { return std::max<int>(enc.ha[c], 0); }, a, b, n, n);
}

// Grades how far two words of equal length differ: 8 for another letter, 4 for an accent, 2 for
// case at the first code, 1 for case further on. The grades are joined by OR, so repeated
// differences do not add up and an accent always outweighs case, which reaches 3 at most. "House"
// against "house" costs 2, "HOUSE" against "house" 3.
int MatchCost(const EncodingSegmentAnchor& enc, const uint8_t* query, const uint8_t* candidate,
              size_t n) {
  int cost = 0;
  for (size_t p = 0; p < n; ++p) {
    const int q = query[p];
    const int c = candidate[p];
    if (ToUnaccented(enc, ToLower(enc, q)) != ToUnaccented(enc, ToLower(enc, c))) {
      cost |= 8;
    } else if (ToLower(enc, q) != ToLower(enc, c)) {
      cost |= 4;
    } else if (q != c) {
      cost |= p == 0 ? 2 : 1;
    }
  }
  return cost;
}

// Tests by conversion: the first code must be unchanged by ToUpper and the others by ToLower.
// Codes that a conversion leaves alone pass that test whether or not they are letters.
bool TitleCase(const EncodingSegmentAnchor& enc, const uint8_t* text, size_t n) {
  if (n == 0 || ToUpper(enc, text[0]) != text[0]) return false;
  for (size_t i = 1; i < n; ++i) {
    if (ToLower(enc, text[i]) != text[i]) return false;
  }
  return true;
}

// Needs at least two codes, so that a single capital counts as title case and not as all capitals.
bool AllCaps(const EncodingSegmentAnchor& enc, const uint8_t* text, size_t n) {
  if (n < 2) return false;
  for (size_t i = 0; i < n; ++i) {
    if (ToUpper(enc, text[i]) != text[i]) return false;
  }
  return true;
}

// Returns the number of the word in the segment that is closest to internal_word, or 0. The side
// table is indexed by length: entry n - 1 describes the run of all n-byte words, stored back to
// back in class order. A binary search finds some word of the same classes, then MatchCost picks
// among its neighbours. The fixup is set only for an inexact match and tells how the query was
// capitalised, not the word found.
uint32_t LookupEncodedNearby(const MergedDictImage& /*state*/, std::string_view internal_word,
                             const SegmentArea& segment, const EncodingSegmentAnchor& encoding,
                             int* fixup) {
  *fixup = kFixupNone;
  const size_t n = internal_word.size();
  const GenericSegmentAnchor anchor = GenericSegToAnchor(segment);
  // The entry after the run's own is read below to learn where the run ends. For the longest words
  // that is the sentinel, so a table without one cannot be used.
  if (n == 0 || !anchor.side_table.has_sentinel || anchor.side_table.size < n) return 0;
  const SideTableEntry e = anchor.side_table.entry(static_cast<uint32_t>(n - 1));
  const SideTableEntry next = anchor.side_table.entry(static_cast<uint32_t>(n));
  if (e.wid != 8 * n) {
    LX_LOG(ERROR) << absl::StrFormat(
        "LookupEncodedNearby FAIL. length = %d, sidetable entry[%d] = %d %d %d %d",
        static_cast<int>(n), static_cast<int>(n - 1), static_cast<int>(e.num),
        static_cast<int>(e.off), static_cast<int>(e.wid), static_cast<int>(e.ex));
    return 0;  // the run does not hold words of this length
  }
  // Side table offsets count bits while words start on whole bytes. An off of 2400 with the next
  // at 2496 and a wid of 24 gives four 3-byte words from byte 300 on.
  const uint64_t run_start = e.off / 8;
  if (next.off < e.off || run_start > anchor.data_size) return 0;
  // The count is also bounded by the bytes that are left in the segment, so that no index in the
  // search can point past the data.
  const uint64_t count =
      std::min<uint64_t>((next.off - e.off) / e.wid, (anchor.data_size - run_start) / n);
  const uint8_t* run = anchor.data + run_start;
  const uint8_t* query = Bytes(internal_word);
  auto word = [&](uint64_t k) { return run + k * n; };

  int lo = 0;
  int hi = static_cast<int>(count);
  int hit = -1;
  const bool two_byte = encoding.charactersize == 2;
  while (lo < hi) {
    const int mid = (lo + hi) >> 1;
    // Two-byte encodings are ordered by their raw bytes and need an exact match. The others are
    // ordered by class, so a hit may differ from the query in case or accent.
    const int cmp = two_byte ? std::memcmp(query, word(mid), n)
                             : MemCmpWithHashNearby(encoding, query, word(mid), n);
    if (cmp < 0) {
      hi = mid;
    } else if (cmp > 0) {
      lo = mid + 1;
    } else {
      hit = mid;
      break;
    }
  }
  if (hit < 0) return 0;
  if (two_byte) return e.num + static_cast<uint32_t>(hit);

  // The search may land anywhere among words of equal classes, so the group is widened in both
  // directions until a neighbour compares differently.
  int first = hit;
  while (first > 0 && MemCmpWithHashNearby(encoding, query, word(first - 1), n) == 0) --first;
  int last = hit;
  while (last + 1 < static_cast<int>(count) &&
         MemCmpWithHashNearby(encoding, query, word(last + 1), n) == 0) {
    ++last;
  }
  int best = -1;
  int best_cost = 0;
  for (int k = first; k <= last; ++k) {
    const int cost = MatchCost(encoding, query, word(k), n);
    if (cost == 0) return e.num + static_cast<uint32_t>(k);
    // The strict comparison leaves a tie with the word of the lower number.
    if (best < 0 || cost < best_cost) {
      best = k;
      best_cost = cost;
    }
  }
  // Equal classes do not prove equal letters, so a group may hold only words that differ in a base
  // letter.
  if (best_cost >= static_cast<int>(kNoMatchCost)) return 0;
  // An exact match has returned above and leaves the fixup at none. "HOUSE" found as "house"
  // reports all capitals, "House" title case.
  if (AllCaps(encoding, query, n)) {
    *fixup = kFixupAllCaps;
  } else if (TitleCase(encoding, query, n)) {
    *fixup = kFixupTitleCase;
  }
  return e.num + static_cast<uint32_t>(best);
}

namespace {

// Checks the order that the binary search of LookupEncodedNearby depends on: within each run no
// word may sort below the one before it. Equal neighbours are fine, as variants in case or accent
// share their classes.
absl::Status CheckSegmentWordOrder(const MergedDictImage& state, const SegmentArea& segment,
                                   const EncodingSegmentAnchor& encoding) {
  const GenericSegmentAnchor anchor = GenericSegToAnchor(segment);
  if (!anchor.side_table.has_sentinel || encoding.segment == nullptr) return absl::OkStatus();
  const bool two_byte = encoding.charactersize == 2;
  // Every pair of neighbouring words of the package is compared at each load: the clamped
  // classes are read from a table of bytes, and a comparison may read on into the words
  // that follow, up to the end of the segment's data.
  uint8_t classes[256];
  for (int c = 0; c < 256; ++c) classes[c] = static_cast<uint8_t>(std::max<int>(encoding.ha[c], 0));
  const auto class_of = [&](uint8_t c) { return classes[c]; };
  const uint8_t* data_end = anchor.data + anchor.data_size;
  const auto compare = [&](const uint8_t* a, const uint8_t* b, size_t n) {
#if defined(__SSE2__)
    // A word of up to sixteen bytes: one comparison finds every byte where the two differ,
    // and those are taken in order until two of other classes decide (neighbours often
    // differ first by case or accent).
    if (n <= 16 && data_end - b >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      // The mask keeps the bytes of the word and drops those read past it: n = 3 keeps the lowest
      // three bits.
      uint32_t differ = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) &
                        ((uint32_t{1} << n) - 1);
      while (differ != 0) {
        const auto j = static_cast<size_t>(std::countr_zero(differ));
        const int ca = classes[a[j]];
        const int cb = classes[b[j]];
        if (ca != cb) return ca < cb ? -1 : 1;
        // Clears the lowest set bit, so that the next round takes the next differing byte: 1010 in
        // binary visits byte 1, then byte 3.
        differ &= differ - 1;
      }
      return 0;
    }
#endif
    return CompareByClass(class_of, a, b, n, static_cast<size_t>(data_end - b));
  };
  for (uint32_t k = 0; k < anchor.side_table.size; ++k) {
    const SideTableEntry e = anchor.side_table.entry(k);
    const SideTableEntry next = anchor.side_table.entry(k + 1);
    const size_t n = k + 1;
    // Empty runs and runs whose entry does not fit their length are passed over;
    // LookupEncodedNearby finds no word in these either.
    if (e.wid != 8 * n || next.off <= e.off || e.off / 8 > anchor.data_size) continue;
    const uint64_t count =
        std::min<uint64_t>((next.off - e.off) / e.wid, (anchor.data_size - e.off / 8) / n);
    const uint8_t* run = anchor.data + e.off / 8;
    for (uint64_t i = 1; i < count; ++i) {
      const uint8_t* a = run + (i - 1) * n;
      const uint8_t* b = a + n;
      const int cmp = two_byte ? std::memcmp(a, b, n) : compare(a, b, n);
      if (cmp > 0) {
        return absl::DataLossError(absl::StrCat(
            FileOfSegment(state, segment), ": Segment ", SegmentTypeName(SegmentType(segment)),
            " at file offset ", segment.offset, ": word ", i, " of the run of ", n,
            "-byte words is out of order"));
      }
    }
  }
  return absl::OkStatus();
}

// Checks that each value of a Translates segment names 0, 1 or a number that some target segment
// holds, so that following a source word's value finds its segment. The first value that fails
// ends the check with an error naming the source word.
absl::Status CheckTranslatesTargets(const MergedDictImage& state, const SegmentArea& segment) {
  const GenericSegmentAnchor anchor = GenericSegToAnchor(segment);
  const BitWidths w = UnpackBitWidths(anchor.bit_widths);
  const uint32_t width = w.w[1] + w.w[2];
  if (width == 0 || anchor.nextnum <= anchor.firstnum) return absl::OkStatus();
  const BitArrayRef bits = anchor.bit_array();
  // The numbers the target segments hold, each segment's [first, next), joined where they
  // meet or overlap: a side's segments mostly number on from one another, so that most
  // packages hold one range. The range that held the last target is asked first.
  absl::InlinedVector<std::pair<uint32_t, uint32_t>, 16> held;
  for (const SegmentArea& t : state.trg_segments) {
    const SegmentHeaderFull header = ReadSegmentHeader(t);
    if (header.firstnum < header.nextnum) held.emplace_back(header.firstnum, header.nextnum);
  }
  // Sorting by first number lets one pass join the ranges in place. The ranges [2, 100), [100,
  // 250) and [400, 500) become [2, 250) and [400, 500).
  std::sort(held.begin(), held.end());
  size_t joined = 0;
  for (const auto& range : held) {
    if (joined > 0 && range.first <= held[joined - 1].second) {
      held[joined - 1].second = std::max(held[joined - 1].second, range.second);
    } else {
      held[joined++] = range;
    }
  }
  held.resize(joined);
  // Fields wider than a word read as 0, which names no target.
  if (width > 32) return absl::OkStatus();
  // Computed in 64 bits, because a shift by a width of 32 would be undefined on a 32-bit value.
  const uint64_t mask = (uint64_t{1} << width) - 1;
  const uint8_t* words = bits.bits();
  // Starts as an empty range that holds nothing, so the first real target goes through the search.
  uint32_t held_first = 0, held_next = 0;
  for (uint32_t n = anchor.firstnum; n < anchor.nextnum; ++n) {
    // Values lie back to back from firstnum on. With width 20 the sixth value is at bit 100, which
    // is read from byte 12 and shifted by 4; the shift is at most 31 and the width at most 32, so
    // the field fits the 64 bits loaded.
    const uint64_t pos = uint64_t{n - anchor.firstnum} * width;
    // Two whole words from the field's first one lie below the bit count: read them at once.
    const uint32_t value = pos + 64 <= bits.bit_count()
                               ? static_cast<uint32_t>((LoadU64(words + pos / 32 * 4) >> (pos % 32)) & mask)
                               : GetField(bits, pos, width);
    const uint32_t target = value & kTargetNumberMask;
    if (target <= 1 || (held_first <= target && target < held_next)) continue;
    const auto holder = std::find_if(held.begin(), held.end(), [&](const auto& range) {
      return range.first <= target && target < range.second;
    });
    if (holder != held.end()) {
      held_first = holder->first;
      held_next = holder->second;
      continue;
    }
    return absl::DataLossError(absl::StrCat(
        FileOfSegment(state, segment), ": Segment ", SegmentTypeName(SegmentType(segment)),
        " at file offset ", segment.offset, ": the value of source word ", n,
        " names target ", target, ", which no target segment holds"));
  }
  return absl::OkStatus();
}

}  // namespace

// Runs the checks over the bound segments and returns the first error. It needs the target
// segments and both encodings bound already. Phrase and n-gram segments are skipped in the order
// check, since they hold no words to search.
absl::Status CheckLookupTables(const MergedDictImage& state) {
  for (const SegmentArea& s : state.translates_segments) {
    LX_RETURN_IF_ERROR(CheckTranslatesTargets(state, s));
  }
  for (const SegmentArea& s : state.src_word_segments) {
    if (!IsWordSegment(SegmentType(s))) continue;
    LX_RETURN_IF_ERROR(CheckSegmentWordOrder(state, s, state.src_encoding));
  }
  for (const SegmentArea& s : state.trg_segments) {
    if (!IsWordSegment(SegmentType(s))) continue;
    LX_RETURN_IF_ERROR(CheckSegmentWordOrder(state, s, state.trg_encoding));
  }
  return absl::OkStatus();
}

// The first segment with an acceptable match answers, so the order of src_word_segments counts: a
// near match in an earlier segment is taken before an exact one in a later segment. The fixup is
// dropped here.
uint32_t LookupSrc(const MergedDictImage& state, std::string_view internal_word) {
  if (internal_word.empty()) return 0;
  int fixup = 0;
  for (const SegmentArea& s : state.src_word_segments) {
    if (!IsWordSegment(SegmentType(s))) continue;
    const uint32_t n = LookupEncodedNearby(state, internal_word, s, state.src_encoding, &fixup);
    if (n != 0) return n;
  }
  return 0;
}

// Works as LookupSrc does on the target side, where the list also holds phrase and n-gram segments
// that must be passed over.
uint32_t LookupTarg(const MergedDictImage& state, std::string_view internal_word) {
  if (internal_word.empty()) return 0;
  int fixup = 0;
  for (const SegmentArea& s : state.trg_segments) {
    if (!IsWordSegment(SegmentType(s))) continue;
    const uint32_t n = LookupEncodedNearby(state, internal_word, s, state.trg_encoding, &fixup);
    if (n != 0) return n;
  }
  return 0;
}

uint32_t LookupTargUTF8(const MergedDictImage& state, std::string_view utf8) {
  const std::string internal = UTF8ToInternal(state.trg_encoding, utf8);
  return IsSentinelText(internal) ? 0 : LookupTarg(state, internal);
}

// Fills both outputs index for index with tokens. A known token is replaced by the dictionary's
// own spelling, so "House" may come back as "house"; an unknown one keeps its text and gets id 0.
// The outputs are cleared first, so tokens must not be a view of internal_tokens.
void ConvertSourceToInternal(const MergedDictImage& state, std::span<const std::string> tokens,
                             std::vector<std::string>* internal_tokens,
                             std::vector<uint32_t>* internal_ids) {
  LX_CHECK(internal_tokens != nullptr);
  LX_CHECK(internal_ids != nullptr);
  internal_tokens->clear();
  internal_ids->clear();
  internal_tokens->reserve(tokens.size());
  internal_ids->reserve(tokens.size());
  for (const std::string& token : tokens) {
    const uint32_t id = SourceNumber(state, token);
    internal_tokens->push_back(id != 0 ? SrcNumToUTF8(state, id) : token);
    internal_ids->push_back(id);
  }
}

uint32_t SourceNumber(const MergedDictImage& state, std::string_view token) {
  const std::string internal = UTF8ToInternal(state.src_encoding, token);
  // A token with a character outside the encoding has no internal form to look up.
  return IsSentinelText(internal) ? 0 : LookupSrc(state, internal);
}

// Reads the packed value of a source word, cost bits included; callers mask it with
// kTargetNumberMask to get the number. The segment is a plain array: with firstnum 2 and width 24,
// word 7 is at bit 120. A number that no segment covers gives 0.
uint32_t GetTransTarget(const MergedDictImage& state, uint32_t source_number) {
  for (const SegmentArea& s : state.translates_segments) {
    const GenericSegmentAnchor anchor = GenericSegToAnchor(s);
    if (source_number < anchor.firstnum || source_number >= anchor.nextnum) continue;
    const BitWidths w = UnpackBitWidths(anchor.bit_widths);
    const uint32_t width = w.w[1] + w.w[2];
    return GetField(anchor.bit_array(), uint64_t{source_number - anchor.firstnum} * width, width);
  }
  return 0;
}

namespace {

// The internal form of utf8 (empty where it has none, or the encoding is of two-byte
// characters) and that form lower-cased.
std::pair<std::string, std::string> SourceTextAndLowerCase(const MergedDictImage& state,
                                                           std::string_view utf8) {
  if (state.src_encoding.charactersize == 2) return {};
  std::string internal = UTF8ToInternal(state.src_encoding, utf8);
  if (IsSentinelText(internal)) return {};
  std::string lower = internal;
  for (char& c : lower) {
    c = static_cast<char>(ToLower(state.src_encoding, static_cast<uint8_t>(c)));
  }
  return {std::move(internal), std::move(lower)};
}

}  // namespace

// The result is in the encoding's internal codes, not UTF-8, and is empty where there is no such
// form.
std::string LowerCaseSourceText(const MergedDictImage& state, std::string_view utf8) {
  return SourceTextAndLowerCase(state, utf8).second;
}

// Offers the number of the lower-cased spelling of a word in place of its own. The given number
// comes back unchanged unless the lower-case form differs, is found under another number and has a
// translation of its own.
uint32_t LowerCaseSourceWord(const MergedDictImage& state, uint32_t source_number,
                             std::string_view written) {
  if (source_number <= 1) return source_number;
  const auto [internal, lower] = SourceTextAndLowerCase(state, written);
  if (lower.empty() || lower == internal) return source_number;
  const uint32_t found = LookupSrc(state, lower);
  if (found == 0 || found == source_number) return source_number;
  // An identity value (1) or none (0) has nothing to offer.
  return (GetTransTarget(state, found) & kTargetNumberMask) > 1 ? found : source_number;
}

// Searches count pairs of key and value, packed without gaps and sorted by rising key. With pos
// 100 and widths 16 and 24, pair 3 has its key at bit 220 and its value at 236. A result of 0
// means that the key is absent, so a stored 0 looks the same to the caller.
uint32_t BinarySearchNgram(const BitArrayRef& bits, uint64_t pos, uint32_t count,
                           uint32_t key_width, uint32_t value_width, uint32_t key) {
  const uint64_t pair = key_width + value_width;
  int64_t lo = 0;
  int64_t hi = count;
  while (lo < hi) {
    const int64_t mid = (lo + hi) >> 1;
    const uint64_t at = pos + static_cast<uint64_t>(mid) * pair;
    const uint32_t k = GetField(bits, at, key_width);
    if (key < k) {
      hi = mid;
    } else if (key > k) {
      lo = mid + 1;
    } else {
      return GetField(bits, at + key_width, value_width);
    }
  }
  return 0;
}

// Turns a value that ends the walk into records for the span. The low bits are the target number
// and the bits above it the cost in steps of 8, so a cost field of 3 gives 24. False means that
// the number leads to no word or phrase; an option held back because the span is not the whole
// input still counts as success.
bool AppendTerminalTarg(const MergedDictImage& state, std::span<const uint32_t> ids,
                        uint32_t start, uint32_t length, uint32_t value,
                        std::vector<uint32_t>* records) {
  const uint32_t t = value & kTargetNumberMask;
  const uint32_t base = (value >> kTargetCostShift) * 8;
  const bool whole = start == 0 && length == ids.size();
  // These numbers belong to no segment, so they are written as they are, as the record's only
  // word.
  if (t <= 1) {
    const uint32_t word[1] = {t};
    Emit(start, length, base, word, records);
    return true;
  }
  const SegmentArea* segment = FindContainingSegment(state.trg_segments, t);
  if (segment == nullptr) {
    LX_LOG(ERROR) << "FindContainingSegment(t" << t << ") failed";
    return false;
  }
  const uint16_t type = SegmentType(*segment);
  if (IsTargetWordType(type)) {
    if (base != kWholeInputCost || whole) {
      const uint32_t word[1] = {t};
      Emit(start, length, base, word, records);
    }
    return true;
  }
  if (IsPhraseType(type)) {
    // The whole-input test is left to the phrase reader, because each option has a cost of its own
    // and only some may carry the mark.
    return AppendPhraseRecord(GenericSegToAnchor(*segment), t, start, length, base, whole, records);
  }
  LX_LOG(ERROR) << "AppendTerminalTarg not phrase, not word " << base << "." << t;
  return false;
}

// Appends the records for length words from start and goes on to longer spans while the n-gram
// nodes have a child for the next word. For ids 12, 30, 7 the node of 12 serves length 1, its
// child for 30 length 2, and that one's child for 7 length 3.
bool AppendNextTrans(const MergedDictImage& state, std::span<const uint32_t> ids, uint32_t depth,
                     uint32_t start, uint32_t length, uint32_t value,
                     std::vector<uint32_t>* records) {
  const uint32_t t = value & kTargetNumberMask;
  if (t <= 1) {
    // Only a source word's own value may be 0 or 1 and still give a record. Further down such a
    // value ends the walk without one.
    return depth == 0 && AppendTerminalTarg(state, ids, start, length, value, records);
  }
  const SegmentArea* segment = FindContainingSegment(state.trg_segments, t);
  if (segment == nullptr) {
    LX_LOG(ERROR) << "AppendNextTrans FindContainingSegment(t" << t << ") failed";
    return false;
  }
  if (!IsNgramType(SegmentType(*segment))) {
    return AppendTerminalTarg(state, ids, start, length, value, records);
  }
  const GenericSegmentAnchor anchor = GenericSegToAnchor(*segment);
  const std::optional<SideTableEntry> run = SeekToNum(anchor, t);
  if (!run.has_value()) return false;
  const BitWidths w = UnpackBitWidths(anchor.bit_widths);
  const uint32_t value_width = w.w[1] + w.w[2];
  const BitArrayRef bits = anchor.bit_array();
  uint64_t pos = run->off + static_cast<uint64_t>(t - run->num) * run->wid;
  // A node holds the number of its children, its own value for the span so far, then the sorted
  // pairs of next source word and value. The two reads leave pos on the first pair, where the
  // search must begin.
  const uint32_t children = GetFieldIncr(bits, &pos, w.w[0]);
  const uint32_t fallback = GetFieldIncr(bits, &pos, value_width);
  if (fallback >= 2 && !AppendTerminalTarg(state, ids, start, length, fallback, records)) {
    return false;
  }
  // Must come before the search, which reads the id just after the span.
  if (start + length >= ids.size()) return true;
  const uint32_t child =
      BinarySearchNgram(bits, pos, children, w.w[0], value_width, ids[start + length]);
  // The result is ignored on purpose of the shorter spans: their records are already written and
  // stay valid when the longer one fails.
  if (child != 0) AppendNextTrans(state, ids, depth + 1, start, length + 1, child, records);
  return true;
}

// Starts a walk at one source word. It returns 1 on every path, so the caller's loop moves on one
// word at a time and the spans of neighbouring starts may overlap.
int AppendAllTrans(const MergedDictImage& state, std::span<const uint32_t> ids, uint32_t index,
                   std::vector<uint32_t>* records) {
  if (index >= ids.size()) {
    LX_LOG(ERROR) << "AppendAllTrans consumed 1, BAD off end";
    return 1;
  }
  AppendNextTrans(state, ids, 0, index, 1, GetTransTarget(state, ids[index]), records);
  return 1;
}

// Counts how many words from the start the n-gram walk can take in, the first included. If the
// first word has a child for word(1) but that node has none for word(2), the result is 2. Any size
// above 0 gives at least 1, even for a word without translation, and word is called only for
// positions the walk gets to.
uint32_t ReachFromStart(const MergedDictImage& state, uint32_t first, uint32_t size,
                        absl::FunctionRef<uint32_t(uint32_t)> word) {
  if (size == 0) return 0;
  // AppendNextTrans's walk, without its records: a node that is no n-gram node, or that
  // cannot be read, ends it.
  uint32_t value = GetTransTarget(state, first);
  uint32_t length = 1;
  while (length < size) {
    const uint32_t t = value & kTargetNumberMask;
    if (t <= 1) break;
    const SegmentArea* segment = FindContainingSegment(state.trg_segments, t);
    if (segment == nullptr || !IsNgramType(SegmentType(*segment))) break;
    const GenericSegmentAnchor anchor = GenericSegToAnchor(*segment);
    const std::optional<SideTableEntry> run = SeekToNum(anchor, t);
    if (!run.has_value()) break;
    const BitWidths w = UnpackBitWidths(anchor.bit_widths);
    const uint32_t value_width = w.w[1] + w.w[2];
    const BitArrayRef bits = anchor.bit_array();
    uint64_t pos = run->off + static_cast<uint64_t>(t - run->num) * run->wid;
    const uint32_t children = GetFieldIncr(bits, &pos, w.w[0]);
    // The value is not needed, but it must be read past so that pos stands on the first child
    // pair.
    GetFieldIncr(bits, &pos, value_width);  // the node's own value
    value = BinarySearchNgram(bits, pos, children, w.w[0], value_width, word(length));
    if (value == 0) break;
    ++length;
  }
  return length;
}

void DoTranslateSrcnumVec(const MergedDictImage& state, std::span<const uint32_t> ids,
                          std::vector<uint32_t>* records) {
  // Each call returns the step to the next start. Records are added behind those already in the
  // vector, which is not cleared.
  for (uint32_t i = 0; i < ids.size(); i += AppendAllTrans(state, ids, i, records)) {
  }
}

// Reads the value that AppendNextTrans uses as a node's fallback, skipping the child count in
// front of it. A number outside the segment's runs gives 0.
uint32_t GetNgramDefault(const SegmentArea& segment, uint32_t number) {
  const GenericSegmentAnchor anchor = GenericSegToAnchor(segment);
  const std::optional<SideTableEntry> run = SeekToNum(anchor, number);
  if (!run.has_value()) return 0;
  const BitWidths w = UnpackBitWidths(anchor.bit_widths);
  const uint64_t pos = run->off + static_cast<uint64_t>(number - run->num) * run->wid + w.w[0];
  return GetField(anchor.bit_array(), pos, w.w[1] + w.w[2]);
}

std::string StripPos(std::string_view tag) {
  if (tag == "_pos_unknown_pos_") return "";
  while (!tag.empty() && tag.back() == '_') tag.remove_suffix(1);
  // Trailing underscores are gone by now, so "_pos_noun_" ends as "noun". A bare "_pos_" has
  // shrunk to "_pos" and is kept, as the prefix no longer matches.
  if (tag.size() > 4 && tag.substr(0, 5) == "_pos_") tag.remove_prefix(5);
  return std::string(tag);
}

std::string GetTransliteration(const MergedDictImage& state, std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const size_t cut = text.find_first_of(kTransliterationSeparators);
    // When no separator is left, cut is npos and the piece is the whole rest. Two separators in a
    // row, as in "a, b", give an empty piece that is skipped.
    const std::string_view piece = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (piece.empty() || state.translit_segments.empty()) continue;
    // A piece goes through its target word number to its transliteration entry. Pieces without an
    // entry are left out, and those found are joined with one space whatever separator stood
    // between them.
    const uint32_t entry = LookupTranslit(state, LookupTargUTF8(state, piece));
    if (entry == 0) continue;
    if (!out.empty()) out.push_back(' ');
    out += TranslitToUTF8(state, entry);
  }
  return out;
}

void TransliterateWithPhrases(const MergedDictImage& state, std::string_view /*text*/,
                              std::span<const std::string> phrases, std::string* out) {
  if (state.translit_segments.empty() || phrases.empty()) return;
  for (const std::string& phrase : phrases) {
    // Text already in out is kept, and a space sets the new part off from it.
    if (!out->empty()) out->push_back(' ');
    out->append(GetTransliteration(state, phrase));
  }
}

// Collects the translations of one source word by part of speech. The word's value is followed
// through n-gram defaults to a phrase segment, whose lists hold words, a 0 and tags. A target that
// ends at a plain word has no tags and adds nothing.
void GetLexiconFromPhrases(const MergedDictImage& state, std::string_view text,
                           LexiconMultimap* lexicon) {
  const std::string internal = UTF8ToInternal(state.src_encoding, text);
  if (internal == kBogusText || internal == kBogusCharacterSizeText) return;
  const uint32_t w = LookupSrc(state, internal);
  if (w <= 1) return;
  uint32_t f = GetTransTarget(state, w) & kTargetNumberMask;
  const SegmentArea* segment = FindContainingSegment(state.trg_segments, f);
  // Follow n-gram defaults; each step must leave the node, so a cycle ends the walk.
  for (size_t steps = 0; segment != nullptr && steps <= state.trg_segments.size() * 64; ++steps) {
    const uint16_t t = SegmentType(*segment);
    if (t != kSegNgramsLangA && t != kSegNgramsLangB) break;
    f = GetNgramDefault(*segment, f) & kTargetNumberMask;
    segment = FindContainingSegment(state.trg_segments, f);
  }
  if (segment == nullptr) return;
  const uint16_t type = SegmentType(*segment);
  if (type != kSegPhrasesLangA && type != kSegPhrasesLangB) return;
  const GenericSegmentAnchor anchor = GenericSegToAnchor(*segment);
  const std::optional<SideTableEntry> run = SeekToNum(anchor, f);
  if (!run.has_value()) return;
  const BitWidths widths = UnpackBitWidths(anchor.bit_widths);
  const BitArrayRef bits = anchor.bit_array();
  const uint64_t start = run->off + static_cast<uint64_t>(f - run->num) * run->wid;
  const uint64_t end = start + run->wid;
  uint64_t pos = start;
  const uint32_t ex = run->ex;
  if (ex != 0) {
    // An extra word below 256 counts no lists, so there is nothing to read.
    if (ex < 256) return;
    const uint32_t lists = std::min(ex >> 8, kMaxLists);
    // The cost steps stand before the first list and are read only to move pos past them.
    for (uint32_t k = 1; k < lists; ++k) GetFieldIncr(bits, &pos, widths.w[3]);
    for (uint32_t k = 0; k < std::max<uint32_t>(lists, 1); ++k) {
      // Two bits for each list give its length less one: 0x102 is one list of three numbers,
      // enough for a word, the 0 and a tag.
      const uint32_t length = ((ex >> (2 * k)) & 3) + 1;
      ApplyList(state, ReadList(bits, &pos, length, widths.w[1]), lexicon);
    }
    return;
  }
  while (pos < end) {
    const uint64_t before = pos;
    const uint32_t length = GetFieldIncr(bits, &pos, widths.w[4]);
    // The length comes from the data, so it is checked against the record's end before the list is
    // read.
    if (pos + static_cast<uint64_t>(length) * widths.w[1] > end) break;  // a damaged record
    ApplyList(state, ReadList(bits, &pos, length, widths.w[1]), lexicon);
    // A cost step follows only when another list does. Leaving here at the record's end avoids
    // reading into the next record, and an unmoved pos would repeat forever.
    if (pos >= end || pos == before) break;
    GetFieldIncr(bits, &pos, widths.w[3]);
  }
}

}  // namespace translating::native_app::mergeddict

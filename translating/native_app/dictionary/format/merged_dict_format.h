// The merged-dictionary file format: a little-endian image made of a 48-byte file header
// and a chain of segments ending in an End segment. Everything here reads the images in
// place (they are mapped files); nothing is copied except the patched Translates data that
// an Update segment produces.
//
// The images are outside input. Every accessor bounds its reads by the length of the
// segment or area it was given, so a damaged image yields empty results, never a read
// outside it; ValidateSegment tells at load time whether a segment's tables fit at all.
//
// Thread safety: all functions are pure readers of immutable images.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_FORMAT_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_FORMAT_H_

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace translating::native_app::mergeddict {

static_assert(std::endian::native == std::endian::little,
              "the dictionary images are read in place as little-endian words");

inline constexpr uint8_t kFileSignature[6] = {0xA1, 0x59, 0xE9, 0xE8, 0xF1, 0x21};
inline constexpr uint32_t kFileSignatureWord = 0xE8E959A1;
inline constexpr uint16_t kFileSignatureHalf = 0x21F1;
inline constexpr uint32_t kFileHeaderSize = 48;
inline constexpr uint32_t kMinFileImageSize = 64;
inline constexpr uint32_t kMaxFileImageSize = 0x40000000;
inline constexpr uint32_t kShortSegmentHeaderSize = 16;
inline constexpr uint32_t kLongSegmentHeaderSize = 48;
inline constexpr uint32_t kMaxShortSegmentLength = 4096;
inline constexpr uint32_t kMaxSegmentLength = 0x10000000;
inline constexpr size_t kMaxSegments = 100;
inline constexpr uint32_t kEncodingSegmentSize = 2368;
inline constexpr uint32_t kCostMapOffset = 48;
inline constexpr uint32_t kCostMapSize = 32;
inline constexpr uint32_t kBlobSizeOffset = 32;
inline constexpr uint32_t kBlobDataOffset = 40;
inline constexpr uint32_t kModelBodyOffset = 32;
// A cost that only a whole input may carry; also the unpacked form of delta byte 255.
inline constexpr uint32_t kWholeInputCost = 4088;
inline constexpr float kWholeInputCostFloat = -999999.0f;
inline constexpr int kNumSegmentTypes = 48;
// Translation values: bits 0..22 the target number, bits 23..31 the base cost / 8.
inline constexpr uint32_t kTargetNumberMask = 0x7FFFFF;
inline constexpr uint32_t kTargetCostShift = 23;

enum DictSegmentType : uint16_t {
  kSegZeroUnusedA = 0,
  kSegZeroUnusedB = 1,
  kSegEnd = 2,
  kSegEncoding = 3,
  kSegSharedWordsLangA = 4,
  kSegSharedWordsLangB = 5,
  kSegSourceOnlyWordsLangA = 6,
  kSegSourceOnlyWordsLangB = 7,
  kSegTargetOnlyWordsLangA = 8,
  kSegTargetOnlyWordsLangB = 9,
  kSegTargetLangModelLangA = 10,
  kSegTargetLangModelLangB = 11,
  kSegPhrasesLangA = 12,
  kSegPhrasesLangB = 13,
  kSegNgramsLangA = 14,
  kSegNgramsLangB = 15,
  kSegTranslatesLangA = 16,
  kSegTranslatesLangB = 17,
  kSegSourceOcrWordsLangA = 18,
  kSegSourceOcrWordsLangB = 19,
  kSegSourceTrigramsLangA = 20,
  kSegSourceTrigramsLangB = 21,
  kSegSourceSegmentationLangA = 22,
  kSegSourceSegmentationLangB = 23,
  kSegTransliterationLangA = 24,
  kSegTransliterationLangB = 25,
  kSegC2CLangA = 26,
  kSegC2CLangB = 27,
  kSegUpdateLangA = 28,
  kSegUpdateLangB = 29,
  kSegDecoderOptionsLangA = 30,
  kSegDecoderOptionsLangB = 31,
  kSegCompoundSplitterModelA = 32,
  kSegCompoundSplitterModelB = 33,
  kSegReorderModelLangA = 34,
  kSegReorderModelLangB = 35,
  kSegSrcCharLMLangA = 36,
  kSegSrcCharLMLangB = 37,
  kSegSrcWPMModelLangA = 38,
  kSegSrcWPMModelLangB = 39,
  kSegSrcWPMVocabLangA = 40,
  kSegSrcWPMVocabLangB = 41,
  kSegTrgWPMVocabLangA = 42,
  kSegTrgWPMVocabLangB = 43,
  kSegNMTDecOptionsLangA = 44,
  kSegNMTDecOptionsLangB = 45,
  kSegNMTGraphLangA = 46,
  kSegNMTGraphLangB = 47,
};

// Indexed by segment type.
extern const char* const kDictSegmentTypeName[kNumSegmentTypes];
// The type's name, or "UNKNOWN" above 47.
const char* SegmentTypeName(uint32_t type);

// The float piece used for each 512-wide band of a 12-bit cost.
inline constexpr uint8_t kCostPiecewiseSubscripts[8] = {0, 1, 1, 1, 1, 1, 1, 2};

inline uint16_t LoadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t LoadU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One package file image.
struct MemoryArea {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// One segment inside a file image: [segment, segment + length) lies inside the image.
struct SegmentArea {
  const uint8_t* segment = nullptr;
  uint32_t length = 0;
  uint32_t offset = 0;  // of the segment in its file
};

struct FileHeader {
  uint8_t signature[6];
  uint8_t file_version_major;
  uint8_t file_version_minor;
  uint32_t length;
  uint32_t rawchecksum;
  uint8_t langA[16];
  uint8_t langB[16];
};
// REQUIRES: 48 readable bytes at image.
FileHeader ReadFileHeader(const uint8_t* image);

// The header fields of a segment. Fields that lie past the segment's length read as 0.
struct SegmentHeaderFull {
  uint16_t segment = 0;
  uint8_t version_major = 0;
  uint8_t version_minor = 0;
  uint16_t depend_src_type = 0;
  uint16_t depend_targ_type = 0;
  uint32_t length = 0;
  uint32_t rawchecksum = 0;
  uint32_t depend_src = 0;
  uint32_t depend_targ = 0;
  uint32_t firstnum = 0;
  uint32_t nextnum = 0;
  uint32_t side_table_offset = 0;
  uint32_t data_offset = 0;
  uint32_t bit_widths = 0;  // Transliteration segments: offset of the mapping array
  uint32_t reserved = 0;
};
SegmentHeaderFull ReadSegmentHeader(const SegmentArea& segment);
// The 16-bit type of a segment of at least 2 bytes (0 otherwise).
uint16_t SegmentType(const SegmentArea& segment);

// ---- Checksums ----
// Wrapping sum of length / 4 words; 0 when length < 4.
uint32_t CalcChecksum(const uint8_t* words, uint32_t length);
// ~CalcChecksum; 0xFFFFFFFF when length < 4.
uint32_t CreateChecksum(const uint8_t* words, uint32_t length);

// The running sums of file images' words, kept every kBlock bytes while the files' checksums
// are taken, so that the checksums of their segments need not read the bytes again: a
// package's files are megabytes, and every load sums each byte twice otherwise.
class WordSums {
 public:
  // CalcChecksum(image, length), keeping the image's running sums.
  uint32_t Add(const uint8_t* image, uint32_t length);
  // CalcChecksum(words, length): from the running sums when the bytes lie inside an image
  // added, at a whole word from its start; otherwise summed.
  uint32_t Sum(const uint8_t* words, uint32_t length) const;

 private:
  // Large enough that summing a block costs little beside its call.
  static constexpr uint32_t kBlock = 4096;
  struct Image {
    const uint8_t* data;
    uint32_t length;
    std::vector<uint32_t> before;  // before[k]: the sum of the words below k * kBlock
  };
  // The sum of the words of image below byte offset at (a whole word, at most its length).
  static uint32_t Below(const Image& image, uint32_t at);

  std::vector<Image> images_;
};

// ---- Bit arrays ----
// A read-only bit array in a data area: word 0 holds the bit count, bit i is bit i % 32 of
// word 1 + i / 32. The usable count is the stored one capped by the bytes that follow it.
class BitArrayRef {
 public:
  BitArrayRef() = default;
  // area points to the count word; available = bytes readable from area.
  BitArrayRef(const uint8_t* area, uint64_t available);
  uint32_t bit_count() const { return bit_count_; }
  // The count as stored (may claim more bits than exist).
  uint32_t stored_bit_count() const { return stored_bit_count_; }
  const uint8_t* bits() const { return bits_; }

 private:
  const uint8_t* bits_ = nullptr;  // word 1
  uint32_t bit_count_ = 0;
  uint32_t stored_bit_count_ = 0;
};

// The width-bit field at bit pos (lowest bit first, may straddle two words); 0 when width is
// 0 or above 32 or the field passes the bit count. Inline: the load checks read every value
// of a package's tables and the search reads fields of every phrase it gathers.
inline uint32_t GetField(const BitArrayRef& array, uint64_t pos, uint32_t width) {
  if (width == 0 || width > 32 || pos + width > array.bit_count()) return 0;
  const uint64_t word = pos / 32;
  const uint32_t shift = static_cast<uint32_t>(pos % 32);
  uint64_t bits = LoadU32(array.bits() + word * 4);
  // The second word exists whenever the field reaches into it (it lies below bit_count).
  if (shift + width > 32) bits |= static_cast<uint64_t>(LoadU32(array.bits() + word * 4 + 4)) << 32;
  bits >>= shift;
  return width == 32 ? static_cast<uint32_t>(bits)
                     : static_cast<uint32_t>(bits & ((uint64_t{1} << width) - 1));
}
// GetField, then *pos += width (also when the read gave 0).
inline uint32_t GetFieldIncr(const BitArrayRef& array, uint64_t* pos, uint32_t width) {
  const uint32_t value = GetField(array, *pos, width);
  *pos += width;
  return value;
}

// A growable in-memory bit array in the file layout: words()[0] is the bit count.
class BitString {
 public:
  BitString() : words_(1, 0) {}
  uint32_t bit_count() const { return words_[0]; }
  const std::vector<uint32_t>& words() const { return words_; }
  BitArrayRef AsRef() const {
    return BitArrayRef(reinterpret_cast<const uint8_t*>(words_.data()), words_.size() * 4);
  }

  // Appends the low len bits of value. REQUIRES: len <= 32 and no bits of value above len.
  void append(uint32_t value, uint32_t len);
  // Appends other's bits from start to its end (nothing when start is past its count).
  void append(const BitString& other, uint32_t start);
  void append(const BitString& other) { append(other, 0); }

  uint32_t GetField(uint64_t pos, uint32_t width) const;
  uint32_t GetFieldIncr(uint64_t* pos, uint32_t width) const;
  // Overwrites bits pos..pos+width-1; nothing when width is 0 or the field passes the count.
  void SetField(uint32_t value, uint32_t pos, uint32_t width);
  // "[<count>] " then "%08X " per data word, then "\n".
  void DumpBitString(FILE* file) const;

 private:
  std::vector<uint32_t> words_;
};

// ---- Packed widths and costs ----
uint32_t PackBitWidths(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4,
                       uint32_t w5);
void UnpackBitWidths(uint32_t packed, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint32_t* w3,
                     uint32_t* w4, uint32_t* w5);
struct BitWidths {
  uint32_t w[6];
};
BitWidths UnpackBitWidths(uint32_t packed);

uint8_t PackDeltaCost(int32_t delta);
uint32_t UnpackDeltaCost(uint8_t packed);

// The 32-byte cost map of a phrase segment, copied out of the image.
struct CostMap {
  uint8_t bytes[kCostMapSize] = {};
  // The u16 at byte 14 tells the forms apart: 0 float, otherwise integer.
  bool is_integer_form() const { return LoadU16(bytes + 14) != 0; }
  float scale(int k) const;
  float offset(int k) const;
  uint16_t scale16(int k) const { return LoadU16(bytes + 2 * k); }
  uint16_t base16(int k) const { return LoadU16(bytes + 16 + 2 * k); }
};
// REQUIRES: 32 readable bytes.
CostMap ReadCostMap(const uint8_t* bytes);

// (cost - offset[0]) / scale[0], truncated; a result that is not a finite value in range
// (a damaged map) gives 0 or the largest u32.
uint32_t Cost12(const CostMap& map, float cost);
uint32_t Cost16(const CostMap& map, uint32_t value);
// 4088 gives -999999.0; otherwise the piece of band value >> 9 (bands past 7 use band 7).
float CostFloat(const CostMap& map, uint32_t value);

// ---- File and segment checks (log their failures) ----
// With sums, a file's checksum keeps its running sums there, and a segment's checksum is
// taken from them; the outcome is the same with or without.
bool SanityCheckFile(const uint8_t* image, uint64_t size, WordSums* sums = nullptr);
bool SanityCrossCheckTwoFiles(const MemoryArea& a, const MemoryArea& b);
bool SanityCheckCommon(const SegmentArea& segment, const WordSums* sums = nullptr);
bool SanityCheckShort(const SegmentArea& segment, const WordSums* sums = nullptr);
bool SanityCheckLong(const SegmentArea& segment, const WordSums* sums = nullptr);
bool SanityCheckSegment(const SegmentArea& segment, uint64_t size,
                        const WordSums* sums = nullptr);
// The checks of a package's load, which reads a file's segments only where it binds them
// (BindSegments sums each segment it binds): SanityCheckFile and SanityCheckSegment but for
// the sums of the segments' words. The segments of a file that holds together tile it after
// its header, so its words sum to 0xFFFFFFFF exactly when the header's twelve words and
// segment_count segments of 0xFFFFFFFF each do; the file's sum is asked that way.
bool SanityCheckFileAround(const uint8_t* image, uint64_t size, size_t segment_count);
bool SanityCheckSegmentHeader(const SegmentArea& segment, uint64_t size);
// The highest j < i whose segment has the type and rawchecksum; -1 when none.
int FindPriorSegment(const std::vector<SegmentArea>& list, int i, uint32_t type,
                     uint32_t checksum);
bool CheckNumGap(const SegmentArea& prior, const SegmentArea& current);
bool SanityCrossCheckSegment(const std::vector<SegmentArea>& list, int i,
                             const SegmentArea& segment);
// Appends the segments of one image (at most kMaxSegments in the list overall).
bool AddSegments(const uint8_t* image, uint64_t size, std::vector<SegmentArea>* list);
// AddSegments over every file in order; all files are attempted.
bool ExtractSegments(const std::vector<MemoryArea>& files, std::vector<SegmentArea>* list);
bool SanityCheckFiles(const std::vector<MemoryArea>& files, WordSums* sums = nullptr);
bool SanityCrossCheckFiles(const std::vector<MemoryArea>& files);
bool SanityCheckSegments(const std::vector<SegmentArea>& list, const WordSums* sums = nullptr);
// SanityCheckFiles and SanityCheckSegments as a load makes them: segment_counts[i] is the
// number of segments of files[i].
bool SanityCheckFilesAround(const std::vector<MemoryArea>& files,
                            const std::vector<size_t>& segment_counts);
bool SanityCheckSegmentHeaders(const std::vector<SegmentArea>& list);
bool SanityCrossCheckSegments(const std::vector<SegmentArea>& list);

// Whether the tables a reader uses for this segment's type lie inside it: side tables, run
// offsets and widths, the data area's bit count, field widths, the Encoding segment's size
// and fromunicount, the transliteration mapping offset, blob sizes. DATA_LOSS naming the
// fault and its offset otherwise. Types without tables pass.
absl::Status ValidateSegment(const SegmentArea& segment);
// ValidateSegment, and CalcChecksum(segment.segment, segment.length) in *sum, in one pass
// over the side table of a phrase or n-gram segment: such a table is megabytes, read from
// memory rather than any cache, and its order check and the sum each read all of it.
absl::Status ValidateSummedSegment(const SegmentArea& segment, uint32_t* sum);
// What the file and segment checks above find wrong with one file image, as a DataLoss
// status naming the check, and the segment (type and file offset) where one fails; OK when
// the image passes SanityCheckFile, its chain of segments and every SanityCheckSegment and
// ValidateSegment. For the log line that goes with a failed load.
absl::Status DescribeFileDamage(const MemoryArea& file);

// ---- Segment access ----
struct SideTableEntry {
  uint32_t num = 0;
  uint32_t off = 0;
  uint32_t wid = 0;
  uint32_t ex = 0;
};

// A side table: `size` entries of four words (a word segment's sentinel is entry `size`
// and is present when has_sentinel). An empty table when it does not fit its segment.
struct SideTable {
  const uint8_t* entries = nullptr;
  uint32_t size = 0;
  bool has_sentinel = false;
  // REQUIRES: i < size + has_sentinel. Inline: every word look-up and the search's phrase
  // and n-gram reads take entries.
  SideTableEntry entry(uint32_t i) const {
    const uint8_t* p = entries + 16 * static_cast<size_t>(i);
    return SideTableEntry{LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12)};
  }
};

struct GenericSegmentAnchor {
  const uint8_t* segment = nullptr;
  uint32_t segment_length = 0;
  SideTable side_table;
  const uint8_t* data = nullptr;  // the data area, up to the segment's end
  uint32_t data_size = 0;
  uint32_t bit_widths = 0;
  uint16_t type = 0;
  uint32_t firstnum = 0;
  uint32_t nextnum = 0;
  // The data area as a bit array (phrase, n-gram and Translates segments).
  BitArrayRef bit_array() const { return BitArrayRef(data, data_size); }
};
struct WordSegmentAnchor : GenericSegmentAnchor {
  uint32_t word44 = 0;
};
struct EncodingSegmentAnchor {
  const uint8_t* segment = nullptr;  // null: no encoding
  const uint8_t* up = nullptr;
  const uint8_t* lo = nullptr;
  const uint8_t* un = nullptr;
  const int8_t* ha = nullptr;
  const uint8_t* from_hash = nullptr;
  const uint8_t* to_uni = nullptr;    // >uni, 256 x u16
  const uint8_t* from_uni = nullptr;  // <uni, 256 x u16
  const uint8_t* cp = nullptr;
  uint32_t charactersize = 0;
  uint32_t fromunicount = 0;  // capped at 256
  uint32_t dict_flags = 0;
  uint32_t builddate = 0;
  uint16_t ToUni(uint32_t i) const { return LoadU16(to_uni + 2 * i); }
  uint16_t FromUni(uint32_t i) const { return LoadU16(from_uni + 2 * i); }
};

GenericSegmentAnchor GenericSegToAnchor(const SegmentArea& segment);
WordSegmentAnchor WordSegmentToAnchor(const SegmentArea& segment);
// An anchor with a null segment when the segment is shorter than an Encoding segment.
EncodingSegmentAnchor EncodingSegmentToAnchor(const SegmentArea& segment);

// Binary search by num (unsigned): on an exact hit the last of equal nums, otherwise the
// last entry whose num is below n; -1 when none.
int BinarySearchSideTableNum(const SideTable& table, uint32_t n);
int BinarySearchSideTable(const SideTable& table, uint32_t n);
// The side-table entry of the run holding record n.
std::optional<SideTableEntry> SeekToNum(const GenericSegmentAnchor& anchor, uint32_t n);
// The first segment with firstnum <= n < nextnum, or null.
const SegmentArea* FindContainingSegment(std::span<const SegmentArea> segments, uint32_t n);

bool IsWordSegment(uint32_t type);  // 4..9
bool IsWordSegment(const GenericSegmentAnchor* anchor);    // 4, 5, 8, 9
bool IsPhraseSegment(const GenericSegmentAnchor* anchor);  // 12, 13

// The data of a model-blob segment: the u64 size at +32, the bytes from +40. DATA_LOSS when
// the size passes the segment's end.
absl::StatusOr<std::span<const uint8_t>> GetSegmentBlob(const SegmentArea& segment);

// The patched Translates segment made from an Update segment, or nullopt when the Update
// does not apply (it is shorter than the Translates segment or its data would not fit).
// The result is a copy of the Update segment whose data words are XORed with the
// Translates data words; it carries the Translates numbering and widths in its header.
std::optional<std::vector<uint32_t>> ApplyUpdate(const SegmentArea& translates,
                                                 const SegmentArea& update);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_FORMAT_H_

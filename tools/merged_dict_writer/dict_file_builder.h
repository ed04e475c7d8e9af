// A writer of merged-dictionary files, for test fixtures, benchmarks and demo packages.
//
// It shares no code with the engine's reader on purpose: a misreading of the format in
// one of them then shows up as a disagreement instead of passing unnoticed.
//
// Layout choices (the format leaves them to the writer): every long segment starts its
// side table right after its header (after the cost map in phrase segments) and its data
// area right after the side table; words are numbered by length, then in the order given;
// consecutive phrase records of equal shape and width share one run; every n-gram node is
// a run of its own.
#ifndef LEXORA_TOOLS_MERGED_DICT_WRITER_DICT_FILE_BUILDER_H_
#define LEXORA_TOOLS_MERGED_DICT_WRITER_DICT_FILE_BUILDER_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lexora::dict_writer {

// A little-endian bit array: the bits, LSB first, after a word holding their count.
class BitWriter {
 public:
  void Put(uint64_t value, uint32_t width);
  uint64_t size_bits() const { return bits_; }
  // The count word followed by the data words.
  std::vector<uint8_t> AreaBytes() const;

 private:
  std::vector<uint32_t> words_;
  uint64_t bits_ = 0;
};

// The tables of an Encoding segment.
struct EncodingTables {
  uint32_t charactersize = 1;
  uint32_t dict_flags = 0;
  uint32_t builddate = 0;
  std::array<uint8_t, 256> up{}, lo{}, un{};
  std::array<int8_t, 256> ha{};
  std::array<uint8_t, 32> from_hash{};
  std::array<uint16_t, 256> to_uni{};
  // (Unicode value or high byte, code or internal high byte); written sorted.
  std::vector<std::pair<uint16_t, uint8_t>> from_uni;
};

// One character of a one-byte encoding outside ASCII.
struct CharSpec {
  uint16_t unicode;
  uint8_t code;
  uint8_t upper;       // code of the upper-case form
  uint8_t lower;       // code of the lower-case form
  uint8_t unaccented;  // code without the accent
  int8_t hash;         // near-match class
};

// ASCII maps to itself (letters get case maps and hash classes 1..26 for a..z and A..Z),
// plus the given characters.
EncodingTables OneByteEncoding(const std::vector<CharSpec>& extra);
// Blocks of 256 code points: (Unicode high byte, internal high byte).
EncodingTables TwoByteEncoding(const std::vector<std::pair<uint8_t, uint8_t>>& blocks);
// The internal form of a UTF-8 word under the tables; false when a character has no code.
bool EncodeWord(const EncodingTables& tables, std::string_view utf8, std::string* out);

// A finished segment: its type, its checksum (its identity for dependencies), its numbers.
struct SegmentRef {
  uint16_t type = 0;
  uint32_t checksum = 0;
  uint32_t firstnum = 0;
  uint32_t nextnum = 0;
};

struct Dependencies {
  SegmentRef src;   // type 0: none
  SegmentRef targ;  // type 0: none
};

struct Widths {
  uint32_t w[6] = {0, 0, 0, 0, 0, 0};
  uint32_t Packed() const;
};

struct PhraseOption {
  uint32_t delta = 0;  // raw cost delta from the previous option (ignored for the first)
  std::vector<uint32_t> words;
  // A later option that answers a whole input only: its delta is written as the whole-input
  // mark, and delta is ignored.
  bool whole_input = false;
};
struct PhraseRecord {
  bool opt = false;
  // OPT records: the number of word slots (1..4) of each option.
  std::vector<uint32_t> slots;
  std::vector<PhraseOption> options;
};

struct NgramNode {
  uint32_t default_value = 0;
  std::vector<std::pair<uint32_t, uint32_t>> children;  // (source word, value), any order
};

// Translation value: target number t with base cost (a multiple of 8, 0..4088).
uint32_t TranslationValue(uint32_t target, uint32_t cost);
uint8_t PackDelta(uint32_t delta);

class DictFileBuilder {
 public:
  DictFileBuilder(std::string lang_a, std::string lang_b, uint8_t major = 1, uint8_t minor = 0);

  SegmentRef AddEncoding(const EncodingTables& tables);
  SegmentRef AddEnd();
  // Words as internal byte strings. numbers (when given) receives each word's number.
  SegmentRef AddWords(uint16_t type, uint32_t firstnum, const std::vector<std::string>& words,
                      const Dependencies& deps = {}, std::vector<uint32_t>* numbers = nullptr);
  // values[i] is the translation value of source word firstnum + i.
  SegmentRef AddTranslates(uint16_t type, uint32_t firstnum, const std::vector<uint32_t>& values,
                           uint32_t w1, uint32_t w2, const Dependencies& deps = {});
  // The XOR patch that turns a Translates segment's values into new_values.
  SegmentRef AddUpdate(uint16_t type, const SegmentRef& translates,
                       const std::vector<uint32_t>& new_values);
  SegmentRef AddPhrases(uint16_t type, uint32_t firstnum, const std::vector<PhraseRecord>& records,
                        const Widths& widths, const std::array<uint8_t, 32>& cost_map,
                        const Dependencies& deps = {});
  // numbers (when given) receives each node's number; a node of g children takes g + 1.
  SegmentRef AddNgrams(uint16_t type, uint32_t firstnum, const std::vector<NgramNode>& nodes,
                       const Widths& widths, const Dependencies& deps = {},
                       std::vector<uint32_t>* numbers = nullptr);
  // Transliterations (UTF-8 records) numbered like words; mapping[t] is the number of
  // target word t's transliteration.
  SegmentRef AddTransliteration(uint16_t type, uint32_t firstnum,
                                const std::vector<std::string>& words,
                                const std::vector<uint32_t>& mapping,
                                std::vector<uint32_t>* numbers = nullptr);
  // Model blobs: the u64 size at 32, the bytes from 40.
  SegmentRef AddBlob(uint16_t type, std::string_view bytes);
  // A body from body_offset (32 for models and options, 16 for the compound splitter).
  SegmentRef AddBody(uint16_t type, uint32_t body_offset, std::string_view bytes,
                     uint8_t major = 1, uint8_t minor = 0);
  // A segment exactly as given; its checksum field is filled in when fix_checksum.
  SegmentRef AddRaw(std::vector<uint8_t> bytes, bool fix_checksum = true);

  // The file: header, segments in order, checksums filled in.
  std::string Finish() const;
  // The bytes of the file so far: where the next segment starts.
  size_t size_bytes() const;

 private:
  struct TranslatesInfo {
    uint32_t firstnum, nextnum, w1, w2;
    std::vector<uint8_t> area;
  };
  std::vector<uint8_t> LongHeader(uint16_t type, const Dependencies& deps, uint32_t firstnum,
                                  uint32_t nextnum, uint8_t major = 1, uint8_t minor = 0) const;
  SegmentRef Seal(std::vector<uint8_t> segment, bool fix_checksum = true);

  std::string lang_a_, lang_b_;
  uint8_t major_, minor_;
  std::vector<std::vector<uint8_t>> segments_;
  std::map<uint32_t, TranslatesInfo> translates_;  // by checksum
};

// Little-endian stores and the checksum rule (the words of an image sum to 0xFFFFFFFF).
void PutU16(std::vector<uint8_t>* bytes, size_t at, uint16_t value);
void PutU32(std::vector<uint8_t>* bytes, size_t at, uint32_t value);
void PutU64(std::vector<uint8_t>* bytes, size_t at, uint64_t value);
uint32_t WordSum(const uint8_t* bytes, size_t size);
// Zeroes the checksum field at checksum_at and stores the value that makes the words sum to
// 0xFFFFFFFF.
void SealChecksum(std::vector<uint8_t>* bytes, size_t checksum_at);

}  // namespace lexora::dict_writer

#endif  // LEXORA_TOOLS_MERGED_DICT_WRITER_DICT_FILE_BUILDER_H_

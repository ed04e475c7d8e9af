// A writer of approximate-container images, for test fixtures and the model writers that
// grow out of it (the approximate language model's writer among them).
//
// It shares no code with the engine's reader on purpose, and encodes the parameter
// messages by hand: a misreading of the format in one of them then shows up as a
// disagreement instead of passing unnoticed.
//
// Images assume that the reader's memory block starts at an address that is
// base_misalignment mod 8 (0 for a mapped file); with padding factor 1 the array cells are
// preceded by the bytes that bring them to an 8-byte-aligned address, as the reader expects.
#ifndef LEXORA_TOOLS_APPROX_MAP_WRITER_APPROX_MAP_WRITER_H_
#define LEXORA_TOOLS_APPROX_MAP_WRITER_APPROX_MAP_WRITER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lexora::approx_writer {

std::string U32(uint32_t v);
std::string U64(uint64_t v);

// Appends items, each followed by the padding on its own size.
class ImageWriter {
 public:
  explicit ImageWriter(int padding_factor, int base_misalignment = 0)
      : padding_factor_(padding_factor), base_misalignment_(base_misalignment) {}

  void Item(std::string_view bytes);
  void U32Item(uint32_t v) { Item(U32(v)); }
  void U64Item(uint64_t v) { Item(U64(v)); }
  // Raw bytes without padding.
  void Raw(std::string_view bytes) { bytes_.append(bytes); }

  int padding_factor() const { return padding_factor_; }
  // Where the next byte would lie, mod 8, in the reader's memory.
  uint64_t AddressMod8() const { return (base_misalignment_ + bytes_.size()) % 8; }
  const std::string& bytes() const { return bytes_; }

 private:
  int padding_factor_;
  int base_misalignment_;
  std::string bytes_;
};

// ApproxParams in wire form: fields 1 to 4 as varints, 5 as a double (each only when given).
struct ParamsFields {
  std::optional<int32_t> implementation, error_rate1, error_rate2, error_rate3;
  std::optional<double> max_approximation_factor;
};
std::string ApproxParamsBytes(const ParamsFields& fields);

// "APPROX00" and the parameter block.
void AppendContainerStart(ImageWriter* w, std::string_view params);

// Value-table blocks (one item each): type 1 with the values, type 2 with min and count.
void AppendExplicitValueTable(ImageWriter* w, const std::vector<uint64_t>& values_as_u64);
void AppendImplicitValueTable(ImageWriter* w, uint64_t count, uint64_t min_as_u64);

struct HashParams {
  uint64_t a = 0, b = 0, p = 0;
};
struct TableHeader {
  int32_t false_positive_rate = 0, false_negative_rate = 0, misassignment_rate = 0;
  uint64_t num_keys = 0, max_code = 0;
};
struct ArrayImage {
  uint32_t type = 1;
  uint64_t addresses = 0;
  int32_t width = 1;
  std::vector<uint64_t> cells;
  uint32_t padding = 0;
  uint64_t mask = 1;
  uint64_t ones = 0;
  int32_t cell_width = 64;
  uint32_t log_cell_width = 6;
};
// Packs width-bit elements into 64-bit cells.
std::vector<uint64_t> PackElements(const std::vector<uint64_t>& elements, int width);

struct BloomierImage {
  uint32_t subtype = 1;
  TableHeader header;
  ArrayImage array;
  std::vector<HashParams> hashes;
  HashParams fingerprint;
  uint64_t fingerprint_mask = 0;
  int32_t max_table_index_bits = 0;  // subtype 4
};

// One table each, after its index: type, subtype and the table's data.
void AppendBloomierTable(ImageWriter* w, const BloomierImage& table);
void AppendTestTable(ImageWriter* w, const TableHeader& header,
                     const std::vector<std::pair<uint64_t, uint64_t>>& entries);
void AppendUnaryBloomFilter(ImageWriter* w, const TableHeader& header, const ArrayImage& array,
                            const std::vector<HashParams>& hashes);
void AppendArray(ImageWriter* w, const ArrayImage& array);
void AppendHash(ImageWriter* w, const HashParams& hash);

// Table sets: the count, then for each table its index followed by the table.
void AppendTableSetStart(ImageWriter* w, uint32_t num_tables);
void AppendTableIndex(ImageWriter* w, uint32_t index);

struct BloomierOptions {
  uint32_t subtype = 1;    // 1 to 4
  int width = 16;          // bits per cell; codes must fit
  uint32_t array_type = 1; // 1 generic, 2 fast (width <= 56)
  double ratio = 1.3;      // array elements per key
  uint64_t seed = 1;
};
// A Bloomier filter answering each key with its code; nullopt for repeated keys or a code
// that does not fit in the width. Codes for the header's max_code are taken from the entries
// unless max_code is given.
std::optional<BloomierImage> BuildBloomierFilter(
    const std::vector<std::pair<uint64_t, uint64_t>>& entries, const BloomierOptions& options,
    std::optional<uint64_t> max_code = std::nullopt);

// A string-keyed map in the layout of the string approximate map: container start, explicit
// value table of the distinct values, one table set (keys spread over num_tables tables by
// their hash), the u64 hash seed.
struct StringMapOptions {
  int padding_factor = 8;
  int base_misalignment = 0;
  uint64_t seed = 0x2b992ddfa23249d6ULL;
  uint32_t num_tables = 1;  // a power of two
  BloomierOptions table;
};
std::optional<std::string> WriteStringApproxMap(const std::map<std::string, int64_t>& entries,
                                                const StringMapOptions& options);

// StructuredParams in wire form: max_key_len, direction and constraint as varints, then one
// empty ApproxParams per key length.
std::string StructuredParamsBytes(int32_t max_key_len, int32_t direction, int32_t constraint);

// The incremental n-gram hash, written out independently of the reader.
uint64_t NGramIncrHash(uint64_t seed, uint32_t id, int32_t position, uint64_t previous);
// The hash of a whole key in its visiting order (direction 1 visits last to first).
uint64_t NGramHash(uint64_t seed, const std::vector<uint32_t>& key, int32_t direction);

struct StructuredMapOptions {
  int padding_factor = 8;
  int base_misalignment = 0;
  int32_t max_key_len = 3;
  int32_t direction = 0;   // 0 forward, 1 reverse
  int32_t constraint = 1;  // stored only; the writer never checks the key set against it
  bool single_value_table = false;
  uint64_t seed = 0x6a09e667f3bcc908ULL;
  uint32_t num_tables = 1;  // per key length, a power of two
  BloomierOptions table;
};
// A structured map over keys in text order (1 to max_key_len ids each). Each present key
// length gets a set and, unless single_value_table, its own explicit value table.
std::optional<std::string> WriteStructuredMap(
    const std::map<std::vector<uint32_t>, uint64_t>& entries, const StructuredMapOptions& options,
    ImageWriter* w = nullptr);

// The metadata message of a language model, encoded by hand (repeated fields unpacked).
struct LMMetadataFields {
  int32_t maxorder = 3;
  int32_t valuetype = 4;  // Quantized
  std::vector<int32_t> nbits;
  std::vector<float> maxvalue;
  std::vector<int32_t> tagged_model_id;
  std::optional<std::string> fingerprinting_function = "Thumbprint";
  // Raw bytes for the vocabulary field, in place of the message built from the name.
  std::optional<std::string> fingerprint_vocabinfo_raw;
};
std::string LMMetadataBytes(const LMMetadataFields& fields);

// The bits of a language model's quantized score. The map answers an absent n-gram with
// whatever its cells hold; only a code past the order's last bin marks it absent. With
// scores as wide as the map's 16-bit cells, most absent n-grams would read as stored; with
// 8 bits at most one in 256 does.
inline constexpr int kLanguageModelScoreBits = 8;

struct LanguageModelOptions {
  int padding_factor = 8;   // 1 for segment version 256, 8 for 257
  int base_misalignment = 0;
  // nbits and maxvalue default to kLanguageModelScoreBits and 100 per order
  LMMetadataFields metadata;
  uint64_t subtype = 0x100000000ULL;
  StructuredMapOptions map;   // padding, misalignment and max_key_len are taken from here
};
// A language model over n-grams in text order with non-negative scores, each quantized by
// its order's bins. The shorter affixes the direction needs must be among the n-grams.
std::optional<std::string> WriteLanguageModel(const std::map<std::vector<uint32_t>, float>& ngrams,
                                              LanguageModelOptions options);

}  // namespace lexora::approx_writer

#endif  // LEXORA_TOOLS_APPROX_MAP_WRITER_APPROX_MAP_WRITER_H_

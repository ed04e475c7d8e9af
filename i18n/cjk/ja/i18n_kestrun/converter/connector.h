// The connection cost matrix of the Japanese tokenizer, read in place.
//
// Image (16-bit words, little-endian): magic 0xCDAB, resolution, rows n, columns n, n default
// costs, one padding word when n is odd, then n rows. A row is: compact-bits size C,
// values size V (both multiples of 4), chunk bits (4 * ceil(ceil(n / 8) / 32) bytes: bit j
// set when one of the columns 8j .. 8j + 7 has a stored value), C bytes of compact bits (8
// per set chunk bit), V bytes of values in column order (one byte each, 255 meaning 30000,
// when the resolution is not 1; else uint16 each). A stored value costs resolution times
// the value; a missing one the row's default cost.
//
// The image must outlive the connector. Lookups are read-only; GetTransitionCost goes
// through a small direct-mapped cache under a mutex, so any thread may call it.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_CONNECTOR_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_CONNECTOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/storage/louds/simple_succinct_bit_vector_index.h"

namespace i18n_kestrun {

class Connector {
 public:
  static constexpr uint16_t kConnectorMagicNumber = 0xCDAB;
  // What a pair of ids outside the matrix costs: far above every stored cost, so that such a
  // transition is never preferred, and small enough to be summed.
  static constexpr int kInvalidCost = 1 << 24;

  class Row {
   public:
    Row();
    // False (logged) when the bit arrays cannot be indexed.
    bool Init(const uint8_t* chunk_bits, size_t chunk_bits_size, const uint8_t* compact_bits,
              size_t compact_bits_size, const uint8_t* values, size_t values_size,
              bool use_1byte_value);
    // The stored value of column `lid` (a byte 255 read as 30000), or false.
    bool GetValue(uint16_t lid, uint16_t* value) const;

   private:
    storage::louds::SimpleSuccinctBitVectorIndex chunk_bits_index_;
    storage::louds::SimpleSuccinctBitVectorIndex compact_bits_index_;
    const uint8_t* values_ = nullptr;
    size_t values_size_ = 0;
    bool use_1byte_value_ = false;
  };

  // Null (the failed condition logged) when the image is not a square matrix of this
  // format lying wholly inside its `size` bytes. REQUIRES: cache_size is a power of two.
  static std::unique_ptr<Connector> Create(const char* image, size_t size, int cache_size);

  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;
  ~Connector();

  // The cost of a word with right id `rid` followed by one with left id `lid`, through the
  // cache; kInvalidCost when an id is not below the matrix size.
  int GetTransitionCost(uint16_t rid, uint16_t lid) const;
  // The same without the cache.
  int LookupCost(uint16_t rid, uint16_t lid) const;
  int GetResolution() const { return resolution_; }
  int size() const { return static_cast<int>(rows_.size()); }
  void ClearCache();

 private:
  explicit Connector(int cache_size);
  bool Init(const char* image, size_t size);

  std::vector<std::unique_ptr<Row>> rows_;
  const uint8_t* default_cost_ = nullptr;  // n little-endian uint16 in the image
  int resolution_ = 0;
  const int cache_size_;
  const uint32_t cache_mask_;
  mutable std::unique_ptr<uint32_t[]> cache_key_;
  mutable std::unique_ptr<int[]> cache_value_;
  mutable std::mutex mutex_;
};

}  // namespace i18n_kestrun

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_CONVERTER_CONNECTOR_H_

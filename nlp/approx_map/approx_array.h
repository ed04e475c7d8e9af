// Packed arrays of fixed-width unsigned elements: the cells of every approximate table.
//
// Stored layout (padding factor P; padding as after any item of the container):
//   u32 type (1 generic, 2 fast, 3 bit array), padding on 4
//   u64 addresses, i32 width, u64 cells, i32 cell width (64), u32 log2 cell width (6),
//   padding on 28
//   [P = 1 and read in place only: 0..7 bytes up to the next 8-byte-aligned address]
//   cells * 8 bytes of little-endian 64-bit cells (element bit k is bit k % 64 of cell k / 64)
//   u32 padding, u64 mask, u64 ones, padding on 8 * cells + 20
//
// The cells are used in place inside the reader's memory block whenever the reader allows
// it (the block must then outlive the array); otherwise they are copied. Every element read
// stays inside the cells, whatever the block's alignment. Loaded arrays are immutable and
// may be read from any number of threads.
#ifndef LEXORA_NLP_APPROX_MAP_APPROX_ARRAY_H_
#define LEXORA_NLP_APPROX_MAP_APPROX_ARRAY_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "absl/base/attributes.h"
#include "absl/flags/declare.h"
#include "nlp/approx_map/input_reader.h"

ABSL_DECLARE_FLAG(bool, approx_map_mlock_varwidtharray);

namespace nlp {

inline constexpr int kGenericArrayType = 1;
inline constexpr int kFastArrayType = 2;
inline constexpr int kBitArrayType = 3;

template <typename T>
class VarWidthArray;

template <>
class VarWidthArray<unsigned long long> {
 public:
  VarWidthArray() = default;
  VarWidthArray(const VarWidthArray&) = delete;
  VarWidthArray& operator=(const VarWidthArray&) = delete;
  virtual ~VarWidthArray() { ReleaseData(); }

  // Reads everything after the type code. False on a short read or a header whose cells
  // cannot hold its elements.
  virtual bool Load(approx_map::InputReader* reader, int padding_factor);

  // Element s. REQUIRES: s < addresses().
  uint64_t Get(uint64_t s) const {
    const uint64_t pos = s * static_cast<uint64_t>(width_);
    const uint64_t word = pos >> 6;
    const uint32_t off = static_cast<uint32_t>(pos & 63);
    uint64_t v = Cell(word) >> off;
    // In place, the cell after the last one belongs to someone else: an element never
    // extends into it, so it is read only to complete a straddling element.
    if (off != 0 && (!in_place_ || word + 1 < cells_)) v |= Cell(word + 1) << (64 - off);
    return v & mask_;
  }
  // Bit s of the cell stream, whatever the element width. REQUIRES: s < 64 * cells().
  bool GetBit(uint64_t s) const { return (Cell(s >> 6) >> (s & 63)) & 1; }
  // Asks the processor to fetch the cell element s starts in, ahead of a Get: a caller
  // with several elements to read from far apart waits on them together, not one by one.
  // REQUIRES: s < addresses(). Always in line: GCC takes a function whose only statement
  // is the prefetch for one without effects and drops the calls to it that it has not
  // inlined by then, and with them the fetch.
  ABSL_ATTRIBUTE_ALWAYS_INLINE void Prefetch(uint64_t s) const {
    __builtin_prefetch(data_ + 8 * ((s * static_cast<uint64_t>(width_)) >> 6));
  }

  // Releases any data, then owns cells() + 1 cells (cleared when zero is true).
  bool InitData(bool zero);
  // Unlocks what this array locked and frees an owned copy.
  void ReleaseData();

  uint64_t addresses() const { return addresses_; }
  int width() const { return width_; }
  uint64_t cells() const { return cells_; }
  uint64_t mask() const { return mask_; }
  bool in_place() const { return in_place_; }
  const unsigned char* data() const { return data_; }

 protected:
  uint64_t Cell(uint64_t word) const {
    uint64_t v;
    std::memcpy(&v, data_ + 8 * word, 8);
    return v;
  }

  uint64_t addresses_ = 0;
  int32_t width_ = 0;
  uint64_t cells_ = 0;
  int32_t cell_width_ = 0;
  uint64_t cell_mask_ = 0;
  uint32_t log_cell_width_ = 0;
  // The cells; owned_ holds them when they were copied or built.
  const unsigned char* data_ = nullptr;
  std::unique_ptr<uint64_t[]> owned_;
  bool in_place_ = false;
  // What mlock locked for this array (bytes 0: nothing).
  const void* locked_begin_ = nullptr;
  uint64_t locked_bytes_ = 0;
  uint32_t padding_ = 0;
  uint64_t mask_ = 0;
  uint64_t ones_ = 0;
};

class ApproxArray : public VarWidthArray<unsigned long long> {
 public:
  virtual int GetType() const = 0;

  // Reads the type code and the array; null on failure. The caller owns the result.
  static ApproxArray* LoadApproxArray(approx_map::InputReader* reader, int padding_factor);
  // An empty array of the class for a type code, or null (logged) for another code.
  static ApproxArray* GetApproxArray(int type);
};

class ApproxVarWidthArray : public ApproxArray {
 public:
  int GetType() const override { return kGenericArrayType; }
};

// Elements of at most 56 bits, each taken from one unaligned 8-byte load.
class FastApproxVarWidthArray : public ApproxArray {
 public:
  int GetType() const override { return kFastArrayType; }
  bool Load(approx_map::InputReader* reader, int padding_factor) override;

  // Element s; the same value as Get(s). REQUIRES: s < addresses().
  uint64_t GetFast(uint64_t s) const {
    const uint64_t pos = s * static_cast<uint64_t>(width_);
    const uint64_t byte = pos >> 3;
    // Near the end the 8-byte window would pass the last cell; fall back there.
    if (byte + 8 > 8 * cells_) return Get(s);
    uint64_t v;
    std::memcpy(&v, bytes_ + byte, 8);
    return (v >> (pos & 7)) & mask_;
  }

 private:
  const unsigned char* bytes_ = nullptr;
};

class ApproxBitArray : public ApproxArray {
 public:
  int GetType() const override { return kBitArrayType; }
  // An owned, all-zero array of n one-bit elements, for building.
  bool Init(uint64_t n);
  void SetBit(uint64_t s);
  // The fraction of set bits among the elements. REQUIRES: data present.
  float Rho() const;
};

}  // namespace nlp

#endif  // LEXORA_NLP_APPROX_MAP_APPROX_ARRAY_H_

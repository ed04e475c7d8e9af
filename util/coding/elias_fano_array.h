// An immutable Elias-Fano encoded sequence together with the memory that holds it, with
// a small stream framing (little-endian):
//
//   u64 magic 0x16d557f502ee3699, u8 version 1, u64 length L of the encoded block,
//   zero bytes up to the next multiple of 16 of the stream position, the L block bytes.
//
// Copies share the block; every operation is const and may run on any number of threads.
// The header stays C++17-clean: OpenFst's cached transducers compile only as C++17, and
// the transducer units include it.
#ifndef LEXORA_UTIL_CODING_ELIAS_FANO_ARRAY_H_
#define LEXORA_UTIL_CODING_ELIAS_FANO_ARRAY_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace speech {

class EliasFanoArray {
 public:
  static constexpr uint64_t kMagic = 0x16d557f502ee3699;
  static constexpr uint8_t kVersion = 1;

  // The encoding of the empty sequence.
  EliasFanoArray();

  // Encodes `values`, with a select index over the zeros too when `zeros_index` is set.
  // Values must be non-decreasing: one smaller than its predecessor is not stored.
  EliasFanoArray(const std::vector<uint64_t>& values, bool zeros_index);

  uint32_t Size() const;
  // Bytes of the encoded block.
  size_t StorageBytes() const;
  // Value i; the last value (the maximum) for i >= Size(), so that an index from damaged
  // data never reads outside the block.
  uint64_t Get(uint32_t i) const;
  // Where a pass over the values in order stands.
  struct Cursor {
    uint32_t index = 0;
    uint64_t position = 0;  // of the value's bit in the high part
    bool valid = false;
  };
  // Get(i), leaving `cursor` at i. Right after i - 1 it only looks for the next bit of
  // the high part instead of selecting; on a damaged block the two may disagree, which a
  // reader that trusts passes checks once with AgreesInOrder.
  uint64_t Get(uint32_t i, Cursor* cursor) const;
  // Get(i + k, cursor) for k = 0 .. count - 1 into out[k], in one call.
  void GetRun(uint32_t i, uint32_t count, uint64_t* out, Cursor* cursor) const;
  // Whether a pass in order gives Get(i) for every i.
  bool AgreesInOrder() const;

  // Index of the first value >= x, or Size() if none.
  uint32_t LowerBound(uint64_t x) const;

  // True when the framing and the block were written and the stream is still good.
  bool Write(std::ostream& strm) const;

  // Reads one framed array. With `memorymap` and a `source` naming the file the stream
  // reads, the block is mapped in place; otherwise it is read into memory. Any failure
  // (wrong magic or version, short stream, a block the decoder rejects) gives an empty
  // optional.
  static std::optional<EliasFanoArray> Read(std::istream& strm, bool memorymap,
                                            const std::string& source);

 private:
  class Impl;
  explicit EliasFanoArray(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<const Impl> impl_;
};

}  // namespace speech

#endif  // LEXORA_UTIL_CODING_ELIAS_FANO_ARRAY_H_

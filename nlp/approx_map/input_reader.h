// The byte reader through which every loader of the approximate maps reads its model data.
//
// A short read or skip consumes nothing and returns false; the loaders treat that as a
// failed load. Model data are outside input: every count and length taken from them is
// compared with GetNumAvailableBytes() before anything is read or allocated.
#ifndef LEXORA_NLP_APPROX_MAP_INPUT_READER_H_
#define LEXORA_NLP_APPROX_MAP_INPUT_READER_H_

#include <bit>
#include <cstdint>
#include <string>

namespace nlp::approx_map {

static_assert(std::endian::native == std::endian::little,
              "approximate-map images are read in place as little-endian words");

class InputReader {
 public:
  virtual ~InputReader() = default;
  // Copies n bytes to dst and advances; false (logged) when fewer are left.
  virtual bool Read(void* dst, uint64_t n) = 0;
  virtual bool ReadToString(std::string* out, uint64_t n) = 0;
  virtual uint64_t GetNumAvailableBytes() const = 0;
  virtual uint64_t GetNumLoadedBytes() const = 0;
  // Skips n bytes; false (silently, nothing skipped) when fewer are left.
  virtual bool Advance(uint64_t n) = 0;
  // Whether GetCurrent() may be kept as a pointer to data that outlives the load.
  virtual bool SupportUseDataInPlace() const = 0;
  virtual const char* GetCurrent() const = 0;
  // Where the block read in place starts: it is [GetBegin(), GetCurrent() +
  // GetNumAvailableBytes()). Meaningful only when SupportUseDataInPlace().
  virtual const char* GetBegin() const = 0;
};

// Reads a caller-owned memory block, which must outlive the reader and everything loaded
// in place from it. Owns nothing; one thread at a time.
class MemReader : public InputReader {
 public:
  // A null data pointer reads as an empty block.
  MemReader(const void* data, uint64_t size)
      : begin_(static_cast<const char*>(data)),
        current_(begin_),
        available_(data == nullptr ? 0 : size) {}

  bool Read(void* dst, uint64_t n) override;
  bool ReadToString(std::string* out, uint64_t n) override;
  uint64_t GetNumAvailableBytes() const override { return available_; }
  uint64_t GetNumLoadedBytes() const override { return loaded_; }
  bool Advance(uint64_t n) override;
  bool SupportUseDataInPlace() const override { return true; }
  const char* GetCurrent() const override { return current_; }
  const char* GetBegin() const override { return begin_; }

 private:
  const char* begin_;
  const char* current_;
  uint64_t available_;
  uint64_t loaded_ = 0;
};

// The padding after an item of item_size bytes under padding factor P (>= 1):
// P - (item_size mod P) when that remainder is not 0, else 0.
inline uint64_t PaddingAfter(uint64_t item_size, int padding_factor) {
  const uint64_t p = static_cast<uint64_t>(padding_factor);
  const uint64_t rest = item_size % p;
  return rest == 0 ? 0 : p - rest;
}

// Skips the padding after an item of item_size bytes; false when it runs past the end.
inline bool SkipPadding(InputReader* reader, uint64_t item_size, int padding_factor) {
  const uint64_t pad = PaddingAfter(item_size, padding_factor);
  return pad == 0 || reader->Advance(pad);
}

// Reads one little-endian value of a fixed-width integer or floating type.
template <typename T>
bool ReadValue(InputReader* reader, T* value) {
  return reader->Read(value, sizeof(T));
}

}  // namespace nlp::approx_map

#endif  // LEXORA_NLP_APPROX_MAP_INPUT_READER_H_

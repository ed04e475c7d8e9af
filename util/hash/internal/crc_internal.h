// The CRC engine classes behind CRC::New and CRC::Default. Internal to util/hash: tests
// and benchmarks build the portable engines directly; everything else goes through CRC.
#ifndef LEXORA_UTIL_HASH_INTERNAL_CRC_INTERNAL_H_
#define LEXORA_UTIL_HASH_INTERNAL_CRC_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "util/hash/crc.h"

namespace crc_internal {

// The process-wide cache behind CRC::Default and CRC::Standard.
struct SharedEngines {
  template <typename Build>
  static CRC* Get(int key, size_t roll_length, Build build);
};

class CRCImpl : public CRC {
 public:
  // REQUIRES: the engine is not one of the shared ones.
  ~CRCImpl() override;
  void Empty(uint64_t* lo, uint64_t* hi) const override;
  // Fills the tables; called once, before any other operation.
  virtual void InitTables() = 0;

 protected:
  CRCImpl(uint64_t poly_lo, uint64_t poly_hi, int degree, size_t roll_length);

 private:
  friend class ::CRC;
  friend struct SharedEngines;

 protected:
  bool is_default_ = false;   // a shared engine of CRC::Default or CRC::Standard
  CRCImpl* next_ = nullptr;   // next engine of the same cache list
  size_t roll_length_;
  int degree_;
  int rotate_;                // the rotation of Scramble
  uint64_t poly_lo_;
  uint64_t poly_hi_;
};

// Table-driven engine over registers of type Word (wide enough for the degree): a byte
// table, word tables for sixteen bytes per step, powers of x for runs of zero bytes and a
// roll table.
template <typename Word>
class CRCWordImpl : public CRCImpl {
 public:
  void InitTables() override;
  void Extend(uint64_t* lo, uint64_t* hi, const void* bytes, size_t length) const override;
  void ExtendByZeroes(uint64_t* lo, uint64_t* hi, size_t length) const override;
  void Scramble(uint64_t* lo, uint64_t* hi) const override;
  void Unscramble(uint64_t* lo, uint64_t* hi) const override;
  void Roll(uint64_t* lo, uint64_t* hi, uint8_t byte_out, uint8_t byte_in) const override;

 protected:
  using CRCImpl::CRCImpl;

 private:
  // Hexadecimal digits of a count of 256-byte units of a 64-bit length.
  static constexpr int kZeroDigits = 14;
  static constexpr int kWordTables = 16;
  // Inputs from this length on run as three interleaved chains.
  static constexpr size_t kParallelMinBytes = 16384;

  Word Poly() const;
  Word Mask() const;
  Word Multiply(Word a, Word b) const;  // a * b modulo P, reflected
  Word ZeroBytes(Word crc, size_t n) const;             // n zero bytes, one at a time
  Word ShiftByZeroes(Word crc, size_t length) const;    // length zero bytes, logarithmic
  Word Step16(Word crc, const uint8_t* p) const;
  Word ExtendWord(Word crc, const uint8_t* p, size_t length) const;

  Word table_[kWordTables][256];       // table_[k][b]: b followed by k zero bytes
  Word zeroes_[kZeroDigits][15];       // x^(8 * 256 * d * 16^j) modulo P, d = 1..15
  Word roll_[256];
};

class CRC32 : public CRCWordImpl<uint32_t> {
 public:
  CRC32(uint64_t poly_lo, uint64_t poly_hi, int degree, size_t roll_length)
      : CRCWordImpl(poly_lo, poly_hi, degree, roll_length) {}
};

class CRC64 : public CRCWordImpl<uint64_t> {
 public:
  CRC64(uint64_t poly_lo, uint64_t poly_hi, int degree, size_t roll_length)
      : CRCWordImpl(poly_lo, poly_hi, degree, roll_length) {}
};

class CRC128 : public CRCWordImpl<unsigned __int128> {
 public:
  CRC128(uint64_t poly_lo, uint64_t poly_hi, int degree, size_t roll_length)
      : CRCWordImpl(poly_lo, poly_hi, degree, roll_length) {}
};

}  // namespace crc_internal

// The engine of the degree-32 CRC-32C polynomial (reflected 0x82f63b78), which CRC::New
// picks for it: the processor's CRC32 instruction where it has SSE4.2 (chosen once, at
// first use), the portable tables elsewhere. Both give the same values.
class CRC32AcceleratedX86ARMCombined : public crc_internal::CRC32 {
 public:
  static constexpr uint32_t kCastagnoliPoly = 0x82f63b78;

  CRC32AcceleratedX86ARMCombined(size_t roll_length)
      : CRC32(kCastagnoliPoly, 0, 32, roll_length) {}
  void Extend(uint64_t* lo, uint64_t* hi, const void* bytes, size_t length) const override;
  // Whether Extend runs on the processor's instruction here.
  static bool UsesHardware();
};

#endif  // LEXORA_UTIL_HASH_INTERNAL_CRC_INTERNAL_H_

// Cyclic redundancy checks of any degree from 8 to 128 bits, by which the input engine
// checksums and fingerprints its stored data.
//
// Every engine of CRC::Default and CRC::New works on reflected input and output, starts
// from a register equal to its polynomial P (so the CRC of the empty input is P) and
// applies no final XOR; the engines of CRC::Standard compute the published algorithms
// with their own parameters. A value is
// two 64-bit words: for degrees up to 64 the low word holds it and the high word is 0; for
// larger degrees the two form one 128-bit value. Polynomials are given in reflected form:
// bit i holds the coefficient of x^(degree-1-i), the term x^degree is implied.
//
// Thread safety: an engine is immutable once built; all its operations may run on many
// threads at once. The shared engines of CRC::Default and CRC::Standard are built once, under a
// process-wide reader/writer lock, and never freed.
#ifndef LEXORA_UTIL_HASH_CRC_H_
#define LEXORA_UTIL_HASH_CRC_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

class CRC {
 public:
  virtual ~CRC();

  // The process-wide engine of the default polynomial of `degree`; the same arguments
  // always give the same engine, which must not be deleted. Default polynomials exist for
  // degrees 8, 16, 32, 64 and 128; any other degree is a check failure.
  static CRC* Default(int degree, size_t roll_length);
  // The process-wide engine of a published CRC named as the public catalogues name it
  // ("CRC-32/ISO-HDLC", "CRC-32/ISCSI", "CRC-64/ECMA-182", ... of 8 to 64 bits; case does
  // not matter, and the most common other name, "CRC-32", "CRC-32C", "CRC-64", serves
  // too); the same arguments always give the same engine, which must not be deleted. Its
  // values are the published ones: the CRC of "123456789" is the catalogue's check value.
  // An unknown name is a check failure.
  static CRC* Standard(std::string_view name, size_t roll_length);
  // A new engine owned by the caller. REQUIRES: 8 <= degree <= 128, a non-zero polynomial.
  static CRC* New(uint64_t poly_lo, uint64_t poly_hi, int degree, size_t roll_length);

  // The CRC of the empty input (the polynomial).
  virtual void Empty(uint64_t* lo, uint64_t* hi) const = 0;
  // Updates the value as if `length` bytes followed the input it covers.
  virtual void Extend(uint64_t* lo, uint64_t* hi, const void* bytes, size_t length) const = 0;
  // The same for `length` zero bytes, in time logarithmic in the length.
  virtual void ExtendByZeroes(uint64_t* lo, uint64_t* hi, size_t length) const = 0;
  // Turns the CRC of A into the CRC of A followed by B, given the CRC of B and its length.
  virtual void Concat(uint64_t* lo_a, uint64_t* hi_a, uint64_t lo_b, uint64_t hi_b,
                      uint64_t length_b) const;
  // A reversible mixing of a value within the degree, and its inverse.
  virtual void Scramble(uint64_t* lo, uint64_t* hi) const = 0;
  virtual void Unscramble(uint64_t* lo, uint64_t* hi) const = 0;
  // For a window of roll_length bytes: the CRC after dropping `byte_out` at the front and
  // adding `byte_in` at the end.
  virtual void Roll(uint64_t* lo, uint64_t* hi, uint8_t byte_out, uint8_t byte_in) const = 0;
};

#endif  // LEXORA_UTIL_HASH_CRC_H_

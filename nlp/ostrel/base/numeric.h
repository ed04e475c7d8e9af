// Byte order and decimal precision helpers of the decoder framework.
#ifndef LEXORA_NLP_OSTREL_BASE_NUMERIC_H_
#define LEXORA_NLP_OSTREL_BASE_NUMERIC_H_

namespace ostrel_base {

// Reverses the `length` bytes at `buffer` in place; nothing happens below 2 bytes.
void SwapByteOrder(void* buffer, int length);

// x cut to about `digits` significant decimal digits, truncated toward zero; 0 for 0
// digits, x itself for a negative count.
double Quantize(double x, int digits);

// x with epsilon added to its base-2 mantissa (the frexp form, 0.5 <= |m| < 1).
double IncreaseMantissaByEpsilon(double x, double epsilon);

}  // namespace ostrel_base

#endif  // LEXORA_NLP_OSTREL_BASE_NUMERIC_H_

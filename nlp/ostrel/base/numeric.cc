/*
 * Reverses bytes in place, and adjusts doubles by splitting them with frexp into a mantissa and a
 * power of two.
 */
#include "nlp/ostrel/base/numeric.h"

#include <cmath>
#include <utility>

namespace ostrel_base {

void SwapByteOrder(void* buffer, int length) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  for (int i = 0; i < length / 2; ++i) std::swap(bytes[i], bytes[length - 1 - i]);
}

double Quantize(double x, int digits) {
  if (digits < 0) return x;
  int e = 0;
  const double m = std::frexp(x, &e);
  // x = v * 10^i with 0.05 < |v| < 10.
  const double d = e * 0.6931471805599453 / 2.302585092994046;
  const double i = std::trunc(d);
  const double v = m * std::pow(10.0, d - i);
  // For 987.654 and 2 digits, i = 3 and v = 0.987654, so k = 2 and 98 * 10^1 gives 980; when v has
  // a digit before the point, one decimal fewer is needed.
  int k = std::fabs(v) < 1 ? digits : digits - 1;
  if (k < 0) k = 0;
  if (digits == 0) return 0;
  return std::trunc(v * std::pow(10.0, k)) * std::pow(10.0, i - k);
}

double IncreaseMantissaByEpsilon(double x, double epsilon) {
  int e = 0;
  const double m = std::frexp(x, &e);
  return std::ldexp(m + epsilon, e);
}

}  // namespace ostrel_base

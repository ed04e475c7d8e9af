// Small numeric helpers whose exact rounding other code depends on.
#ifndef LEXORA_BASE_MATH_UTIL_H_
#define LEXORA_BASE_MATH_UTIL_H_

class MathUtil {
 public:
  // x to the power k (k >= 0). The order of the multiplications is fixed, because stored
  // quantizer levels depend on the rounding: for k <= 15 the product
  // (k odd ? x : 1) * (bit 1 ? x^2 : 1) * (bit 2 ? x^4 : 1) * (bit 3 ? x^8 : 1), with the
  // powers formed by repeated squaring; above that, left-to-right binary exponentiation.
  template <typename T>
  static T IPow(T x, int k) {
    if (k <= 0) return T(1);
    if (k <= 15) {
      const T x2 = x * x;
      const T x4 = x2 * x2;
      const T x8 = x4 * x4;
      T result = (k & 1) ? x : T(1);
      if (k & 2) result = result * x2;
      if (k & 4) result = result * x4;
      if (k & 8) result = result * x8;
      return result;
    }
    int top = 30;
    while (!((k >> top) & 1)) --top;
    T result = x;
    for (int bit = top - 1; bit >= 0; --bit) {
      result = result * result;
      if ((k >> bit) & 1) result = result * x;
    }
    return result;
  }
};

#endif  // LEXORA_BASE_MATH_UTIL_H_

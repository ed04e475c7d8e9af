// The fast-math tables from their formulas. Runs in the host tool that writes the
// constant tables at build time, and in tests.
#include <cmath>

#include "i18n/input/engine/hmm/internal/storage/fast_math.h"

namespace z18a_vuvir::engine::hmm {
namespace {

double Log2(double x) { return std::log(x) / std::log(2.0); }

}  // namespace

void FastMathClass::GenerateTable(Table* t) {
  for (int i = 0; i < 128; ++i) {
    t->log2[i] = static_cast<float>(Log2(1.0 + i / 128.0));
    t->slope[i] = static_cast<float>((Log2(1.0 + (i + 1) / 128.0) - t->log2[i]) *
                                     std::ldexp(1.0, -16));
    t->mantissa[i] =
        static_cast<int32_t>(std::floor((std::exp2(i / 128.0) - 1.0) * std::ldexp(1.0, 23)));
  }
  for (int j = 0; j < 256; ++j) t->fraction[j] = static_cast<float>(std::exp2(std::ldexp(j, -15)));
}

void FastMathDClass::GenerateTable(Table* t) {
  for (int i = 0; i < 128; ++i) {
    t->log2[i] = Log2(1.0 + i / 128.0);
    const double difference = Log2(1.0 + (i + 1) / 128.0) - t->log2[i];
    t->slope1[i] = difference * std::ldexp(1.0, -13);
    t->slope2[i] = difference * std::ldexp(1.0, -44);
    t->mantissa[i] =
        static_cast<int32_t>(std::floor((std::exp2(i / 128.0) - 1.0) * std::ldexp(1.0, 20)));
    t->power[i] = std::exp2(i / 128.0);
  }
  t->step = (std::exp2(1.0 / 128.0) - 1.0) * std::ldexp(1.0, -31);
}

}  // namespace z18a_vuvir::engine::hmm

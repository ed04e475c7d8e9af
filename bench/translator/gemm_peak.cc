// The machine's float GEMM rate: an Eigen product of square matrices built for the host.
#include <chrono>

#include "Eigen/Core"

namespace lexora::bench {

double MeasureGemmGflops(int n, int repetitions) {
  using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  Matrix a = Matrix::Random(n, n), b = Matrix::Random(n, n), c(n, n);
  c.noalias() = a * b;  // warm up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repetitions; ++i) c.noalias() = a * b;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  volatile float sink = c(0, 0);
  (void)sink;
  return 2.0 * n * n * n * repetitions / seconds / 1e9;
}

}  // namespace lexora::bench

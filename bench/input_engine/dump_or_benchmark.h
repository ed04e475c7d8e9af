// The main of the benchmarks that can also dump what they compute: `--dump=FILE` writes
// the dump and times nothing, so that two builds' outputs can be compared byte for byte;
// anything else runs the benchmarks.
#ifndef LEXORA_BENCH_INPUT_ENGINE_DUMP_OR_BENCHMARK_H_
#define LEXORA_BENCH_INPUT_ENGINE_DUMP_OR_BENCHMARK_H_

#include <cstring>

#include <benchmark/benchmark.h>

namespace lexora::bench {

// `dump` writes to the file it is given and answers the exit status; `after`, if any, runs
// once the benchmarks have.
inline int DumpOrBenchmark(int argc, char** argv, int (*dump)(const char* path),
                           void (*after)() = nullptr) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dump=", 7) == 0) return dump(argv[i] + 7);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (after != nullptr) after();
  return 0;
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_INPUT_ENGINE_DUMP_OR_BENCHMARK_H_

// The arrays of a transformer of the given size with random weights, for benches that time
// the graph writer's graph without a trained model.
#ifndef LEXORA_BENCH_TRANSLATOR_RANDOM_MANIFEST_H_
#define LEXORA_BENCH_TRANSLATOR_RANDOM_MANIFEST_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>

#include "Eigen/Core"
#include "tools/nmt_graph_writer/manifest.h"

namespace lexora::bench {

// `halves`: each weight rounded to a half, as the exported models' are, so that float
// graphs run the half-packed weights the models get.
inline nmt_graph::Manifest RandomManifest(const nmt_graph::ModelDimensions& dims, bool halves) {
  nmt_graph::Manifest manifest;
  manifest.dims = dims;
  std::mt19937 random(11);
  std::normal_distribution<float> value(0.0f, 0.05f);
  for (const auto& [name, shape] : nmt_graph::ExpectedArrays(dims)) {
    size_t size = 1;
    for (const int32_t d : shape) size *= static_cast<size_t>(d);
    nmt_graph::Array array;
    array.shape = shape;
    array.values.resize(size);
    for (float& v : array.values) {
      v = value(random);
      if (halves) v = static_cast<float>(Eigen::half(v));
    }
    manifest.arrays[name] = std::move(array);
  }
  return manifest;
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_TRANSLATOR_RANDOM_MANIFEST_H_

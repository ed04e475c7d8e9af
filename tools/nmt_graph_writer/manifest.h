// The arrays of a trained translation model as tools/nmt_training exports them: a text
// manifest ("key value" lines, then "tensor NAME TYPE D0,D1,... FILE" lines) beside one
// raw little-endian float32 or float16 file per array.
#ifndef LEXORA_TOOLS_NMT_GRAPH_WRITER_MANIFEST_H_
#define LEXORA_TOOLS_NMT_GRAPH_WRITER_MANIFEST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace lexora::nmt_graph {

struct Array {
  std::vector<int32_t> shape;
  std::vector<float> values;  // row-major
};

struct ModelDimensions {
  int d_model = 0;
  int heads = 0;
  int ffn = 0;
  int encoder_layers = 0;
  int decoder_layers = 0;
  int vocabulary = 0;
  int max_positions = 0;
  float epsilon = 1e-5f;
  int pad_id = 0;
  int unk_id = 1;
  int bos_id = 2;
  int eos_id = 3;
};

struct Manifest {
  ModelDimensions dims;
  std::map<std::string, Array> arrays;

  // The array called `name`. REQUIRES: the manifest passed CheckManifest.
  const Array& at(const std::string& name) const { return arrays.at(name); }
};

// Every array the model's dimensions call for, with its shape.
std::map<std::string, std::vector<int32_t>> ExpectedArrays(const ModelDimensions& dims);

// Parses the manifest text; arrays are read by `read_file(file_name)`, which gives the file's
// bytes. Fails, naming the key or array, on a malformed line, a missing key, a file whose
// size disagrees with its shape, or dimensions out of range.
absl::StatusOr<Manifest> ParseManifest(
    const std::string& text,
    const std::function<absl::StatusOr<std::string>(const std::string&)>& read_file);

// Reads DIR/manifest.txt and its arrays, then checks them (CheckManifest).
absl::StatusOr<Manifest> ReadManifest(const std::string& directory);

// Fails, naming the array, when one the dimensions call for is missing, has another shape,
// or is not called for at all.
absl::Status CheckManifest(const Manifest& manifest);

}  // namespace lexora::nmt_graph

#endif  // LEXORA_TOOLS_NMT_GRAPH_WRITER_MANIFEST_H_

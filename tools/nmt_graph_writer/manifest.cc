/*
 * Turns a text manifest and the raw number files it names into float arrays in memory, then checks
 * that they are exactly the set a model of the stated dimensions needs. ReadManifest loads the
 * text and hands ParseManifest a callback that reads files from the same directory; a tensor line
 * goes through ParseTensor, which widens float16 to float. ParseManifest checks the dimensions but
 * does not compare the arrays with them. CheckManifest does that against ExpectedArrays, so a
 * caller of ParseManifest alone must run it before relying on Manifest::at.
 */
#include "tools/nmt_graph_writer/manifest.h"

#include <cmath>
#include <cstring>

#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/file.h"

namespace lexora::nmt_graph {

namespace {

constexpr char kMagic[] = "lexora-nmt-manifest 1";

// Widens an IEEE half by scaling its integer significand with ldexp, which is exact because a
// float can hold every finite half value. 0x3c00 has exponent 15 and mantissa 0, giving 1024 *
// 2^-10 = 1; 0xc000 has the sign bit and exponent 16, giving -(1024 * 2^-9) = -2.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1;
  const int exponent = (h >> 10) & 0x1f;
  const uint32_t mantissa = h & 0x3ff;
  float value;
  if (exponent == 0) {
    // Exponent 0 means zero or a subnormal, which has no implicit leading bit: 0x0001 is 2^-24.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    // 0x400 restores the implicit leading bit; 25 is the exponent bias of 15 plus the 10 mantissa
    // bits.
    value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  }
  return sign ? -value : value;
}

std::string ShapeText(const std::vector<int32_t>& shape) {
  return absl::StrCat("[", absl::StrJoin(shape, ", "), "]");
}

// Adds one array to the manifest, or fails and adds nothing. Line, type, shape and name are
// settled before read_file is called, and the size is compared before the values are allocated.
absl::Status ParseTensor(const std::vector<std::string>& parts,
                         const std::function<absl::StatusOr<std::string>(const std::string&)>& read_file,
                         Manifest* manifest) {
  // The line was split on spaces, so neither a name nor a file name can contain one, and a shape
  // has to be written as 4,8 without a space.
  if (parts.size() != 5) {
    return absl::InvalidArgumentError(
        absl::StrCat("the manifest line \"", absl::StrJoin(parts, " "),
                     "\" is not \"tensor NAME TYPE SHAPE FILE\""));
  }
  const std::string& name = parts[1];
  const std::string& type = parts[2];
  size_t element;
  if (type == "float32") {
    element = 4;
  } else if (type == "float16") {
    element = 2;
  } else {
    return absl::InvalidArgumentError(
        absl::StrCat("tensor ", name, " has the unknown element type ", type));
  }
  Array array;
  int64_t count = 1;
  // Empty pieces are kept, so 4,,8 fails in SimpleAtoi. At least one dimension is needed: a single
  // number is written with the shape 1.
  for (absl::string_view dim : absl::StrSplit(parts[3], ',')) {
    int32_t d;
    if (!absl::SimpleAtoi(dim, &d) || d <= 0) {
      return absl::InvalidArgumentError(
          absl::StrCat("tensor ", name, " has the malformed shape ", parts[3]));
    }
    array.shape.push_back(d);
    count *= d;
  }
  if (manifest->arrays.contains(name)) {
    return absl::InvalidArgumentError(absl::StrCat("tensor ", name, " is listed twice"));
  }
  absl::StatusOr<std::string> bytes = read_file(parts[4]);
  if (!bytes.ok()) {
    // Whatever code the reader failed with, the caller sees NotFound; only the reader's message is
    // kept.
    return absl::NotFoundError(
        absl::StrCat("tensor ", name, ": cannot read ", parts[4], ": ", bytes.status().message()));
  }
  // The shape 512,512 in float16 wants 262144 * 2 = 524288 bytes. The exact match keeps the reads
  // in the loop below within the buffer.
  const uint64_t wanted = static_cast<uint64_t>(count) * element;
  if (bytes->size() != wanted) {
    return absl::InvalidArgumentError(absl::StrCat(
        "tensor ", name, ": the manifest gives the shape ", ShapeText(array.shape), " of ", type,
        " (", wanted, " bytes) but ", parts[4], " holds ", bytes->size(), " bytes"));
  }
  array.values.resize(static_cast<size_t>(count));
  const char* data = bytes->data();
  for (int64_t i = 0; i < count; ++i) {
    if (element == 4) {
      uint32_t bits;
      // memcpy avoids alignment and aliasing trouble in reading numbers out of a char buffer. The
      // bits are taken in the host's byte order.
      std::memcpy(&bits, data + 4 * i, 4);
      float v;
      std::memcpy(&v, &bits, 4);
      array.values[i] = v;
    } else {
      uint16_t bits;
      std::memcpy(&bits, data + 2 * i, 2);
      array.values[i] = HalfToFloat(bits);
    }
  }
  manifest->arrays.emplace(name, std::move(array));
  return absl::OkStatus();
}

}  // namespace

// Derives the names and shapes from the dimensions alone. An encoder layer gives 10 arrays, a
// decoder layer 16, and 5 stand outside the layers, so 6 and 6 layers make 60 + 96 + 5 = 161.
std::map<std::string, std::vector<int32_t>> ExpectedArrays(const ModelDimensions& dims) {
  const int32_t d = dims.d_model, f = dims.ffn;
  std::map<std::string, std::vector<int32_t>> out;
  out["embedding"] = {dims.vocabulary, d};
  auto norm = [&](const std::string& prefix) {
    out[prefix + ".gamma"] = {d};
    out[prefix + ".beta"] = {d};
  };
  auto attention = [&](const std::string& prefix) {
    for (const char* n : {".q", ".k", ".v", ".o"}) out[prefix + n] = {d, d};
  };
  auto ffn = [&](const std::string& prefix) {
    // The two shapes are transposes of each other. Swapped arrays have the same byte count and
    // pass ParseTensor; the shape comparison in CheckManifest tells them apart when f and d
    // differ.
    out[prefix + ".ffn.w1"] = {f, d};
    out[prefix + ".ffn.w2"] = {d, f};
  };
  for (int i = 0; i < dims.encoder_layers; ++i) {
    const std::string p = absl::StrCat("encoder.", i);
    norm(p + ".ln1");
    attention(p + ".self");
    norm(p + ".ln2");
    ffn(p);
  }
  norm("encoder.ln");
  for (int i = 0; i < dims.decoder_layers; ++i) {
    const std::string p = absl::StrCat("decoder.", i);
    norm(p + ".ln1");
    attention(p + ".self");
    norm(p + ".ln2");
    attention(p + ".cross");
    norm(p + ".ln3");
    ffn(p);
  }
  norm("decoder.ln");
  return out;
}

absl::StatusOr<Manifest> ParseManifest(
    const std::string& text,
    const std::function<absl::StatusOr<std::string>(const std::string&)>& read_file) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n', absl::SkipWhitespace());
  // Whitespace-only lines were dropped by the split, so blank lines may come before the magic
  // line. The comparison is exact: a trailing space or carriage return fails it.
  if (lines.empty() || lines[0] != kMagic) {
    return absl::InvalidArgumentError(
        absl::StrCat("the manifest does not begin with \"", kMagic, "\""));
  }
  Manifest manifest;
  ModelDimensions& dims = manifest.dims;
  // Maps each required key to the field it fills. The pointers lead into the local manifest, which
  // must stay in place while they are used.
  std::map<std::string, int*> ints = {
      {"d_model", &dims.d_model},         {"heads", &dims.heads},
      {"ffn", &dims.ffn},                 {"encoder_layers", &dims.encoder_layers},
      {"decoder_layers", &dims.decoder_layers}, {"vocabulary", &dims.vocabulary},
      {"max_positions", &dims.max_positions},   {"pad_id", &dims.pad_id},
      {"unk_id", &dims.unk_id},           {"bos_id", &dims.bos_id},
      {"eos_id", &dims.eos_id}};
  std::map<std::string, bool> seen;
  for (size_t i = 1; i < lines.size(); ++i) {
    // A line that is only whitespace never gets here, so there is always a parts[0].
    std::vector<std::string> parts = absl::StrSplit(lines[i], ' ', absl::SkipEmpty());
    if (parts[0] == "tensor") {
      if (absl::Status s = ParseTensor(parts, read_file, &manifest); !s.ok()) return s;
      continue;
    }
    if (parts.size() != 2) {
      return absl::InvalidArgumentError(
          absl::StrCat("the manifest line \"", lines[i], "\" is not \"KEY VALUE\""));
    }
    const std::string& key = parts[0];
    bool parsed;
    if (key == "epsilon") {
      // epsilon is not in ints, so it may be left out and then keeps its default; when given, it
      // must be above 0.
      parsed = absl::SimpleAtof(parts[1], &dims.epsilon) && dims.epsilon > 0;
    } else if (auto it = ints.find(key); it != ints.end()) {
      parsed = absl::SimpleAtoi(parts[1], it->second);
    } else {
      return absl::InvalidArgumentError(absl::StrCat("the manifest key ", key, " is unknown"));
    }
    if (!parsed) {
      return absl::InvalidArgumentError(
          absl::StrCat("the manifest key ", key, " has the bad value ", parts[1]));
    }
    // A key given twice is accepted and its last value stands, unlike a tensor, which may be
    // listed only once.
    seen[key] = true;
  }
  for (const auto& [key, value] : ints) {
    // Looking up an absent key in seen inserts false, so a key that no line set is reported here,
    // even one whose field has a default, such as pad_id.
    if (!seen[key]) return absl::InvalidArgumentError(absl::StrCat("the manifest has no ", key));
  }
  // The sign tests come first, so the remainder is never taken by zero.
  if (dims.d_model <= 0 || dims.heads <= 0 || dims.d_model % dims.heads != 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "d_model ", dims.d_model, " is not a positive multiple of heads ", dims.heads));
  }
  if (dims.ffn <= 0 || dims.encoder_layers <= 0 || dims.decoder_layers <= 0 ||
      dims.vocabulary <= 0 || dims.max_positions <= 0) {
    return absl::InvalidArgumentError(
        "ffn, encoder_layers, decoder_layers, vocabulary and max_positions must be positive");
  }
  // Ids count from 0: a vocabulary of 8000 allows 0 to 7999.
  for (const auto& [key, id] : {std::pair<const char*, int>{"pad_id", dims.pad_id},
                                {"unk_id", dims.unk_id},
                                {"bos_id", dims.bos_id},
                                {"eos_id", dims.eos_id}}) {
    if (id < 0 || id >= dims.vocabulary) {
      return absl::InvalidArgumentError(
          absl::StrCat(key, " ", id, " is outside the vocabulary of ", dims.vocabulary));
    }
  }
  return manifest;
}

// The first pass finds missing and misshapen arrays, the second finds extra ones; passing both
// means the names match the expected set exactly.
absl::Status CheckManifest(const Manifest& manifest) {
  const auto expected = ExpectedArrays(manifest.dims);
  for (const auto& [name, shape] : expected) {
    auto it = manifest.arrays.find(name);
    if (it == manifest.arrays.end()) {
      return absl::NotFoundError(absl::StrCat("the manifest has no tensor ", name));
    }
    if (it->second.shape != shape) {
      return absl::InvalidArgumentError(
          absl::StrCat("tensor ", name, " has the shape ", ShapeText(it->second.shape),
                       " where the model's dimensions call for ", ShapeText(shape)));
    }
  }
  for (const auto& [name, array] : manifest.arrays) {
    if (!expected.contains(name)) {
      return absl::InvalidArgumentError(
          absl::StrCat("tensor ", name, " is not part of the model"));
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<Manifest> ReadManifest(const std::string& directory) {
  absl::StatusOr<std::string> text = lexora::file::GetContents(directory + "/manifest.txt");
  if (!text.ok()) return text.status();
  // ParseManifest calls this reader before it returns, so capturing directory by reference is
  // enough.
  auto manifest = ParseManifest(*text, [&directory](const std::string& file_name) {
    // Array files sit beside the manifest.
    if (file_name.find('/') != std::string::npos || file_name == "..") {
      // The explicit StatusOr gives both returns one type, which the lambda's deduced return type
      // needs. ParseTensor passes this message on under the NotFound code.
      return absl::StatusOr<std::string>(
          absl::InvalidArgumentError(absl::StrCat(file_name, " is not a file name")));
    }
    return lexora::file::GetContents(directory + "/" + file_name);
  });
  if (!manifest.ok()) return manifest.status();
  if (absl::Status s = CheckManifest(*manifest); !s.ok()) return s;
  return manifest;
}

}  // namespace lexora::nmt_graph

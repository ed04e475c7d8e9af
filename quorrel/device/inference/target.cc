/*
 * Builds targets from separate parts, from colon-separated text or from a flatbuffer table, and
 * compares and prints them. Both parsing routes end in FromParts, so the fields are filled in one
 * place. Text has its inference type parsed by name, while a table's byte is cast directly.
 */
#include "quorrel/device/inference/target.h"

#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "quorrel/device/inference/pipeline_generated.h"

namespace quorrel::device::inference {
namespace {

// An absent flatbuffer string is a null pointer, so it is mapped to an empty view before its data
// is read.
std::string_view StringOrEmpty(const flatbuffers::String* text) {
  return text ? std::string_view(text->data(), text->size()) : std::string_view();
}

}  // namespace

absl::StatusOr<Target> Target::FromParts(std::string device_type, std::string device_arch,
                                         InferenceType inference_type) {
  Target target;
  target.device_type = std::move(device_type);
  target.device_arch = std::move(device_arch);
  target.inference_type = inference_type;
  return target;
}

absl::StatusOr<Target> Target::FromString(std::string_view text) {
  // Since empty pieces vanish first, ":tflite:a1:mixed" yields three pieces and passes, while
  // "tflite::float" yields two and fails.
  std::vector<absl::string_view> pieces =
      absl::StrSplit(lexora::AsAbsl(text), ':', absl::SkipEmpty());
  if (pieces.size() != 3) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Target not valid; expect device_type:device_arch:inference_type, got '",
        lexora::AsAbsl(text), "'"));
  }
  absl::StatusOr<InferenceType> inference_type = ParseInferenceType(lexora::AsStd(pieces[2]));
  if (!inference_type.ok()) return inference_type.status();
  return FromParts(std::string(pieces[0]), std::string(pieces[1]), *inference_type);
}

absl::StatusOr<Target> Target::FromDef(const TargetDef* def) {
  if (def == nullptr) return absl::InvalidArgumentError("No target specified");
  // The views point into the flatbuffer, so they are copied into strings and the target can
  // outlive the table.
  return FromParts(std::string(StringOrEmpty(def->device_type())),
                   std::string(StringOrEmpty(def->device_arch())),
                   static_cast<InferenceType>(def->inference_type()));
}

bool Target::Equal(const Target& a, const Target& b) {
  return a.device_type == b.device_type && a.device_arch == b.device_arch &&
         a.inference_type == b.inference_type;
}

bool Target::Equal(const Target& a, const TargetDef* b) {
  if (b == nullptr) return false;
  // Strings go through the same helper as in FromDef, so a target made from a table equals that
  // table even when its strings are absent.
  return a.device_type == StringOrEmpty(b->device_type()) &&
         a.device_arch == StringOrEmpty(b->device_arch()) &&
         a.inference_type == static_cast<InferenceType>(b->inference_type());
}

std::string Target::ToString() const {
  return absl::StrCat(device_type, ":", device_arch, ":",
                      lexora::AsAbsl(InferenceTypeString(inference_type)));
}

}  // namespace quorrel::device::inference

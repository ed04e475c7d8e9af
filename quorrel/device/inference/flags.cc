/*
 * Narrows and orders a pipeline's executables by comma-separated flag lists.
 * FindTargetsMatchingFlags turns the lists into admitted targets, FilterExecutablesToTargets drops
 * executables matching none of the targets it is given, and RankExecutablesByFlags sorts a list by
 * preference. Matching and ranking split the flags with the same helpers, so both read a list
 * alike. FilterPlacementsToExecutables reads no flag and works from the loaded executables
 * instead.
 */
#include "quorrel/device/inference/flags.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_split.h"
#include "base/status.h"
#include "quorrel/device/inference/data_type.h"
#include "quorrel/device/inference/device_driver_registry.h"

ABSL_FLAG(std::string, inference_device, "",
          "Comma-separated device types an executable may target; empty admits every one.");
ABSL_FLAG(std::string, inference_engine, "",
          "The device types as --inference_device, read only when that flag is empty.");
ABSL_FLAG(std::string, inference_arch, "",
          "Comma-separated device architectures, preferred in this order; empty admits every "
          "one.");
ABSL_FLAG(std::string, inference_type, "",
          "Comma-separated inference types, preferred in this order; empty admits every one.");
ABSL_FLAG(int32_t, trace_inference, 0,
          "With verbose logging on: 1 prints a message per inference step, 2 also the "
          "tensors fed and fetched, 3 also their raw elements.");

namespace quorrel::device::inference::flags {
namespace {

// Text between commas is kept as it stands, spaces included: "a,,b," gives a and b, while "a, b"
// gives a second piece that starts with a space.
std::vector<std::string> SplitList(const std::string& value) {
  return absl::StrSplit(value, ',', absl::SkipEmpty());
}

std::vector<InferenceType> ParseTypeList(const std::string& value) {
  std::vector<InferenceType> types;
  for (const std::string& piece : SplitList(value)) {
    absl::StatusOr<InferenceType> type = ParseInferenceType(piece);
    // A dropped piece leaves no gap, so later types move up one rank. If no piece parses, the list
    // is empty and the callers apply no type restriction.
    if (type.ok()) types.push_back(*type);
  }
  return types;
}

// Candidates are admitted by the same lists, so the value is normally present; a value
// that is not ranks after every listed one.
template <typename T>
size_t IndexOf(const std::vector<T>& list, const T& value) {
  // A missing value yields the end iterator, so its index is the list size: in a list of two, the
  // entries give 0 and 1 and an unlisted value gives 2.
  return static_cast<size_t>(std::find(list.begin(), list.end(), value) - list.begin());
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

absl::StatusOr<std::vector<Target>> FindTargetsMatchingFlags(const PipelineDef& pipeline) {
  std::vector<Target> targets;
  if (pipeline.executables() == nullptr) return targets;
  for (const ExecutableDef* executable : *pipeline.executables()) {
    // A target that cannot be read ends the whole call with its error, whereas the checks below
    // skip just the one executable.
    LX_ASSIGN_OR_RETURN(Target target, Target::FromDef(executable->target()));
    if (!DeviceDriverRegistry::Get()->HasDriver(target.device_type)) continue;
    std::string devices = absl::GetFlag(FLAGS_inference_device);
    // The fallback looks at the raw text, not the split list: a value of "," is not empty, so the
    // second flag stays unread, yet it splits into nothing and admits every device type.
    if (devices.empty()) devices = absl::GetFlag(FLAGS_inference_engine);
    const std::vector<std::string> device_list = SplitList(devices);
    if (!device_list.empty() && !Contains(device_list, target.device_type)) continue;
    const std::vector<std::string> arch_list = SplitList(absl::GetFlag(FLAGS_inference_arch));
    if (!arch_list.empty() && !Contains(arch_list, target.device_arch)) continue;
    const std::vector<InferenceType> type_list =
        ParseTypeList(absl::GetFlag(FLAGS_inference_type));
    if (!type_list.empty() &&
        std::find(type_list.begin(), type_list.end(), target.inference_type) == type_list.end()) {
      continue;
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

void FilterExecutablesToTargets(std::vector<const ExecutableDef*>* executables,
                                absl::Span<const Target> targets) {
  // One matching target is enough to stay. With no targets none_of holds for each executable, so
  // the vector ends up empty.
  std::erase_if(*executables, [&](const ExecutableDef* executable) {
    return std::none_of(targets.begin(), targets.end(), [&](const Target& target) {
      return Target::Equal(target, executable->target());
    });
  });
}

void RankExecutablesByFlags(std::vector<const ExecutableDef*>* executables) {
  const std::vector<std::string> arch_list = SplitList(absl::GetFlag(FLAGS_inference_arch));
  const std::vector<InferenceType> type_list = ParseTypeList(absl::GetFlag(FLAGS_inference_type));
  if (arch_list.empty() && type_list.empty()) return;
  struct Ranked {
    const ExecutableDef* executable;
    size_t arch_rank;
    size_t type_rank;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(executables->size());
  for (const ExecutableDef* executable : *executables) {
    // Executables reaching the ranking have a target; one without ranks last.
    absl::StatusOr<Target> target = Target::FromDef(executable->target());
    if (!target.ok()) {
      // These are the ranks IndexOf gives unlisted values, so an unreadable target ties with
      // those.
      ranked.push_back({executable, arch_list.size(), type_list.size()});
      continue;
    }
    ranked.push_back({executable, IndexOf(arch_list, target->device_arch),
                      IndexOf(type_list, target->inference_type)});
  }
  // Ties keep the file order.
  std::stable_sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
    // Architecture decides first and type only breaks its ties: arch ranks 0, 1, 0 with type ranks
    // 1, 0, 0 put the third executable first, then the first, then the second.
    if (!arch_list.empty() && a.arch_rank != b.arch_rank) return a.arch_rank < b.arch_rank;
    if (!type_list.empty() && a.type_rank != b.type_rank) return a.type_rank < b.type_rank;
    return false;
  });
  for (size_t i = 0; i < ranked.size(); ++i) (*executables)[i] = ranked[i].executable;
}

std::vector<DevicePlacement> FilterPlacementsToExecutables(
    absl::Span<const DevicePlacement> placements, const DeviceExecutableSet& set) {
  std::vector<DevicePlacement> result;
  for (const DevicePlacement& placement : placements) {
    // A placement without an executable is left out, not reported as an error.
    absl::StatusOr<DeviceExecutable*> executable = set.Find(placement);
    if (!executable.ok()) continue;
    if (!placement.driver_name.empty()) {
      result.push_back(placement);
    } else {
      result.push_back(DevicePlacement::FromString((*executable)->driver()->name()));
    }
  }
  return result;
}

}  // namespace quorrel::device::inference::flags

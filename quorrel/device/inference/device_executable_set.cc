/*
 * Gathers loaded executables under the first one's name and derives their edges, edge classes and
 * supported dispatch strides. Create runs the steps in a fixed order: edges and state edges first,
 * then the edge map, which depends on both, then the strides. Edges are taken from the first
 * variant of the first executable, while a stride counts as supported only if each executable has
 * a variant for it. Edge records point into definitions that the set's own executables keep alive.
 */
#include "quorrel/device/inference/device_executable_set.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "base/strings.h"

namespace quorrel::device::inference {
namespace {

// flatbuffers gives null for an absent string. The view points into the flatbuffer and is valid
// only as long as that is.
std::string_view StringOrEmpty(const flatbuffers::String* text) {
  return text ? std::string_view(text->data(), text->size()) : std::string_view();
}

int StrideOf(const ExecutableVariantDef* variant) { return variant->dispatch_stride(); }

}  // namespace

// The map lists only outputs with an axis other than -1, so nullopt covers both an output without
// one and an index that doesn't exist.
std::optional<int> ExecutableEdgeMap::GetOutputDispatchStrideAxis(int output) const {
  for (const auto& [index, axis] : output_dispatch_stride_axes) {
    if (index == output) return axis;
  }
  return std::nullopt;
}

// With duplicate names the lowest index wins. An edge without a name compares as empty text, so an
// empty name finds the first such edge. Returns -1 if nothing matches.
int FindIndexOfEdge(const std::vector<ExecutableEdge>& edges, std::string_view name) {
  for (size_t i = 0; i < edges.size(); ++i) {
    if (StringOrEmpty(edges[i].def->name()) == name) return static_cast<int>(i);
  }
  return -1;
}

absl::StatusOr<std::shared_ptr<DeviceExecutableSet>> DeviceExecutableSet::Create(
    std::vector<std::unique_ptr<DeviceExecutable>> executables) {
  if (executables.empty()) {
    return absl::InvalidArgumentError("One or more executables required");
  }
  // Read before the executables are moved into the set below.
  std::string name(StringOrEmpty(executables.front()->definition()->name()));
  auto set = std::make_shared<DeviceExecutableSet>(CtorKey(), std::move(name),
                                                   std::move(executables));
  // A state edge naming an unknown input or output ends creation here, and the partly filled set
  // is dropped.
  LX_RETURN_IF_ERROR(set->PopulateEdges());
  set->PopulateEdgeMap();
  set->PopulateDispatchStrides();
  return set;
}

DeviceExecutableSet::DeviceExecutableSet(CtorKey, std::string name,
                                         std::vector<std::unique_ptr<DeviceExecutable>> executables)
    : name_(std::move(name)), executables_(std::move(executables)) {}

DeviceExecutableSet::~DeviceExecutableSet() = default;

absl::Status DeviceExecutableSet::PopulateEdges() {
  const auto* variants = executables_.front()->definition()->variants();
  // No variants is not an error: the set then simply has no edges.
  if (variants == nullptr || variants->size() == 0) return absl::OkStatus();
  const ExecutableVariantDef* variant = variants->Get(0);
  if (const auto* edges = variant->inputs()) {
    for (const ExecutableEdgeDef* edge : *edges) inputs_.push_back({edge, TensorAttr(*edge->attr())});
  }
  if (const auto* edges = variant->outputs()) {
    for (const ExecutableEdgeDef* edge : *edges) {
      outputs_.push_back({edge, TensorAttr(*edge->attr())});
    }
  }
  // Must follow both loops above: each state edge stores the addresses of elements in inputs_ and
  // outputs_, and a later push_back could reallocate those vectors and leave the addresses
  // dangling.
  if (const auto* state_edges = variant->state_edges()) {
    for (const ExecutableStateEdgeDef* state_edge : *state_edges) {
      const std::string_view input_name = StringOrEmpty(state_edge->input());
      const int input_index = FindIndexOfEdge(inputs_, input_name);
      if (input_index < 0) {
        return absl::NotFoundError(absl::StrCat("State edge input '", lexora::AsAbsl(input_name),
                                                "' not found on pipeline ", name_));
      }
      const std::string_view output_name = StringOrEmpty(state_edge->output());
      const int output_index = FindIndexOfEdge(outputs_, output_name);
      if (output_index < 0) {
        return absl::NotFoundError(absl::StrCat("State edge output '",
                                                lexora::AsAbsl(output_name),
                                                "' not found on pipeline ", name_));
      }
      state_edges_.push_back(
          {input_index, &inputs_[input_index], output_index, &outputs_[output_index]});
    }
  }
  return absl::OkStatus();
}

// Sorts edges by two independent traits, a stride axis and membership in a state edge. A state
// input with axis 1 is listed under both the axes and the state inputs; a non-state input with
// axis 0 only under the axes; an input with neither is plain.
void DeviceExecutableSet::PopulateEdgeMap() {
  for (int i = 0; i < static_cast<int>(inputs_.size()); ++i) {
    const int axis = inputs_[i].def->dispatch_stride_axis();
    if (axis != -1) edge_map_.input_dispatch_stride_axes.emplace_back(i, axis);
    const bool is_state = std::any_of(state_edges_.begin(), state_edges_.end(),
                                      [i](const ExecutableStateEdge& e) { return e.input_index == i; });
    if (is_state) {
      edge_map_.state_inputs.push_back(i);
    } else if (axis == -1) {
      edge_map_.plain_inputs.push_back(i);
    }
  }
  // The same rule for outputs, matched by the state edge's output index.
  for (int i = 0; i < static_cast<int>(outputs_.size()); ++i) {
    const int axis = outputs_[i].def->dispatch_stride_axis();
    if (axis != -1) edge_map_.output_dispatch_stride_axes.emplace_back(i, axis);
    const bool is_state = std::any_of(state_edges_.begin(), state_edges_.end(), [i](const ExecutableStateEdge& e) {
      return e.output_index == i;
    });
    if (is_state) {
      edge_map_.state_outputs.push_back(i);
    } else if (axis == -1) {
      edge_map_.plain_outputs.push_back(i);
    }
  }
}

// Intersects the strides of the executables into a table indexed by stride. With strides 1, 2, 4
// in one executable and 1, 4 in another, the largest is 4, the table has five entries, and only 1
// and 4 stay true.
void DeviceExecutableSet::PopulateDispatchStrides() {
  const auto strides_of = [](const DeviceExecutable& executable) {
    std::vector<int> strides;
    if (const auto* variants = executable.definition()->variants()) {
      for (const ExecutableVariantDef* variant : *variants) strides.push_back(StrideOf(variant));
    }
    return strides;
  };
  // Taken over all executables, not just the first, so that indexing own by any stride below stays
  // in bounds. Starting from 0 gives the table at least one entry even without variants.
  int largest = 0;
  for (const auto& executable : executables_) {
    for (int stride : strides_of(*executable)) largest = std::max(largest, stride);
  }
  supported_dispatch_strides_.assign(static_cast<size_t>(largest) + 1, false);
  for (int stride : strides_of(*executables_.front())) {
    // A negative stride would index outside the table, so it is left out.
    if (stride >= 0) supported_dispatch_strides_[stride] = true;
  }
  // Includes the first executable, for which the intersection changes nothing.
  for (const auto& executable : executables_) {
    std::vector<bool> own(supported_dispatch_strides_.size(), false);
    for (int stride : strides_of(*executable)) {
      if (stride >= 0) own[stride] = true;
    }
    for (size_t s = 0; s < own.size(); ++s) {
      supported_dispatch_strides_[s] = supported_dispatch_strides_[s] && own[s];
    }
  }
}

// The placement plays no part in the choice: the first executable is returned. It stays owned by
// the set.
absl::StatusOr<DeviceExecutable*> DeviceExecutableSet::Find(const DevicePlacement&) const {
  if (executables_.empty()) {
    return absl::NotFoundError(absl::StrCat(
        "Unable to find a registered executable for the given placement in set ", name_));
  }
  return executables_.front().get();
}

// Compares driver pointers, not names, so another driver of the same name doesn't match. If
// several executables share the driver, the first is returned.
absl::StatusOr<DeviceExecutable*> DeviceExecutableSet::Find(const DeviceDriver* driver) const {
  for (const auto& executable : executables_) {
    if (executable->driver() == driver) return executable.get();
  }
  return absl::NotFoundError(absl::StrCat(
      "Unable to find a registered executable for the given device in set ", name_));
}

void DeviceExecutableSet::SerializeDebugJson(std::ostream& stream) const {
  const auto write_edges = [&stream](const std::vector<ExecutableEdge>& edges) {
    stream << "[";
    for (size_t i = 0; i < edges.size(); ++i) {
      if (i > 0) stream << ", ";
      // An edge without a name or graph node name is written with an empty string, so the keys are
      // present for each edge.
      stream << "{\"name\": \"" << StringOrEmpty(edges[i].def->name())
             << "\", \"graphNodeName\": \"" << StringOrEmpty(edges[i].def->graph_node_name())
             << "\", \"attr\": ";
      edges[i].attr.SerializeDebugJson(stream);
      stream << "}";
    }
    stream << "]";
  };
  stream << "{\"name\": \"" << name_ << "\", \"inputs\": ";
  write_edges(inputs_);
  stream << ", \"outputs\": ";
  write_edges(outputs_);
  // The state_edges key is left out when there are none, whereas inputs and outputs are written
  // even as empty arrays.
  if (!state_edges_.empty()) {
    stream << ", \"state_edges\": [";
    for (size_t i = 0; i < state_edges_.size(); ++i) {
      if (i > 0) stream << ", ";
      // State edges are written as positions in the inputs and outputs arrays above.
      stream << "{\"input\": " << state_edges_[i].input_index
             << ", \"output\": " << state_edges_[i].output_index << "}";
    }
    stream << "]";
  }
  stream << ", \"executables\": [";
  for (size_t i = 0; i < executables_.size(); ++i) {
    if (i > 0) stream << ", ";
    stream << "{\"target\": \"" << executables_[i]->target().ToString() << "\"}";
  }
  stream << "]}";
}

}  // namespace quorrel::device::inference

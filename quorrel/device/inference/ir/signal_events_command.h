// Signals events on a queue once the work issued before it on that queue is done; the
// signalling half of a cross-queue sync point.
#ifndef QUORREL_DEVICE_INFERENCE_IR_SIGNAL_EVENTS_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_SIGNAL_EVENTS_COMMAND_H_

#include <ostream>
#include <vector>

#include "absl/status/statusor.h"
#include "quorrel/device/base/ref_ptr.h"
#include "quorrel/device/inference/event.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

namespace command_internal {
// The debug parts shared by the two event commands.
void AppendEventNames(const std::vector<ref_ptr<Event>>& events, std::ostream& stream);
void AppendEventDetails(const std::vector<ref_ptr<Event>>& events, std::ostream& stream);
void SerializeEventsJson(const std::vector<ref_ptr<Event>>& events, std::ostream& stream);
absl::Status AddEventResources(const std::vector<ref_ptr<Event>>& events, ResourceSet* resources);
}  // namespace command_internal

// No inputs or outputs. Holds a counted reference to each event; its queue is set by
// whoever appends it.
class SignalEventsCommand : public Command {
 public:
  static constexpr Type kType = kSignalEvents;
  using Command::Command;

  static absl::StatusOr<SignalEventsCommand*> Append(Block* block,
                                                     std::vector<ref_ptr<Event>> events);

  const std::vector<ref_ptr<Event>>& events() const { return events_; }
  void set_events(std::vector<ref_ptr<Event>> events) { events_ = std::move(events); }

  void AppendDebugStringInputs(std::ostream& stream) const override;
  void AppendDebugStringDetails(std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  absl::Status AddUsedResources(ResourceSet* resources) const override;
  // Signals the events in order; the first failure stops it.
  absl::Status Evaluate(DeviceQueue* queue) const override;

 private:
  std::vector<ref_ptr<Event>> events_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_SIGNAL_EVENTS_COMMAND_H_

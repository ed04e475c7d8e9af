// Makes a queue wait for events signalled on other queues; the waiting half of a
// cross-queue sync point.
#ifndef QUORREL_DEVICE_INFERENCE_IR_WAIT_EVENTS_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_WAIT_EVENTS_COMMAND_H_

#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "quorrel/device/base/ref_ptr.h"
#include "quorrel/device/inference/event.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

// The deadline of a wait that starts now and lasts `timeout`. An infinite timeout has no
// deadline (the infinite future) rather than a sum that could overflow, and a negative
// one ends at once; this is the rule the runtime's polling applies to its timeouts.
absl::Time DeadlineAfter(absl::Duration timeout);

// No inputs or outputs. Holds a counted reference to each event; its queue is set by
// whoever appends it.
class WaitEventsCommand : public Command {
 public:
  static constexpr Type kType = kWaitEvents;
  using Command::Command;

  static absl::StatusOr<WaitEventsCommand*> Append(Block* block, std::vector<ref_ptr<Event>> events,
                                                   absl::Duration timeout);

  const std::vector<ref_ptr<Event>>& events() const { return events_; }
  void set_events(std::vector<ref_ptr<Event>> events) { events_ = std::move(events); }
  absl::Duration timeout() const { return timeout_; }

  void AppendDebugStringInputs(std::ostream& stream) const override;
  void AppendDebugStringDetails(std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  absl::Status AddUsedResources(ResourceSet* resources) const override;
  // Waits for each event in order, each with a deadline of the timeout from the moment
  // its wait starts, so n events may take up to n timeouts; the first failure stops it.
  absl::Status Evaluate(DeviceQueue* queue) const override;

 private:
  std::vector<ref_ptr<Event>> events_;
  absl::Duration timeout_ = absl::InfiniteDuration();
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_WAIT_EVENTS_COMMAND_H_

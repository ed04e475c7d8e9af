/*
 * Records commands that signal or wait for a list of events, and carries them out on a device
 * queue. Each Append moves the list into a new command that has no value inputs or outputs. The
 * debug, JSON and resource methods run the base Command version first, then pass the list to a
 * helper shared by both classes. Command::Evaluate adds the events to the resource set before the
 * queue overload hands them to the queue in list order, stopping at the first error.
 */
#include "base/status.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/ir/signal_events_command.h"
#include "quorrel/device/inference/ir/wait_events_command.h"

namespace quorrel::device::inference {

namespace command_internal {

void AppendEventNames(const std::vector<ref_ptr<Event>>& events, std::ostream& stream) {
  for (const ref_ptr<Event>& event : events) stream << ", " << event->DebugString();
}

void AppendEventDetails(const std::vector<ref_ptr<Event>>& events, std::ostream& stream) {
  for (const ref_ptr<Event>& event : events) {
    stream << "  event: " << event->DebugString() << "\n";
  }
}

// Leaves a trailing comma and space, so another field has to follow. An empty list still writes
// the key, with empty brackets.
void SerializeEventsJson(const std::vector<ref_ptr<Event>>& events, std::ostream& stream) {
  stream << "\"events\": [";
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) stream << ", ";
    events[i]->SerializeDebugJson(stream);
  }
  stream << "], ";
}

// Has no failure of its own; the status lets AddUsedResources return the result directly.
absl::Status AddEventResources(const std::vector<ref_ptr<Event>>& events, ResourceSet* resources) {
  for (const ref_ptr<Event>& event : events) resources->Add(ref_ptr<WaitableObject>(event));
  return absl::OkStatus();
}

}  // namespace command_internal

// Turns a relative timeout into an absolute deadline. A negative timeout gives the infinite past,
// which has already expired, while zero gives the current time.
absl::Time DeadlineAfter(absl::Duration timeout) {
  if (timeout == absl::InfiniteDuration()) return absl::InfiniteFuture();
  if (timeout < absl::ZeroDuration()) return absl::InfinitePast();
  // absl's arithmetic saturates, so a huge finite timeout becomes the infinite future.
  return absl::Now() + timeout;
}

absl::StatusOr<SignalEventsCommand*> SignalEventsCommand::Append(
    Block* block, std::vector<ref_ptr<Event>> events) {
  LX_ASSIGN_OR_RETURN(SignalEventsCommand * command,
                      block->AppendCommand<SignalEventsCommand>(0, 0));
  command->set_events(std::move(events));
  return command;
}

void SignalEventsCommand::AppendDebugStringInputs(std::ostream& stream) const {
  Command::AppendDebugStringInputs(stream);
  command_internal::AppendEventNames(events_, stream);
}

void SignalEventsCommand::AppendDebugStringDetails(std::ostream& stream) const {
  Command::AppendDebugStringDetails(stream);
  command_internal::AppendEventDetails(events_, stream);
}

void SignalEventsCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  command_internal::SerializeEventsJson(events_, stream);
}

absl::Status SignalEventsCommand::AddUsedResources(ResourceSet* resources) const {
  LX_RETURN_IF_ERROR(Command::AddUsedResources(resources));
  return command_internal::AddEventResources(events_, resources);
}

absl::Status SignalEventsCommand::Evaluate(DeviceQueue* queue) const {
  // An error returns at once; events earlier in the list have already been passed to the queue by
  // then.
  for (const ref_ptr<Event>& event : events_) LX_RETURN_IF_ERROR(queue->SignalEvent(event.get()));
  return absl::OkStatus();
}

absl::StatusOr<WaitEventsCommand*> WaitEventsCommand::Append(Block* block,
                                                             std::vector<ref_ptr<Event>> events,
                                                             absl::Duration timeout) {
  LX_ASSIGN_OR_RETURN(WaitEventsCommand * command, block->AppendCommand<WaitEventsCommand>(0, 0));
  command->set_events(std::move(events));
  // Kept as a duration and turned into a deadline only in Evaluate, so time between recording and
  // evaluation does not count against it.
  command->timeout_ = timeout;
  return command;
}

void WaitEventsCommand::AppendDebugStringInputs(std::ostream& stream) const {
  Command::AppendDebugStringInputs(stream);
  command_internal::AppendEventNames(events_, stream);
}

void WaitEventsCommand::AppendDebugStringDetails(std::ostream& stream) const {
  Command::AppendDebugStringDetails(stream);
  command_internal::AppendEventDetails(events_, stream);
}

void WaitEventsCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  command_internal::SerializeEventsJson(events_, stream);
}

absl::Status WaitEventsCommand::AddUsedResources(ResourceSet* resources) const {
  LX_RETURN_IF_ERROR(Command::AddUsedResources(resources));
  return command_internal::AddEventResources(events_, resources);
}

absl::Status WaitEventsCommand::Evaluate(DeviceQueue* queue) const {
  for (const ref_ptr<Event>& event : events_) {
    // The deadline is worked out anew for each event, from the moment its wait is issued rather
    // than from the start of the loop.
    LX_RETURN_IF_ERROR(queue->WaitEvent(event.get(), DeadlineAfter(timeout_)));
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference

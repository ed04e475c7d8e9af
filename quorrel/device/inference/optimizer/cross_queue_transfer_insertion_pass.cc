/*
 * Scans the block once, remembering the queue that work was last ordered on, and inserts a signal
 * and wait pair in front of a side-effecting command on a different queue. Commands on queues 0,
 * 1, 0, all with side effects, get e0 before the second and e1 before the third.
 */
#include "quorrel/device/inference/optimizer/cross_queue_transfer_insertion_pass.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/signal_events_command.h"
#include "quorrel/device/inference/ir/wait_events_command.h"

namespace quorrel::device::inference {

absl::Status CrossQueueTransferInsertionPass::Run(Block* block) {
  Command* first = block->commands().front();
  if (first == nullptr) return absl::OkStatus();
  DeviceQueue* current = first->device_queue();
  int next_event = 0;
  for (Command* command = block->commands().next(first); command;
       command = block->commands().next(command)) {
    DeviceQueue* queue = command->device_queue();
    // Skipping leaves current unchanged, so a command without side effects on another queue does
    // not hide or create a crossing for those after it.
    if (queue == current || !command->HasSideEffects()) continue;
    LX_VLOG(2) << "Inserting cross-queue sync point " << (current ? current->name() : "(none)")
               << " => " << (queue ? queue->name() : "(none)");
    auto event = make_ref<Event>(absl::StrCat("e", next_event));
    LX_ASSIGN_OR_RETURN(SignalEventsCommand * signal,
                        SignalEventsCommand::Append(block, std::vector<ref_ptr<Event>>{event}));
    // The pass places its own commands: the signal belongs to the queue being left, the wait to
    // the one being entered.
    signal->set_device_queue(current);
    LX_ASSIGN_OR_RETURN(WaitEventsCommand * wait,
                        WaitEventsCommand::Append(block, std::vector<ref_ptr<Event>>{event},
                                                  absl::InfiniteDuration()));
    wait->set_device_queue(queue);
    // Both were appended at the end of the block. Moving the signal first and the wait second
    // gives signal, wait, command, and the loop, already at command, does not visit them.
    LX_RETURN_IF_ERROR(block->MoveCommandBefore(command, signal));
    LX_RETURN_IF_ERROR(block->MoveCommandBefore(command, wait));
    current = queue;
    ++next_event;
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference

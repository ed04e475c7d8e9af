/*
 * Records the steps of a run in an event object and, when the run finishes, counts the event and
 * writes one verbose log line. Event and logger each have their own mutex, and these are taken one
 * after the other, never nested.
 */
#include "model_download/lxk_remote_config_logger.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "platform/clock.h"

namespace lexora {

LXKRemoteConfigLogEventContext::LXKRemoteConfigLogEventContext(std::string name,
                                                               absl::Time start_time)
    : name_(std::move(name)), start_time_(start_time) {}

void LXKRemoteConfigLogEventContext::AddStep(std::string_view step) {
  std::lock_guard<std::mutex> lock(mu_);
  steps_.emplace_back(step);
}

std::vector<std::string> LXKRemoteConfigLogEventContext::steps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return steps_;
}

bool LXKRemoteConfigLogEventContext::finished() const {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_;
}

std::shared_ptr<LXKRemoteConfigLogEventContext> LXKRemoteConfigLogger::StartEvent(
    std::string name) {
  return std::make_shared<LXKRemoteConfigLogEventContext>(std::move(name),
                                                          platform::Clock::Get().Now());
}

void LXKRemoteConfigLogger::FinishEvent(
    const std::shared_ptr<LXKRemoteConfigLogEventContext>& event, const LXKError& error) {
  if (event == nullptr) return;
  std::vector<std::string> steps;
  {
    std::lock_guard<std::mutex> lock(event->mu_);
    // Makes finishing idempotent: a second call neither counts nor logs the event again.
    if (event->finished_) return;
    event->finished_ = true;
    // Copied under the lock so that the line is formatted without it; steps added later do not
    // appear.
    steps = event->steps_;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++finished_event_count_;
  }
  const std::string outcome =
      error == nullptr ? "ok" : absl::StrCat(error->domain, " ", error->code);
  // With steps "fetch configs" and "response invalid", the brackets hold "fetch configs, response
  // invalid"; a duration of 1500 ms prints as "1.5s".
  LX_VLOG(1) << "remote config event " << event->name() << " ["
             << absl::StrJoin(steps, ", ") << "]: " << outcome << " after "
             << absl::FormatDuration(platform::Clock::Get().Now() - event->start_time());
}

size_t LXKRemoteConfigLogger::finished_event_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_event_count_;
}

}  // namespace lexora

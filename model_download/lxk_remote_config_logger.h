// The usage log of the remote configuration: one event per identity request or
// fetch-and-activate run, with the steps it went through and how it ended. Events carry
// only the system's own step names and error domains and codes, never tokens, keys or
// configuration values. Finished events go to the engine log at verbose level 1.
// Thread-safe.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_CONFIG_LOGGER_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_CONFIG_LOGGER_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "model_download/lxk_error.h"

namespace lexora {

class LXKRemoteConfigLogEventContext {
 public:
  LXKRemoteConfigLogEventContext(std::string name, absl::Time start_time);

  const std::string& name() const { return name_; }
  absl::Time start_time() const { return start_time_; }
  void AddStep(std::string_view step);
  std::vector<std::string> steps() const;
  bool finished() const;

 private:
  friend class LXKRemoteConfigLogger;
  const std::string name_;
  const absl::Time start_time_;
  mutable std::mutex mu_;
  std::vector<std::string> steps_;
  bool finished_ = false;
};

class LXKRemoteConfigLogger {
 public:
  std::shared_ptr<LXKRemoteConfigLogEventContext> StartEvent(std::string name);
  // Records the outcome; only the first call for an event counts.
  void FinishEvent(const std::shared_ptr<LXKRemoteConfigLogEventContext>& event,
                   const LXKError& error);
  size_t finished_event_count() const;

 private:
  mutable std::mutex mu_;
  size_t finished_event_count_ = 0;
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_REMOTE_CONFIG_LOGGER_H_
